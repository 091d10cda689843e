/*
 * Fills placeholders in header templates and lays out the Markdown body as a list of string views.
 * MarkdownPieces builds the body once, behind two slots reserved for a header. For each output,
 * emit reads a template, fills it into the caller's string and lets the shared MarkdownPieces put
 * that string into the slots. The outputs therefore have to be used one after the other, since
 * each call overwrites the slots of the one before.
 */
#include "assembly.h"

#include "output_types.h"
#include "paths.h"
#include "platform.h"

namespace rw {
namespace {

// Plain range tests do not depend on the locale and, unlike std::isalnum, are defined for negative
// char values.
bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

TemplateMap buildTemplateMap(const std::string& basePath) {
  TemplateMap templateMap;
  for (const OutputType& type : kOutputTypes) {
    // Output types of another kind get no entry, so a lookup by their name finds nothing.
    if (type.Kind != OutputKind::Markdown) continue;
    templateMap[std::string(type.Name)] =
        paths::join(basePath, kTemplateDirectory, type.TemplateFile);
  }
  return templateMap;
}

Vars buildVars(const std::string& projectName, const std::string& projectDescription,
               const std::string& baseVersion, const std::string& timestamp) {
  return Vars{
      {"projectName", projectName},
      {"projectDescription", projectDescription},
      {"baseVersion", baseVersion},
      {"timestamp", timestamp},
  };
}

std::string replaceVars(std::string_view tmpl, const Vars& vars) {
  std::string out;
  out.reserve(tmpl.size());
  std::size_t copied = 0;  // everything before this position is in `out`
  std::size_t pos = 0;
  while (true) {
    std::size_t open = tmpl.find("{{", pos);
    if (open == std::string_view::npos) break;
    std::size_t nameEnd = open + 2;
    while (nameEnd < tmpl.size() && isWordChar(tmpl[nameEnd]))
      ++nameEnd;
    // The first test rejects "{{}}", which has no name; the second keeps the read of the second
    // closing brace inside the text.
    bool match = nameEnd > open + 2 && nameEnd + 1 < tmpl.size() && tmpl[nameEnd] == '}' &&
                 tmpl[nameEnd + 1] == '}';
    if (!match) {
      // Moves on by one character only, because a match may overlap the failed try: in "{{{name}}"
      // the try at 0 stops at the third brace and the one at 1 succeeds.
      pos = open + 1;
      continue;
    }
    std::string_view name = tmpl.substr(open + 2, nameEnd - open - 2);
    auto value = vars.find(std::string(name));
    // For an unknown name copied stays where it is, so the placeholder goes out unchanged with the
    // next stretch of text.
    if (value != vars.end()) {
      out.append(tmpl.substr(copied, open - copied));
      out.append(value->second);
      copied = nameEnd + 2;
    }
    pos = nameEnd + 2;
  }
  out.append(tmpl.substr(copied));
  return out;
}

MarkdownPieces::MarkdownPieces(const std::vector<FileBlock>& blocks) {
  // Two header slots and the final line feed; each block then adds at most two pieces for its
  // title and four for each section. This is an upper bound, so the list does not grow while it is
  // filled.
  std::size_t count = 3;
  for (const FileBlock& block : blocks)
    count += 2 + 4 * block.Sections.size();
  pieces_.reserve(count);
  pieces_.push_back(std::string_view());  // header
  pieces_.push_back(std::string_view());  // the line feed after it
  // The blank line that ends a title or a section and the start of what follows it are one
  // piece: four pieces a section.
  bool blankLine = false;
  for (const FileBlock& block : blocks) {
    if (!block.FileTitle.empty()) {
      // The first title needs no line feeds to end earlier text. Title T with section H and
      // content c gives "\n## ", "T", "\n\n### ", "H", "\n", "c".
      pieces_.push_back(blankLine ? "\n\n\n## " : "\n## ");
      pieces_.push_back(block.FileTitle);
      blankLine = true;
    }
    for (const Section& section : block.Sections) {
      pieces_.push_back(blankLine ? "\n\n### " : "### ");
      pieces_.push_back(section.Heading);
      if (!section.Content.empty()) {
        pieces_.push_back("\n");
        pieces_.push_back(section.Content);
      }
      blankLine = true;
    }
  }
  // Every line feed at the end of the body goes; the output then ends with exactly one.
  while (pieces_.size() > 2) {
    // A reference, so that trimming shortens the stored view; the string behind it is untouched. A
    // piece that becomes empty is dropped and the one before it is trimmed next, but never the
    // header slots.
    std::string_view& last = pieces_.back();
    while (!last.empty() && last.back() == '\n')
      last.remove_suffix(1);
    if (!last.empty()) break;
    pieces_.pop_back();
  }
  // Has to be determined before the final line feed is added, which would raise the size to three.
  emptyBody_ = pieces_.size() == 2;
  pieces_.push_back("\n");
}

std::span<const std::string_view> MarkdownPieces::with(const std::string& header) {
  if (emptyBody_) {
    // Nothing follows the header: its own line feeds at the end go too.
    std::string_view trimmed = header;
    // A header "# T\n\n" is cut to "# T", and the last piece supplies the single line feed.
    while (!trimmed.empty() && trimmed.back() == '\n')
      trimmed.remove_suffix(1);
    pieces_[0] = trimmed;
    pieces_[1] = std::string_view();
  } else {
    // With a body the header keeps its own line feeds, and one more follows.
    pieces_[0] = header;
    pieces_[1] = "\n";
  }
  return pieces_;
}

std::optional<std::span<const std::string_view>> emit(MarkdownPieces& body,
                                                      const std::string& templatePath,
                                                      const Vars& vars, std::string& header,
                                                      std::string& error) {
  // Cleared before the read, so a failure does not leave the header of an earlier output behind.
  header.clear();
  std::optional<std::string> tmpl = platform::readFile(templatePath, error);
  if (!tmpl) return std::nullopt;
  header = replaceVars(*tmpl, vars);
  return body.with(header);
}

}  // namespace rw
