#include "assembly.h"

#include "paths.h"
#include "platform.h"

namespace rw {
namespace {

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

TemplateMap buildTemplateMap(const std::string& basePath) {
  return TemplateMap{
      {"agents", paths::join(basePath, "templates", "agents-header.md")},
      {"copilot", paths::join(basePath, "templates", "copilot-header.md")},
  };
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
    bool match = nameEnd > open + 2 && nameEnd + 1 < tmpl.size() && tmpl[nameEnd] == '}' &&
                 tmpl[nameEnd + 1] == '}';
    if (!match) {
      pos = open + 1;
      continue;
    }
    std::string_view name = tmpl.substr(open + 2, nameEnd - open - 2);
    auto value = vars.find(std::string(name));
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

std::size_t OutputText::size() const {
  std::size_t total = 0;
  for (std::string_view piece : pieces)
    total += piece.size();
  return total;
}

std::string OutputText::str() const {
  std::string out;
  out.reserve(size());
  for (std::string_view piece : pieces)
    out.append(piece);
  return out;
}

std::vector<std::string_view> assembleBody(const std::vector<FileBlock>& blocks) {
  std::size_t count = 0;
  for (const FileBlock& block : blocks)
    count += 3 + 5 * block.Sections.size();
  std::vector<std::string_view> body;
  body.reserve(count);
  for (const FileBlock& block : blocks) {
    if (!block.FileTitle.empty()) {
      body.push_back("\n## ");
      body.push_back(block.FileTitle);
      body.push_back("\n\n");
    }
    for (const Section& section : block.Sections) {
      body.push_back("### ");
      body.push_back(section.Heading);
      body.push_back("\n");
      if (!section.Content.empty()) {
        body.push_back(section.Content);
        body.push_back("\n");
      }
      body.push_back("\n");
    }
  }
  return body;
}

OutputText assembleParts(std::string_view templateText, const std::vector<std::string_view>& body,
                         const Vars& vars) {
  OutputText out;
  out.header = std::make_unique<std::string>(replaceVars(templateText, vars));
  out.pieces.reserve(body.size() + 3);
  out.pieces.push_back(*out.header);
  out.pieces.push_back("\n");
  out.pieces.insert(out.pieces.end(), body.begin(), body.end());
  // Every line feed at the end goes, then exactly one is added.
  while (!out.pieces.empty()) {
    std::string_view& last = out.pieces.back();
    while (!last.empty() && last.back() == '\n')
      last.remove_suffix(1);
    if (!last.empty()) break;
    out.pieces.pop_back();
  }
  out.pieces.push_back("\n");
  return out;
}

std::string assemble(std::string_view templateText, const std::vector<FileBlock>& blocks,
                     const Vars& vars) {
  return assembleParts(templateText, assembleBody(blocks), vars).str();
}

bool emit(const std::vector<FileBlock>& blocks, const std::string& templatePath, const Vars& vars,
          std::string& text, std::string& error) {
  std::optional<std::string> tmpl = platform::readFile(templatePath, error);
  if (!tmpl) {
    text.clear();
    return false;
  }
  text = assemble(*tmpl, blocks, vars);
  return true;
}

}  // namespace rw
