// The settings file's new text, computed from its old text: the one setting the tool
// keeps, every other byte of the user's settings kept. Pure: the output stage
// (editor_settings) reads and writes the file, and the team program computes the same text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rw {

inline constexpr std::string_view kInstructionsKey =
    "github.copilot.chat.commitMessageGeneration.instructions";

enum class SettingsOutcome {
  Write,           // write the text
  Overwrite,       // the file held only white space: write the text after a warning
  LeaveUnchanged,  // the file holds something that is not a JSON object or null
};

// Computes the new settings text from the existing file's text (nullopt when there is no
// file) and the configured instruction files. A file of strict JSON, or none, gets the
// writer's form with its final line feed; a file of JSON with comments whose value is an
// object gets commentedSettingsText.
SettingsOutcome settingsText(const std::optional<std::string>& existing,
                             const std::vector<std::string>& instructionFiles, std::string& text);

// Sets the instructions key in a text of JSON with comments whose top-level value is an
// object, and keeps every other byte: the value of the key's last occurrence is replaced,
// or the member is added after the last one. The new value is in the writer's form, laid
// out with the file's own indentation and line ends, found over all its lines as an
// editor finds them. Nothing when the text is not such a text.
std::optional<std::string> commentedSettingsText(std::string_view existing,
                                                 const std::vector<std::string>& instructionFiles);

}  // namespace rw
