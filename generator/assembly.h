// Header templates with placeholders, and assembly of the Markdown outputs.
#pragma once

#include <map>
#include <memory>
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

// The text of one Markdown output as a list of pieces. The pieces refer to `header` and
// to the strings of the file blocks, which must outlive them; nothing large is copied.
struct OutputText {
  std::unique_ptr<std::string> header;  // the filled template (stable address)
  std::vector<std::string_view> pieces;

  std::size_t size() const;
  std::string str() const;
};

// The part after the header, which is the same in every output of a run.
std::vector<std::string_view> assembleBody(const std::vector<FileBlock>& blocks);

// One output: the filled template, a line feed, the body, and exactly one line feed at
// the end in place of all line feeds there.
OutputText assembleParts(std::string_view templateText, const std::vector<std::string_view>& body,
                         const Vars& vars);

// The Markdown text of one output: the filled template, then every block's title as a
// level-2 heading and every section as a level-3 heading with its content.
std::string assemble(std::string_view templateText, const std::vector<FileBlock>& blocks,
                     const Vars& vars);

// Reads the template at `templatePath` and assembles the output. On a read failure
// returns false with `error` set.
bool emit(const std::vector<FileBlock>& blocks, const std::string& templatePath, const Vars& vars,
          std::string& text, std::string& error);

}  // namespace rw
