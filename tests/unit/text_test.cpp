#include "text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace rw::text {
namespace {

using namespace std::string_view_literals;

// A hex escape swallows the hex digits after it, so A and b after one are written \x41 and \x62.

struct DecodeCase {
  std::string_view bytes;
  char32_t codePoint;
  std::size_t length;
  bool valid;
};

TEST(Decode, SequencesFromTheStart) {
  const DecodeCase cases[] = {
      {"A", U'A', 1, true},
      {"\x7F", 0x7F, 1, true},
      {"\xC2\x80", 0x80, 2, true},
      {"\xC2\xA0", 0xA0, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xED\x9F\xBF", 0xD7FF, 3, true},
      {"\xEE\x80\x80", 0xE000, 3, true},
      {"\xEF\xBF\xBD", 0xFFFD, 3, true},
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      // Overlong forms.
      {"\xC0\x80", 0xFFFD, 1, false},
      {"\xC1\xBF", 0xFFFD, 1, false},
      {"\xE0\x80\x80", 0xFFFD, 1, false},
      {"\xE0\x9F\xBF", 0xFFFD, 1, false},
      {"\xF0\x80\x80\x80", 0xFFFD, 1, false},
      {"\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},
      // Encoded surrogates.
      {"\xED\xA0\x80", 0xFFFD, 1, false},
      {"\xED\xBF\xBF", 0xFFFD, 1, false},
      // Above U+10FFFF.
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},
      {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xFF", 0xFFFD, 1, false},
      // Stray continuation bytes.
      {"\x80", 0xFFFD, 1, false},
      {"\xBF\xBF", 0xFFFD, 1, false},
      // Truncated: the end of the input, or a byte that is not a continuation byte.
      {"\xC2", 0xFFFD, 1, false},
      {"\xC2\x41", 0xFFFD, 1, false},
      {"\xE2\x82", 0xFFFD, 1, false},
      {"\xE2\x82\x41", 0xFFFD, 1, false},
      {"\xE2\x41\xAC", 0xFFFD, 1, false},
      {"\xF0\x9F\x98", 0xFFFD, 1, false},
      {"\xF0\x9F\x98\x41", 0xFFFD, 1, false},
      // The end of the view counts even when more bytes follow in memory.
      {std::string_view("\xE2\x82\xAC", 2), 0xFFFD, 1, false},
      {std::string_view("\xF0\x9F\x98\x80", 3), 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.bytes));
    const Decoded d = decode(c.bytes, 0);
    EXPECT_EQ(d.codePoint, c.codePoint);
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(d.valid, c.valid);
  }
}

TEST(Decode, WalksMixedInputOneInvalidByteAtATime) {
  const std::string_view s = "a\xE2\x82\x62\xC3\xA9\xED\xA0\x80\xF0\x9F\x98\x80"sv;
  std::vector<char32_t> got;
  for (std::size_t pos = 0; pos < s.size();) {
    const Decoded d = decode(s, pos);
    got.push_back(d.valid ? d.codePoint : U'?');
    pos += d.length;
  }
  const std::vector<char32_t> want = {U'a', U'?', U'?', U'b', 0xE9, U'?', U'?', U'?', 0x1F600};
  EXPECT_EQ(got, want);
}

TEST(AppendUtf8, Encodings) {
  const std::pair<char32_t, std::string_view> cases[] = {
      {0x00, "\0"sv},
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& [cp, bytes] : cases) {
    std::string out = "x";
    appendUtf8(out, cp);
    EXPECT_EQ(out, std::string("x") + std::string(bytes)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(AppendUtf8, RoundTripsEveryScalarValueThroughDecode) {
  std::string buf;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    buf.clear();
    appendUtf8(buf, cp);
    const Decoded d = decode(buf, 0);
    if (!d.valid || d.codePoint != cp || d.length != buf.size()) {
      ADD_FAILURE() << "round trip fails for U+" << std::hex << static_cast<unsigned>(cp);
      return;
    }
  }
}

TEST(IsWhiteSpace, ExactlyTheWhiteSpaceProperty) {
  const std::vector<char32_t> want = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                      0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                      0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                      0x2029, 0x202F, 0x205F, 0x3000};
  std::vector<char32_t> got;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (isWhiteSpace(cp)) got.push_back(cp);
  }
  EXPECT_EQ(got, want);
}

TEST(Trim, Table) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {"  a  b  ", "a  b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xC2\xA0x\xC2\xA0", "x"},                                  // no-break space
      {"\xE3\x80\x80x\xE3\x80\x80", "x"},                          // ideographic space
      {"\xC2\x85x\xE2\x80\xA8\xE2\x80\xA9", "x"},                  // NEL, LS, PS
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero width space stays
      {"\xC2\xA0 \xE3\x80\x80\t\xE2\x80\x8A\xE1\x9A\x80", ""},     // all white space
      {" \xFF x \xFF ", "\xFF x \xFF"},                            // invalid bytes stay
      {" \x80", "\x80"},                                           // stray continuation
      {"\xA0 x \xA0", "\xA0 x \xA0"},                              // half a no-break space
      {"x\xE2\x80\x80\x80", "x\xE2\x80\x80\x80"},                  // U+2000 then stray byte
      {"x \xE3\x80", "x \xE3\x80"},                                // truncated U+3000
      {"\xE3\x80 x", "\xE3\x80 x"},                                // truncated U+3000
      {" \xED\xA0\x80 ", "\xED\xA0\x80"},                          // encoded surrogate
      {" \xF0\x9F\x98\x80\xC2\xA0", "\xF0\x9F\x98\x80"},           // four-byte last character
      {"\xC3\xA0 ", "\xC3\xA0"},                                   // a-grave ends in A0
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(quote(trim(in)), quote(want)) << "input " << quote(in);
  }
}

TEST(Trim, ReturnsAViewIntoTheInput) {
  const std::string s = " \xC2\xA0word\t";
  const std::string_view t = trim(s);
  EXPECT_EQ(t, "word");
  EXPECT_EQ(t.data(), s.data() + 3);
}

TEST(IsPrintable, SpotChecksPerCategory) {
  const std::pair<char32_t, bool> cases[] = {
      // Letters: Lu, Ll, Lt, Lm, Lo, and the ends of ideograph ranges.
      {U'A', true},
      {0xE9, true},
      {0x1C5, true},
      {0x2B0, true},
      {0x5D0, true},
      {0x4E00, true},
      {0x9FFF, true},
      {0xAC00, true},
      {0xD7A3, true},
      {0x20000, true},
      {0x323AF, true},
      {0x323B0, false},
      // Marks: Mn, Mc, Me; the last range of the table.
      {0x301, true},
      {0x903, true},
      {0x20DD, true},
      {0xE01EF, true},
      {0xE01F0, false},
      // Numbers: Nd, Nl, No.
      {U'0', true},
      {0x2160, true},
      {0xBD, true},
      // Punctuation and symbols.
      {U'!', true},
      {U'~', true},
      {0x2014, true},
      {0xAB, true},
      {U'+', true},
      {U'$', true},
      {U'^', true},
      {0xA9, true},
      {0x1F600, true},
      {0xFFFD, true},
      // Space separators: only the ASCII space.
      {0x20, true},
      {0xA0, false},
      {0x1680, false},
      {0x2000, false},
      {0x3000, false},
      // Line and paragraph separators.
      {0x2028, false},
      {0x2029, false},
      // Controls.
      {0x00, false},
      {0x1F, false},
      {0x7F, false},
      {0x80, false},
      {0x85, false},
      {0x9F, false},
      // Format characters.
      {0xAD, false},
      {0x200B, false},
      {0xFEFF, false},
      {0xE0001, false},
      // Surrogates and private use.
      {0xD800, false},
      {0xDFFF, false},
      {0xE000, false},
      {0xF8FF, false},
      {0xF0000, false},
      {0x10FFFD, false},
      // Unassigned and out of range.
      {0x378, false},
      {0xFFFF, false},
      {0x2FFFF, false},
      {0x10FFFF, false},
      {0x110000, false},
  };
  for (const auto& [cp, want] : cases) {
    EXPECT_EQ(isPrintable(cp), want) << "U+" << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(Quote, Table) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"Naming", R"("Naming")"},
      {"say \"hi\" \\ ok", R"("say \"hi\" \\ ok")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\0\x01\x1B\x1F\x7F"sv, R"("\x00\x01\x1b\x1f\x7f")"},
      {"\xC2\x80\xC2\x85", R"("\u0080\u0085")"},  // C1 controls
      {"a\xC2\xA0\x62", R"("a\u00a0b")"},         // no-break space
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},       // U+FFFD from valid bytes
      {"\xFF", R"("\xff")"},
      {"\xE2\x80\x8B", R"("\u200b")"},  // zero width space
      {"\xEF\xBB\xBF", R"("\ufeff")"},  // byte order mark
      {"\xEE\x80\x80", R"("\ue000")"},  // private use
      {"\xE2\x80\xA8", R"("\u2028")"},  // line separator
      {"\xCD\xB8", R"("\u0378")"},      // unassigned
      {"\xF4\x8F\xBF\xBF", R"("\U0010ffff")"},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},  // language tag
      {"Caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80",
       "\"Caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
      {"\xC0\xAF", R"("\xc0\xaf")"},          // overlong slash
      {"\xE2\x82\x41", R"("\xe2\x82A")"},     // truncated sequence
      {"Tab\there \"x\"\xFF\xC2\xA0\xC3\xA9nd\\", R"("Tab\there \"x\"\xff\u00a0)"
                                                  "\xC3\xA9"
                                                  R"(nd\\")"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(quote(in), want);
  }
}

// A quoted line of a note: at most kQuotedCodePoints code points, counted as decode walks
// them, with an ellipsis after the quote when some are left out.
TEST(QuoteCut, CutsAtCodePointsNotBytes) {
  const std::string ellipsis = "\xE2\x80\xA6";
  std::string accents;
  for (std::size_t i = 0; i < kQuotedCodePoints; ++i)
    accents += "\xC3\xA9";
  const std::string x(kQuotedCodePoints, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {x, "\"" + x + "\""},                                      // exactly the limit: whole
      {x + "y", "\"" + x + "\"" + ellipsis},                     // one more
      {accents + "\xC3\xA9", "\"" + accents + "\"" + ellipsis},  // never inside a character
      {std::string(kQuotedCodePoints - 1, 'x') + "\xFF\xFF",
       "\"" + x.substr(1) + "\\xff\"" + ellipsis},
      {std::string(10'000'000, '\x1B'), quote(std::string(kQuotedCodePoints, '\x1B')) + ellipsis},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(quoteCut(in), want) << in.size();
  }
  EXPECT_EQ(firstCodePoints("a\xC3\xA9"
                            "b",
                            2),
            "a\xC3\xA9");
}

// The committed table is checked against a fresh run of its generator. Both come from the
// build host (python3 and unicode-data are in scripts/packages.txt), so a missing one fails.
// The check is about a source file, the same for every target: the Windows build, whose
// tests run under Wine without the host's python3, leaves it to the native build.
#ifndef _WIN32
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PrintableTable, MatchesFreshGeneration) {
  namespace fs = std::filesystem;
  const fs::path data = "/usr/share/unicode/UnicodeData.txt";
  ASSERT_TRUE(fs::exists(data)) << data << " not found (Debian package unicode-data)";
  ASSERT_EQ(std::system("python3 --version > /dev/null 2>&1"), 0) << "python3 not found";

  const fs::path source = RULEWRIGHT_SOURCE_DIR;
  const fs::path out = fs::path(testing::TempDir()) /
                       ("unicode_printable_" + std::to_string(std::random_device{}()) + ".inc");
  const std::string command = "python3 '" + (source / "tools" / "gen_unicode_table.py").string() +
                              "' --input '" + data.string() + "' --output '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string fresh = readFile(out);
  fs::remove(out);

  EXPECT_FALSE(fresh.empty());
  EXPECT_TRUE(fresh == readFile(source / "generator" / "unicode_printable.inc"))
      << "generator/unicode_printable.inc is stale; run python3 tools/gen_unicode_table.py";
}
#endif

TEST(Lines, AFinalLineFeedEndsTheLastLine) {
  using L = std::vector<std::string_view>;
  EXPECT_EQ(lines(""), L{});
  EXPECT_EQ(lines("\n"), L{""});
  EXPECT_EQ(lines("a"), L{"a"});
  EXPECT_EQ(lines("a\n"), L{"a"});
  EXPECT_EQ(lines("a\n\nb"), (L{"a", "", "b"}));
  EXPECT_EQ(lines("a\r\nb\n\n"), (L{"a\r", "b", ""}));  // a carriage return stays
}

}  // namespace
}  // namespace rw::text
