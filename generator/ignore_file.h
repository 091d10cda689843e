// Keeps the tool's own executable names in the project's .gitignore.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rw {

// The new text of the ignore file, or nothing when both entries are present.
// `existing` is the current text (empty when there is no file); `added` receives the
// number of entries added.
std::optional<std::string> gitignoreUpdate(std::string_view existing, int& added);

// Adds the missing entries to .gitignore in `projectRoot`, reporting on standard output.
void updateGitignore(const std::string& projectRoot);

}  // namespace rw
