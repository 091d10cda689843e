// Header templates with placeholders, and assembly of the Markdown outputs.
#pragma once

#include <array>
#include <cstddef>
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

// One Markdown output as pieces that refer to its filled header and to the body, which
// must outlive them: the header's own two pieces, then the body's, which every output of
// a run shares.
struct MarkdownText {
  std::array<std::string_view, 2> head;
  std::span<const std::string_view> body;
  std::size_t bodySize = 0;  // the bytes of `body`

  // The two lists of pieces in order, for a gathered write; they refer to this object.
  std::array<std::span<const std::string_view>, 2> lists() const { return {head, body}; }
  // The whole text as one string.
  std::string joined() const;
};

// The Markdown outputs of a run as lists of pieces that refer to the strings of the file
// blocks, which must outlive them; nothing large is copied. The body, which is the same in
// every output, is laid out once; each output only puts its header in front of it.
class MarkdownPieces {
 public:
  explicit MarkdownPieces(const std::vector<FileBlock>& blocks);

  // The output with this filled header (which must outlive it): the header, a line feed,
  // the body, and exactly one line feed in place of all line feeds at the end.
  MarkdownText with(const std::string& header) const;
  // The same output as one string.
  std::string text(const std::string& header) const;

 private:
  std::vector<std::string_view> pieces_;  // the body and the final line feed
  std::size_t size_ = 0;                  // their bytes
  bool emptyBody_ = true;
};

// The Markdown text of one output: the filled template, then every block's title as a
// level-2 heading and every section as a level-3 heading with its content.
std::string assemble(std::string_view templateText, const std::vector<FileBlock>& blocks,
                     const Vars& vars);

// One Markdown output: reads the template at `templatePath`, fills in its placeholders into
// `header`, and returns the output, that header followed by the body of `body`. It refers
// to `header` and to `body`, which the caller keeps; `body` serves every Markdown output of
// a run. On a read failure returns nothing, with `header` empty and `error` set.
std::optional<MarkdownText> emit(const MarkdownPieces& body, const std::string& templatePath,
                                 const Vars& vars, std::string& header, std::string& error);

}  // namespace rw
