#include "standards.h"

#include <gtest/gtest.h>

#include "text.h"

namespace rw {
namespace {

Section section(std::string heading, bool locked = false, std::string source = "core/t.md",
                std::string content = "") {
  return Section{std::move(heading), std::move(content), locked, std::move(source)};
}

std::vector<std::string> headings(const std::vector<Section>& sections) {
  std::vector<std::string> out;
  for (const Section& s : sections)
    out.emplace_back(s.Heading);
  return out;
}

TEST(Parse, WorkedExample) {
  const std::string doc =
      "# Coding Standards\n"
      "\n"
      "Shared rules for all projects.\n"
      "## Naming\n"
      "<!-- LOCKED -->\n"
      "Use descriptive names.\n"
      "\n"
      "## Error handling\n"
      "\n"
      "<!-- LOCKED -->\n"
      "Never swallow errors.\n";
  ParseResult r = parse(doc, "core/coding.md");
  EXPECT_EQ(r.FileTitle, "Coding Standards");
  ASSERT_EQ(r.Sections.size(), 2u);
  EXPECT_EQ(r.Sections[0].Heading, "Naming");
  EXPECT_TRUE(r.Sections[0].IsLocked);
  EXPECT_EQ(r.Sections[0].Content, "Use descriptive names.");
  EXPECT_EQ(r.Sections[1].Heading, "Error handling");
  EXPECT_FALSE(r.Sections[1].IsLocked);
  EXPECT_EQ(r.Sections[1].Content, "\n<!-- LOCKED -->\nNever swallow errors.");
  EXPECT_EQ(r.Sections[1].SourceFile, "core/coding.md");
}

// One section headed "H" whose first line under the heading is `line`.
struct LineCase {
  const char* line;
  bool locked;
};

TEST(Parse, LockMarkerForms) {
  const LineCase cases[] = {
      {"<!--LOCKED-->", true},
      {"  <!--\t LOCKED \t-->  ", true},
      {"<!-- LOCKED -->\r", true},
      {"\xC2\xA0<!-- LOCKED -->\xE3\x80\x80", true},  // Unicode white space around it
      {"<!-- locked -->", false},
      {"<!--\vLOCKED-->", false},
      {"<!--\xC2\xA0LOCKED-->", false},
      {"<!-- LOCKED --> x", false},
      {"<!-- LOCKED", false},
  };
  for (const LineCase& c : cases) {
    const std::string doc = std::string("## H\n") + c.line + "\nbody";
    ParseResult r = parse(doc, "s");
    ASSERT_EQ(r.Sections.size(), 1u) << c.line;
    EXPECT_EQ(r.Sections[0].IsLocked, c.locked) << c.line;
    EXPECT_EQ(r.Sections[0].Content, c.locked ? "body" : std::string(c.line) + "\nbody");
  }
}

TEST(Parse, LockMarkerPositionRules) {
  // A title line between heading and marker does not matter; the title changes.
  ParseResult r = parse("# A\n## H\n# B\n<!-- LOCKED -->\nx", "s");
  EXPECT_EQ(r.FileTitle, "B");
  EXPECT_TRUE(r.Sections[0].IsLocked);
  EXPECT_EQ(r.Sections[0].Content, "x");

  // Only the first marker counts; a marker before any heading is dropped.
  r = parse("<!-- LOCKED -->\n## H\n<!-- LOCKED -->\n<!-- LOCKED -->", "s");
  ASSERT_EQ(r.Sections.size(), 1u);
  EXPECT_TRUE(r.Sections[0].IsLocked);
  EXPECT_EQ(r.Sections[0].Content, "<!-- LOCKED -->");
}

TEST(Parse, TitleAndHeadingLines) {
  ParseResult r = parse(
      "# First\n"
      "## A\n"
      "text\n"
      "# Second\n"
      "more\n"
      "##  \n"  // empty heading
      "## \n"   // content
      "# \n"    // content
      "### Deep\n"
      "##NoSpace\n"
      " ## Indented\n"
      "##   Spaced out   \n"
      "```\n"
      "## In fence\n"
      "```\n",
      "s");
  EXPECT_EQ(r.FileTitle, "Second");
  EXPECT_EQ(headings(r.Sections), (std::vector<std::string>{"A", "", "Spaced out"}));
  EXPECT_EQ(r.Sections[0].Content, "text\nmore");
  EXPECT_EQ(r.Sections[1].Content, "## \n# \n### Deep\n##NoSpace\n ## Indented");
  EXPECT_EQ(r.Sections[2].Content, "```\n## In fence\n```");

  // A title of only white space empties the title set before it.
  EXPECT_EQ(parse("# Old\n#  \n", "s").FileTitle, "");
  EXPECT_TRUE(parse("", "s").Sections.empty());
  EXPECT_EQ(parse("# Only a title", "s").FileTitle, "Only a title");
}

// A closed fenced code block is content whole; an opening fence that nothing closes is an
// ordinary line.
namespace {

// A document whose blocks (fences, HTML) hide headings: the headings found, the content of
// the first section, the title, and whether any section is locked.
struct BlockCase {
  const char* document;
  std::vector<std::string> headings;
  const char* content;  // of the first section
  const char* title = "";
  bool locked = false;  // any section
};

void expectBlocks(const BlockCase& c) {
  const ParseResult r = parse(c.document, "s");
  EXPECT_EQ(headings(r.Sections), c.headings) << c.document;
  ASSERT_FALSE(r.Sections.empty()) << c.document;
  EXPECT_EQ(r.Sections[0].Content, c.content) << c.document;
  EXPECT_EQ(r.FileTitle, c.title) << c.document;
  bool locked = false;
  for (const Section& s : r.Sections)
    locked = locked || s.IsLocked;
  EXPECT_EQ(locked, c.locked) << c.document;
}

}  // namespace

TEST(Parse, FencedCodeBlocks) {
  const BlockCase cases[] = {
      {"## A\n```\n# c\n## d\n```\n## B\n", {"A", "B"}, "```\n# c\n## d\n```"},
      {"## A\n~~~\n## d\n~~~\n", {"A"}, "~~~\n## d\n~~~"},
      {"## A\n```\n## d\n`````\n## B", {"A", "B"}, "```\n## d\n`````"},   // a longer close
      {"## A\n````\n```\n## d\n````\n", {"A"}, "````\n```\n## d\n````"},  // a shorter one
      {"## A\n```\n~~~\n## d\n```\n", {"A"}, "```\n~~~\n## d\n```"},      // the other character
      {"## A\n~~~\n```\n~~~\n## B\n```\n", {"A", "B"}, "~~~\n```\n~~~"},  // no nesting
      {"## A\n````\n## b\n`````\n```\n## B", {"A", "B"}, "````\n## b\n`````\n```"},
      {"## A\n`````\n## b\n`````\n```\n## c\n```", {"A"}, "`````\n## b\n`````\n```\n## c\n```"},
      {"## A\n   ```\n## d\n   ```\n", {"A"}, "   ```\n## d\n   ```"},
      {"## A\n  ~~~\n## d\n ~~~\n", {"A"}, "  ~~~\n## d\n ~~~"},
      {"## A\n    ```\n## d\n```\n## B", {"A", "d", "B"}, "    ```"},  // indented by 4
      {"## A\n```\n## d\n    ```\n```\n", {"A"}, "```\n## d\n    ```\n```"},
      {"## A\n```\n## d\n``` \t\n## B", {"A", "B"}, "```\n## d\n``` \t"},  // blanks after
      {"## A\n```\n```x\n## d\n```", {"A"}, "```\n```x\n## d\n```"},       // text after: no close
      {"## A\n```bash title=\"a b\" ~\n# c\n```\n", {"A"}, "```bash title=\"a b\" ~\n# c\n```"},
      {"## A\n```a`b\n## d\n```\n", {"A", "d"}, "```a`b"},  // a backtick in the info string
      {"## A\n~~~ a`b\n## d\n~~~\n", {"A"}, "~~~ a`b\n## d\n~~~"},
      {"## A\n```\n<!-- LOCKED -->\n```\n", {"A"}, "```\n<!-- LOCKED -->\n```"},
      {"## A\n```\n## B\n<!-- LOCKED -->\n```", {"A"}, "```\n## B\n<!-- LOCKED -->\n```"},
      // Unclosed: the rest reads as without the fence.
      {"# T\n## A\n```\n# U\n## B\n<!-- LOCKED -->\nx", {"A", "B"}, "```", "U", true},
      {"## A\n````\n## B\n```\n## c\n```\n", {"A", "B"}, "````"},
      {"## A\n```\n## B\n~~~\n", {"A", "B"}, "```"},
      // Before the first heading: dropped, and a closed fence hides its headings.
      {"# T\n```\n## x\n# y\n```\n## A\nz", {"A"}, "z", "T"},
      {"```\n## A\nz", {"A"}, "z"},
      {"## A\r\n```\r\n## d\r\n```\r\n## B\r\n", {"A", "B"}, "```\n## d\n```"},
  };
  for (const BlockCase& c : cases)
    expectBlocks(c);
}

// An HTML comment and a <pre>, <script>, <style> or <textarea> block are content whole,
// as a closed fence is; unclosed, or closed on their opening line, they change nothing.
TEST(Parse, HtmlBlocks) {
  const BlockCase cases[] = {
      {"## A\n<!--\n## B\n# T\n-->\n## C", {"A", "C"}, "<!--\n## B\n# T\n-->"},
      {"## A\n<!-- a\n## b --> c\n## B", {"A", "B"}, "<!-- a\n## b --> c"},  // text around
      {"## A\n   <!--\n## b\n-->\n", {"A"}, "   <!--\n## b\n-->"},
      {"## A\n    <!--\n## b\n-->", {"A", "b"}, "    <!--"},  // indented by 4
      {"## A\n<!-- one line -->\n## B", {"A", "B"}, "<!-- one line -->"},
      {"## A\n<!-->\n## b\n-->", {"A", "b"}, "<!-->"},  // closed on its own line
      {"## A\n<pre>\n## b\n</pre>\n## B", {"A", "B"}, "<pre>\n## b\n</pre>"},
      {"## A\n<SCRIPT type=\"t\">\n## b\n</Style> x\n## B",
       {"A", "B"},
       "<SCRIPT type=\"t\">\n## b\n</Style> x"},  // any case, any of the four
      {"## A\n<textarea\n## b\n</textarea>", {"A"}, "<textarea\n## b\n</textarea>"},
      {"## A\n<style>\n# T\n</style>\n", {"A"}, "<style>\n# T\n</style>"},
      {"## A\n<pre>x</pre>\n## B", {"A", "B"}, "<pre>x</pre>"},
      {"## A\n<preface>\n## b\n</pre>", {"A", "b"}, "<preface>"},    // another tag
      {"## A\n</pre>\n<pre>\n## b\n", {"A", "b"}, "</pre>\n<pre>"},  // closed only before
      // Unclosed: the rest reads as without it. (A lock marker holds "-->", so it closes
      // a comment opened before it.)
      {"# T\n## A\n<!--\n# U\n## B\nx", {"A", "B"}, "<!--", "U"},
      {"## A\n<!--\n## B\n<!-- LOCKED -->\n## C", {"A", "C"}, "<!--\n## B\n<!-- LOCKED -->"},
      {"## A\n<pre>\n## B\n</pre", {"A", "B"}, "<pre>"},
      // A lock marker is a comment of one line, and still locks.
      {"## A\n<!-- LOCKED -->\n<!--\n## b\n-->", {"A"}, "<!--\n## b\n-->", "", true},
      // Fences and comments: whichever opens first holds the other.
      {"## A\n<!--\n```\n-->\n## B\n```\n", {"A", "B"}, "<!--\n```\n-->"},
      {"## A\n```\n<!--\n```\n## B\n-->\n", {"A", "B"}, "```\n<!--\n```"},
      // Before the first heading: dropped, and its headings hidden.
      {"# T\n<!--\n## x\n# y\n-->\n## A\nz", {"A"}, "z", "T"},
      {"## A\r\n<!--\r\n## b\r\n-->\r\n## B\r\n", {"A", "B"}, "<!--\n## b\n-->"},
  };
  for (const BlockCase& c : cases)
    expectBlocks(c);
}

// YAML front matter: counted on its own, never read for a title or a section.
TEST(Parse, FrontMatter) {
  struct Case {
    const char* document;
    std::size_t frontMatterLines;
    std::size_t linesLeftOut;
    const char* firstLineLeftOut;
    const char* title;
    std::size_t sections;
  };
  const Case cases[] = {
      {"---\ntitle: x\n# owners: a\n---\n# T\n## A\n", 4, 0, "", "T", 1},
      {"---\n# owners: a\n...\nIntro\n## A\n", 3, 1, "Intro", "", 1},
      {"---\n## x\n---  \n## A\n", 3, 0, "", "", 1},  // a heading inside: none
      {"\xEF\xBB\xBF---\r\nk: v\r\n---\r\n## A\r\n", 3, 0, "", "", 1},
      {"---\n---\n", 2, 0, "", "", 0},
      {"---\n# T\n## A\n", 0, 1, "---", "T", 1},         // unclosed: a line like any
      {"\n---\nk: v\n---\n## A\n", 0, 3, "---", "", 1},  // not the first line
      {"## A\n---\nk\n---\n", 0, 0, "", "", 1},
  };
  for (const Case& c : cases) {
    const ParseResult r = parse(c.document, "s");
    EXPECT_EQ(r.FrontMatterLines, c.frontMatterLines) << c.document;
    EXPECT_EQ(r.LinesLeftOut, c.linesLeftOut) << c.document;
    EXPECT_EQ(r.FirstLineLeftOut, c.firstLineLeftOut) << c.document;
    EXPECT_EQ(r.FileTitle, c.title) << c.document;
    EXPECT_EQ(r.Sections.size(), c.sections) << c.document;
  }
  EXPECT_EQ(parse("## A\n---\nk\n---\n", "s").Sections[0].Content, "---\nk\n---");
}

// The first line left out is kept only as far as a note shows it, with one code point more
// to tell that it goes on.
TEST(Parse, FirstLineLeftOutIsKeptShort) {
  const std::string line(text::kQuotedCodePoints + 500, 'x');
  EXPECT_EQ(parse(line + "\n## A\n", "s").FirstLineLeftOut,
            std::string(text::kQuotedCodePoints + 1, 'x'));
  EXPECT_EQ(parse("  short  \n## A", "s").FirstLineLeftOut, "short");
}

TEST(RepeatedHeadings, NamedOnceInTheirFirstOrder) {
  const std::vector<Section> sections = {section("B"), section("A"), section("B"),
                                         section("a"), section("A"), section("B")};
  const std::vector<RepeatedHeading> repeated = repeatedHeadings(sections);
  ASSERT_EQ(repeated.size(), 2u);
  EXPECT_EQ(repeated[0].Heading, "B");
  EXPECT_EQ(repeated[0].Count, 3u);
  EXPECT_EQ(repeated[1].Heading, "A");
  EXPECT_EQ(repeated[1].Count, 2u);
  EXPECT_TRUE(repeatedHeadings({section("A"), section("a")}).empty());
}

TEST(Parse, LineEndsAndWhiteSpace) {
  ParseResult crlf = parse("# T\r\n## A\r\n<!-- LOCKED -->\r\nx  \r\n\r\n   \r\n", "s");
  EXPECT_EQ(crlf.FileTitle, "T");
  ASSERT_EQ(crlf.Sections.size(), 1u);
  EXPECT_TRUE(crlf.Sections[0].IsLocked);
  EXPECT_EQ(crlf.Sections[0].Content, "x  \n\n   ");

  // A lone carriage return stays in the line; a heading ending in one is trimmed of it.
  ParseResult cr = parse("## A\r\na\rb\n## B\r", "s");
  EXPECT_EQ(headings(cr.Sections), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(cr.Sections[0].Content, "a\rb");

  // Leading blank lines stay, trailing ones go; a heading right after a heading is empty.
  ParseResult blank = parse("## A\n\n\nx\n\n\n## B\n## C\n<!-- LOCKED -->\n", "s");
  EXPECT_EQ(blank.Sections[0].Content, "\n\nx");
  EXPECT_EQ(blank.Sections[1].Content, "");
  EXPECT_EQ(blank.Sections[2].Content, "");
  EXPECT_TRUE(blank.Sections[2].IsLocked);
}

TEST(Parse, ByteOrderMarkIsIgnoredAndInvalidBytesPassThrough) {
  ParseResult r = parse("\xEF\xBB\xBF# Title\n## First\nbody\n", "s");
  EXPECT_EQ(r.FileTitle, "Title");
  ASSERT_EQ(r.Sections.size(), 1u);
  EXPECT_EQ(r.Sections[0].Heading, "First");

  ParseResult bad = parse("# \xFF\xFE\n## \xC0\x80 h\xFF \n\xFF", "s");
  EXPECT_EQ(bad.FileTitle, "\xFF\xFE");
  EXPECT_EQ(bad.Sections[0].Heading, "\xC0\x80 h\xFF");
}

// A section's content: its lines, each with a bare line feed, less the line feeds at the
// end, whatever stands between them in the document.
TEST(Parse, ContentOfTheFirstSection) {
  struct Case {
    const char* document;
    const char* content;
  };
  const Case cases[] = {
      {"## A\nx\ny\n\n## B\n", "x\ny"},
      {"\xEF\xBB\xBF## A\nx\n", "x"},         // after a byte-order mark
      {"## A\n<!-- LOCKED -->\n\nx", "\nx"},  // marker and leading blank line
      {"# T\n## A\n# U\nx\n", "x"},           // title lines before the content
      {"## A\nx\n# T\n\n\n", "x"},            // a title line, then blank lines only
      {"## A\nx\n# T\ny\n", "x\ny"},          // a title line between two lines
      {"## A\n\n# T\n\ny", "\n\ny"},          // the same with blank lines around
      {"## A\r\nx\r\n", "x"},                 // one line: its line end goes anyway
      {"## A\r\nx\r\ny\r\n\r\n", "x\ny"},     // Windows line ends inside
      {"## A\nx\r\ny\n", "x\ny"},             // one of them
      {"## A\nx\n\r\ny", "x\n\ny"},           // an empty line with one
      {"## A\nx\n\r\n\n## B", "x"},           // the same, but at the end
      {"## A\nx\ry\n", "x\ry"},               // a lone carriage return is text
      {"## A\nx", "x"},                       // no line feed at the end
      {"## A\n\n\n", ""},
      {"## A", ""},
  };
  for (const Case& c : cases) {
    const std::string_view doc = c.document;
    ParseResult r = parse(doc, "core/t.md");
    ASSERT_FALSE(r.Sections.empty()) << doc;
    EXPECT_EQ(r.Sections[0].Content, c.content) << doc;
    EXPECT_EQ(r.Sections[0].Heading, "A") << doc;
  }
  EXPECT_TRUE(parse("", "s").Sections.empty());
  EXPECT_TRUE(parse(std::string_view(), "s").Sections.empty());
}

// What no section carries, counted for the report's notes: the lines before the first
// section heading that are neither blank nor title lines, and the title lines.
TEST(Parse, LinesLeftOutAndTitleLines) {
  struct Case {
    const char* document;
    std::size_t linesLeftOut;
    const char* firstLineLeftOut;
    std::size_t titleLines;
    const char* title;
    std::size_t sections;
  };
  const Case cases[] = {
      {"# T\n\n   \n\t\n## A\nx\n", 0, "", 1, "T", 1},  // blank lines only: nothing
      {"# T\n\n  Intro text.  \nMore.\n\n## A\n", 2, "Intro text.", 1, "T", 1},
      {"# T\r\n\r\n  Intro text.  \r\nMore.\r\n## A\r\nx\r\n", 2, "Intro text.", 1, "T", 1},
      {"\xEF\xBB\xBFIntro\n## A\n", 1, "Intro", 0, "", 1},
      // A closed fence before the first section: all its lines, none of them a title.
      {"# T\n```sh\n# c\n\n## d\n```\n## A\n", 4, "```sh", 1, "T", 1},
      {"~~~\r\n# c\r\n~~~\r\n## A\r\n", 3, "~~~", 0, "", 1},
      // An unclosed one is one line, and the lines after it count as without it.
      {"```\n# T\n## A\n", 1, "```", 1, "T", 1},
      {"<!-- LOCKED -->\n## A\n", 1, "<!-- LOCKED -->", 0, "", 1},
      {"#\n# \n#T\n## A\n", 3, "#", 0, "", 1},  // not title lines
      // Title lines anywhere outside closed fences: the last is the title.
      {"# T\n## A\nx\n# U\ny\n", 0, "", 2, "U", 1},
      {"# A\n# B\nIntro\n## S\n```\n# c\n```\n# C\r\n", 1, "Intro", 3, "C", 1},
      {"# T\n#   \n## A\n", 0, "", 2, "", 1},  // the last one empty
      {"## A\n```\n# c\n```\n", 0, "", 0, "", 1},
      // No section heading: every other line is left out.
      {"Coding rules\r\n============\r\n\r\nUse names.\r\n", 3, "Coding rules", 0, "", 0},
      {"Naming\n------\n", 2, "Naming", 0, "", 0},
      {"# T\n### A\nx\n### B\n", 3, "### A", 1, "T", 0},
      {"# Only a title\n", 0, "", 1, "Only a title", 0},
      {"", 0, "", 0, "", 0},
  };
  for (const Case& c : cases) {
    const ParseResult r = parse(c.document, "s");
    EXPECT_EQ(r.LinesLeftOut, c.linesLeftOut) << c.document;
    EXPECT_EQ(r.FirstLineLeftOut, c.firstLineLeftOut) << c.document;
    EXPECT_EQ(r.TitleLines, c.titleLines) << c.document;
    EXPECT_EQ(r.FileTitle, c.title) << c.document;
    EXPECT_EQ(r.Sections.size(), c.sections) << c.document;
  }
}

// Windows line ends, on every line or on some, give the sections that bare line feeds give.
TEST(Parse, RunsOfLinesAndSingleLinesAgree) {
  const char* documents[] = {
      "preamble\n<!-- LOCKED -->\n# T\nmore\n## A\nx\n\n### deep\n#tag\ny\n\n\n## B\n",
      "## A\n\n\nx\n# T\n\n\n",                        // a title line, then blank lines only
      "## A\nx\n# T\n\ny\n## B\n<!-- LOCKED -->\n\n",  // a title line between two lines
      "## A\n\n\n",
      "## A\n\n\nlast",
      "## A\nx\n\n## B\n\n## C",
      "# Only a title\ntext\n",
      "## A\n#\n##\n# \n## \n##  \nz",
      "## A\n```\n# c\n## d\n```\n## B\n~~~~\n## e\n",  // a closed fence, an unclosed one
      "---\n# k\n---\n## A\n<!--\n## b\n-->\n<pre>\n## c\n</pre>\n",  // front matter, HTML
  };
  for (const char* text : documents) {
    const std::string unix = text;
    // Every line ended by a carriage return too, and every other line only.
    for (const int every : {1, 2}) {
      std::string windows;
      int lineFeeds = 0;
      for (char c : unix) {
        if (c == '\n' && lineFeeds++ % every == 0) windows += '\r';
        windows += c;
      }
      const ParseResult a = parse(unix, "s");
      const ParseResult b = parse(windows, "s");
      EXPECT_EQ(a.FileTitle, b.FileTitle) << unix;
      EXPECT_EQ(a.TitleLines, b.TitleLines) << unix;
      EXPECT_EQ(a.LinesLeftOut, b.LinesLeftOut) << unix;
      EXPECT_EQ(a.FirstLineLeftOut, b.FirstLineLeftOut) << unix;
      ASSERT_EQ(a.Sections.size(), b.Sections.size()) << unix;
      for (std::size_t i = 0; i < a.Sections.size(); ++i) {
        EXPECT_EQ(a.Sections[i].Heading, b.Sections[i].Heading) << unix;
        EXPECT_EQ(a.Sections[i].Content, b.Sections[i].Content) << unix << " section " << i;
        EXPECT_EQ(a.Sections[i].IsLocked, b.Sections[i].IsLocked) << unix;
      }
    }
  }
}

TEST(Merge, WorkedExample) {
  std::vector<Section> base = {section("Naming", true), section("Errors"), section("Logging")};
  std::vector<Section> override = {
      section("Errors", false, "overrides/t.md", "new errors"),
      section("Reviews", false, "overrides/t.md", "first"),
      section("Naming", false, "overrides/t.md"),
      section("Reviews", true, "overrides/t.md", "second"),
  };
  MergeResult r = merge(std::move(base), std::move(override));
  EXPECT_EQ(headings(r.merged),
            (std::vector<std::string>{"Naming", "Errors", "Logging", "Reviews", "Reviews"}));
  EXPECT_EQ(r.merged[0].SourceFile, "core/t.md");
  EXPECT_EQ(r.merged[1].Content, "new errors");
  EXPECT_EQ(r.merged[1].SourceFile, "overrides/t.md");
  EXPECT_EQ(r.merged[3].Content, "first");
  EXPECT_EQ(r.merged[4].Content, "second");
  EXPECT_TRUE(r.merged[4].IsLocked);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0],
            "LOCKED section \"Naming\" cannot be overridden (source: core/t.md). Base version "
            "retained.");
}

TEST(Merge, EdgeCases) {
  // Empty override: a copy of the base, no warnings even with locks.
  MergeResult r = merge({section("A", true)}, {});
  EXPECT_EQ(headings(r.merged), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(r.warnings.empty());

  // Empty base: every override section in order, duplicates included.
  r = merge({}, {section("X"), section("X"), section("Y")});
  EXPECT_EQ(headings(r.merged), (std::vector<std::string>{"X", "X", "Y"}));

  // Duplicate base headings are judged one by one; case matters; empty headings match.
  r = merge({section("D", true), section("D"), section("Case", true), section("")},
            {section("D", false, "o", "od"), section("case", false, "o"),
             section("", false, "o", "empty")});
  EXPECT_EQ(headings(r.merged), (std::vector<std::string>{"D", "D", "Case", "", "case"}));
  EXPECT_EQ(r.merged[0].SourceFile, "core/t.md");
  EXPECT_EQ(r.merged[1].Content, "od");
  EXPECT_EQ(r.merged[3].Content, "empty");
  EXPECT_EQ(r.warnings.size(), 1u);

  // One override section aimed at a heading the base has twice takes both places.
  r = merge({section("D"), section("E"), section("D")}, {section("D", false, "o", "od")});
  EXPECT_EQ(headings(r.merged), (std::vector<std::string>{"D", "E", "D"}));
  EXPECT_EQ(r.merged[0].Content, "od");
  EXPECT_EQ(r.merged[2].Content, "od");
  EXPECT_EQ(r.merged[2].SourceFile, "o");

  // A locked base section without a matching override stays silently.
  r = merge({section("L", true)}, {section("Other")});
  EXPECT_TRUE(r.warnings.empty());
}

TEST(Merge, WarningQuotesTheHeading) {
  Section s = section("Tab\there \"q\" \xC2\xA0 \xFF", true, "core/x.md");
  EXPECT_EQ(lockWarning(s),
            "LOCKED section \"Tab\\there \\\"q\\\" \\u00a0 \\xff\" cannot be overridden (source: "
            "core/x.md). Base version retained.");
}

}  // namespace
}  // namespace rw
