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

std::string assemble(std::string_view templateText, const std::vector<FileBlock>& blocks,
                     const Vars& vars) {
  std::string header = replaceVars(templateText, vars);
  std::size_t size = header.size() + 1;
  for (const FileBlock& block : blocks) {
    size += block.FileTitle.size() + 6;
    for (const Section& section : block.Sections) {
      size += section.Heading.size() + section.Content.size() + 7;
    }
  }
  std::string out;
  out.reserve(size);
  out.append(header);
  out += '\n';
  for (const FileBlock& block : blocks) {
    if (!block.FileTitle.empty()) {
      out.append("\n## ");
      out.append(block.FileTitle);
      out.append("\n\n");
    }
    for (const Section& section : block.Sections) {
      out.append("### ");
      out.append(section.Heading);
      out += '\n';
      if (!section.Content.empty()) {
        out.append(section.Content);
        out += '\n';
      }
      out += '\n';
    }
  }
  std::size_t end = out.size();
  while (end > 0 && out[end - 1] == '\n')
    --end;
  out.resize(end);
  out += '\n';
  return out;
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
