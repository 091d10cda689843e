// The output types the tool produces, in the order the output stage visits them. The
// default configuration, the template map and the output stage all read this one table.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace rw {

enum class OutputKind {
  Markdown,  // a header template followed by the file blocks
  Settings,  // one setting of the editor's workspace settings file
};

struct OutputType {
  std::string_view Name;  // the key under "outputs" in the configuration
  OutputKind Kind;
  std::string_view TemplateFile;  // header template in the base directory; empty for Settings
  std::string_view DefaultPath;   // relative to the project root
  std::span<const std::string_view> DefaultInstructionFiles;
};

// The directory below the base directory that holds the header templates.
inline constexpr std::string_view kTemplateDirectory = "templates";

inline constexpr std::string_view kDefaultCommitInstructions[] = {".ai/base/core/git.md"};

inline constexpr std::array<OutputType, 3> kOutputTypes = {{
    {"agents", OutputKind::Markdown, "agents-header.md", "AGENTS.md", {}},
    {"copilot", OutputKind::Markdown, "copilot-header.md", ".github/copilot-instructions.md", {}},
    {"vscode", OutputKind::Settings, "", ".vscode/settings.json", kDefaultCommitInstructions},
}};

}  // namespace rw
