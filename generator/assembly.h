// Header templates with placeholders, and assembly of the Markdown outputs.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "standards.h"

namespace rw {

// Output type to header template path.
using TemplateMap = std::map<std::string, std::string>;
// Placeholder name to value.
using Vars = std::map<std::string, std::string>;

TemplateMap buildTemplateMap(const std::string& basePath);

Vars buildVars(const std::string& projectName, const std::string& projectDescription,
               const std::string& baseVersion, const std::string& timestamp);

// Replaces every {{name}} whose name (ASCII letters, digits, underscore) is in `vars`;
// leftmost, non-overlapping matches; values are inserted verbatim and never rescanned.
std::string replaceVars(std::string_view tmpl, const Vars& vars);

// The Markdown outputs of a run as lists of pieces that refer to the strings of the file
// blocks, which must outlive them; nothing large is copied. The body, which is the same in
// every output, is laid out once; each output only puts its header in front of it.
class MarkdownPieces {
 public:
  explicit MarkdownPieces(const std::vector<FileBlock>& blocks);

  // The pieces of the output with this filled header (which must outlive them): the
  // header, a line feed, the body, and exactly one line feed in place of all line feeds
  // at the end.
  std::span<const std::string_view> with(const std::string& header);

 private:
  std::vector<std::string_view> pieces_;  // two header slots, the body, the final line feed
  bool emptyBody_ = true;
};

// One Markdown output: reads the template at `templatePath`, fills in its placeholders into
// `header`, and returns the pieces of the output, that header followed by the body of `body`.
// The pieces refer to `header` and to the file blocks of `body`, which must outlive them; the
// caller keeps both. They hold until the next call with the same `body`, which serves every
// Markdown output of a run. On a read failure returns nothing, with `header` empty and `error`
// set.
std::optional<std::span<const std::string_view>> emit(MarkdownPieces& body,
                                                      const std::string& templatePath,
                                                      const Vars& vars, std::string& header,
                                                      std::string& error);

}  // namespace rw
