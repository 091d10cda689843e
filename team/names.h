// The names a repository hands the team program (paths, topics, tags, texts quoted in
// messages) checked before they reach git, the index, a file path or a report.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rw::team::names {

// Why `name` (a path or a topic) may not be used: it holds a control character (C0, DEL
// or C1), which would end a line of git's input or of a report. Nothing when it may.
// Bytes that are not UTF-8 are allowed (git allows them); the reports escape them.
std::optional<std::string> problem(std::string_view name);

// The error of a file larger than the limit of what is read of a repository.
std::string tooLarge(std::string_view path, std::size_t size, std::size_t limit);

// Whether a tag read from `git for-each-ref` may count as a release: the object it names
// and, for an annotated tag, the object it peels to (`%(objecttype)`, `%(*objecttype)`)
// is a commit.
bool peelsToCommit(std::string_view type, std::string_view peeledType);

}  // namespace rw::team::names
