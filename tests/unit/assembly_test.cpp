/*
 * Checks how the text of a Markdown output is built: placeholders in a template are filled, blocks
 * of sections are laid out as pieces, and the filled header is joined to them. The cases with
 * hand-made blocks run these steps in memory through assembled, another feeds the layout from
 * parsed and merged documents, and the last reads its templates from disk. Pieces are views, so
 * gathered copies them into one string before the whole text is compared.
 */
#include "assembly.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace rw {
namespace {

// The description is empty on purpose: a known placeholder with an empty value must vanish, while
// an unknown one stays as written.
const Vars kVars = buildVars("Demo", "", "2.3.1", "2026-01-02T03:04:05Z");

TEST(ReplaceVars, Table) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Names match exactly, in letter case and without inner blanks, and whatever does not match is
  // copied unchanged. With extra braces the innermost pair counts: three on each side leave one on
  // each side around the value. The row with \xFF shows that invalid UTF-8 passes through too.
  const Case cases[] = {
      {"no placeholders", "no placeholders"},
      {"{{projectName}}", "Demo"},
      {"a{{projectName}}b{{baseVersion}}c", "aDemob2.3.1c"},
      {"[{{projectDescription}}]", "[]"},
      {"{{owner}}", "{{owner}}"},
      {"{{ projectName }}", "{{ projectName }}"},
      {"{{project-name}}", "{{project-name}}"},
      {"{{projectName}", "{{projectName}"},
      {"{{ProjectName}}", "{{ProjectName}}"},
      {"{{}}", "{{}}"},
      {"{{{projectName}}}", "{Demo}"},
      {"{{{{projectName}}}}", "{{Demo}}"},
      {"{{owner}}{{projectName}}", "{{owner}}Demo"},
      {"{{projectName}}}}", "Demo}}"},
      {"{{timestamp}}\r\n", "2026-01-02T03:04:05Z\r\n"},
      {"{{\xC3\xA9}} {{\xFF}}", "{{\xC3\xA9}} {{\xFF}}"},
      {"{{", "{{"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(replaceVars(c.input, kVars), c.expected) << c.input;
}

TEST(ReplaceVars, ValuesAreNeverRescanned) {
  // The values are themselves placeholders, so a second pass over the filled text, or filling one
  // name after another, would change the result.
  Vars vars = buildVars("{{timestamp}}", "{{projectName}}", "v", "T");
  EXPECT_EQ(replaceVars("{{projectName}} {{projectDescription}}", vars),
            "{{timestamp}} {{projectName}}");
}

TEST(TemplateMap, NamesTheHeaderOfEachMarkdownOutput) {
#ifdef _WIN32
  // The separators follow the host, so each platform has its own expected paths.
  const TemplateMap expected = {{"agents", "C:\\b\\templates\\agents-header.md"},
                                {"copilot", "C:\\b\\templates\\copilot-header.md"}};
  EXPECT_EQ(buildTemplateMap("C:\\b"), expected);
#else
  const TemplateMap expected = {{"agents", "/b/templates/agents-header.md"},
                                {"copilot", "/b/templates/copilot-header.md"}};
  EXPECT_EQ(buildTemplateMap("/b"), expected);
#endif
}

std::string gathered(std::span<const std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces)
    text.append(piece);
  return text;
}

// The whole text of an output with this template, as emit lays it out.
std::string assembled(std::string_view templateText, const std::vector<FileBlock>& blocks) {
  MarkdownPieces pieces(blocks);
  // Kept in a named string because the joined pieces are views, and the header's bytes must live
  // until gathered has copied them.
  const std::string header = replaceVars(templateText, kVars);
  return gathered(pieces.with(header));
}

TEST(Assemble, WorkedExample) {
  // Covers content that starts with a line feed, empty content, and a block without a title, which
  // gets no second-level heading of its own.
  std::vector<FileBlock> blocks = {
      {"Coding Standards",
       {Section{"Naming", "\nUse descriptive names.", false, "core/coding.md"},
        Section{"Scratch", "", false, "core/coding.md"}}},
      {"", {Section{"Commits", "Line one\nLine two", true, "overrides/git.md"}}},
  };
  const std::string tmpl =
      "# Instructions for {{projectName}}\n\nBase {{baseVersion}}; owner {{owner}}\n";
  // The header keeps its own line feed and two more follow, hence two empty lines before the first
  // title. The empty line under Naming comes from its content; Commits has none there. Scratch has
  // no content, so a single empty line separates it from the next heading.
  EXPECT_EQ(assembled(tmpl, blocks),
            "# Instructions for Demo\n"
            "\n"
            "Base 2.3.1; owner {{owner}}\n"
            "\n"
            "\n"
            "## Coding Standards\n"
            "\n"
            "### Naming\n"
            "\n"
            "Use descriptive names.\n"
            "\n"
            "### Scratch\n"
            "\n"
            "### Commits\n"
            "Line one\n"
            "Line two\n");
}

TEST(Assemble, Layout) {
  // No blocks: the filled template without its final line feeds, plus one.
  EXPECT_EQ(assembled("head\n\n\n", {}), "head\n");
  // Even an empty template with no blocks gives one line feed, not an empty text.
  EXPECT_EQ(assembled("", {}), "\n");
  // An empty template and one titled block start with two empty lines.
  std::vector<FileBlock> titled = {{"T", {Section{"", "   ", false, "s"}}}};
  // Content of three blanks is not treated as empty and keeps its line, and an empty heading still
  // leaves the marker and its blank.
  EXPECT_EQ(assembled("", titled), "\n\n## T\n\n### \n   \n");
  // Carriage returns of the template stay; the added lines end in bare line feeds.
  EXPECT_EQ(assembled("a\r\n", titled), "a\r\n\n\n## T\n\n### \n   \n");
  // Placeholders in sections are not replaced.
  std::vector<FileBlock> body = {
      {"{{projectName}}", {Section{"{{x}}", "{{baseVersion}}", false, "s"}}}};
  // This header has no final line feed, so the two that are added leave just one empty line before
  // the title.
  EXPECT_EQ(assembled("h", body), "h\n\n## {{projectName}}\n\n### {{x}}\n{{baseVersion}}\n");
}

// Sections parsed from documents are written from the documents' bytes: a heading and its
// content with the line feeds around it as one piece where they stand together, and the
// same text whatever the pieces.
TEST(Assemble, MergedDocuments) {
  const std::string base =
      "# Coding\n## Plain\nline one\nline two\n\n## Locked\n<!-- LOCKED -->\nkept\n\n"
      "##   Spaced   \nbody\n\n## Empty\n\n## Last\nno line feeds after";
  const std::string override = "## Plain\r\nreplaced\r\n\r\n## Added\nnew\n\n\n";
  ParseResult b = parse(base, "core/coding.md");
  ParseResult o = parse(override, "overrides/coding.md");
  // Plain is replaced where it stands, Locked and the others stay, and Added goes to the end.
  MergeResult m = merge(std::move(b.Sections), std::move(o.Sections));
  // The merge took the sections of b but not its title, which is still usable here. The second
  // block parses base again for a fresh set of sections, and its empty title suppresses the
  // heading although the document has one.
  std::vector<FileBlock> blocks = {{b.FileTitle, std::move(m.merged)},
                                   {"", parse(base, "core/git.md").Sections}};
  MarkdownPieces pieces(blocks);
  const std::string header = "# H\n";
  const std::string text = gathered(pieces.with(header));
  // The marker line under Locked, the extra blanks around Spaced and the carriage returns of the
  // override are all gone from the result.
  EXPECT_EQ(text,
            "# H\n\n\n## Coding\n\n"
            "### Plain\nreplaced\n\n### Locked\nkept\n\n### Spaced\nbody\n\n### Empty\n\n"
            "### Last\nno line feeds after\n\n### Added\nnew\n\n"
            "### Plain\nline one\nline two\n\n### Locked\nkept\n\n### Spaced\nbody\n\n"
            "### Empty\n\n### Last\nno line feeds after\n");
}

TEST(Emit, ReadsTheTemplateOrReportsWhyNot) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("rulewright-emit-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const std::string agents = (dir / "agents-header.md").string();
  const std::string copilot = (dir / "copilot-header.md").string();
  // Binary mode keeps the line endings exactly as written on Windows as well. The temporary stream
  // closes at the end of the statement, so the file is complete before emit reads it.
  std::ofstream(agents, std::ios::binary) << "# {{projectName}}\r\n";
  std::ofstream(copilot, std::ios::binary) << "Copilot {{baseVersion}}\n\n\n";
  const std::vector<FileBlock> blocks = {{"T", {Section{"H", "c", false, "s"}}}};
  MarkdownPieces body(blocks);

  // One body serves both outputs, one after the other.
  std::string error;
  std::string agentsHeader;
  const auto agentsText = emit(body, agents, kVars, agentsHeader, error);
  // A fatal check, because the result is dereferenced next.
  ASSERT_TRUE(agentsText) << error;
  EXPECT_EQ(gathered(*agentsText), "# Demo\r\n\n\n## T\n\n### H\nc\n");
  std::string copilotHeader;
  const auto copilotText = emit(body, copilot, kVars, copilotHeader, error);
  ASSERT_TRUE(copilotText) << error;
  // With blocks present, the template's three final line feeds all stay and two more follow, five
  // in total.
  EXPECT_EQ(gathered(*copilotText), "Copilot 2.3.1\n\n\n\n\n## T\n\n### H\nc\n");

  // No blocks: the header loses its final line feeds.
  const std::vector<FileBlock> none;
  MarkdownPieces empty(none);
  std::string header;
  const auto emptyText = emit(empty, copilot, kVars, header, error);
  ASSERT_TRUE(emptyText) << error;
  EXPECT_EQ(gathered(*emptyText), "Copilot 2.3.1\n");

  const std::string missing = (dir / "missing.md").string();
  // Old text is put in first to show that a failed call clears the header rather than leaving it
  // as it was.
  header = "stale";
  EXPECT_FALSE(emit(body, missing, kVars, header, error));
  EXPECT_EQ(header, "");
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rw
