/*
 * Tests the JSON reader in both dialects, the reader that also records where each part is written,
 * and the writer. Many tests run a table of small texts and compare the decoded value, or the
 * exact error message with its line and column. `parseOk` and `errorOf` wrap strict reading, and
 * trees are compared with `jsonEqual` or as written text. The depth tests belong together: nesting
 * is accepted up to `kMaxDepth` levels, and a tree that deep must then survive every operation on
 * a small stack.
 */
#include "json.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "json_equal.h"

namespace rw::json {
namespace {

using test_support::jsonEqual;

// A refused text is reported but does not stop the caller, which gets an empty optional; callers
// therefore assert on the result before they dereference it.
std::optional<Value> parseOk(std::string_view text) {
  std::string error;
  std::optional<Value> v = read(text, Dialect::Strict, error);
  EXPECT_TRUE(v.has_value()) << text << " -> " << error;
  return v;
}

// Acceptance is itself a test failure, so a call whose result is ignored, as in `Numbers`, still
// checks that the text is refused.
std::string errorOf(std::string_view text) {
  std::string error;
  EXPECT_FALSE(read(text, Dialect::Strict, error).has_value()) << text;
  return error;
}

// Binary mode keeps the bytes as stored, which matters for corpus files in UTF-16 or with invalid
// UTF-8. A file that cannot be opened reads as empty.
std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(JsonReader, ConformanceCorpus) {
  // The files travel with the repository (tests/data/json-conformance): missing ones fail.
  const std::filesystem::path dir = RULEWRIGHT_CONFORMANCE_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "no conformance files at " << dir;
  // Implementation-defined cases, decided by the reader's rules.
  const std::map<std::string, bool> decided = {
      {"i_number_double_huge_neg_exp.json", true},  // underflow reads as 0
      {"i_number_huge_exp.json", false},            // overflow
      {"i_number_neg_int_huge_exp.json", false},
      {"i_number_pos_double_huge_exp.json", false},
      {"i_number_real_neg_overflow.json", false},
      {"i_number_real_pos_overflow.json", false},
      {"i_number_real_underflow.json", true},
      {"i_number_too_big_neg_int.json", true},  // huge integers round
      {"i_number_too_big_pos_int.json", true},
      {"i_number_very_big_negative_int.json", true},
      {"i_structure_500_nested_arrays.json", true},
      {"i_structure_UTF-8_BOM_empty_object.json", false},
      {"i_string_utf16LE_no_BOM.json", false},  // NUL bytes
      {"i_string_utf16BE_no_BOM.json", false},
      {"i_string_UTF-16LE_with_BOM.json", false},
  };
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string text = readBytes(entry.path());
    std::string error;
    const bool accepted = read(text, Dialect::Strict, error).has_value();
    // The first letter of the file name gives the verdict: y must be accepted and n refused. For
    // the rest the table above decides, and a name it does not list must be accepted.
    if (name[0] == 'y') {
      EXPECT_TRUE(accepted) << name << ": " << error;
    } else if (name[0] == 'n') {
      EXPECT_FALSE(accepted) << name;
    } else if (auto it = decided.find(name); it != decided.end()) {
      EXPECT_EQ(accepted, it->second) << name << ": " << error;
    } else {
      // Invalid UTF-8 and lone surrogates are accepted, with U+FFFD in their place.
      EXPECT_TRUE(accepted) << name << ": " << error;
    }
    ++checked;
  }
  // Without this, a nearly empty directory would pass, as the loop would have next to nothing to
  // check.
  EXPECT_GT(checked, 300);
}

TEST(JsonReader, StringDecoding) {
  struct Case {
    const char* json;
    const char* decoded;
  };
  // An escaped surrogate becomes U+FFFD (EF BF BD) unless a high one is followed directly by a low
  // one, so the reversed pair gives two. After a lone high surrogate the next escape is still read
  // in its own right, as the 'A' shows. Ill-formed UTF-8 gives one U+FFFD per byte: the truncated
  // E2 82 gives two, the encoded surrogate ED A0 80 three.
  const Case cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d")", "\xEF\xBF\xBD"},
      {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},
      {R"("\ud83d\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {"\"\xFF\"", "\xEF\xBF\xBD"},
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: one per byte
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // truncated
      {"\"\xF0\x9F\x98\x80 ok\"", "\xF0\x9F\x98\x80 ok"},
  };
  for (const Case& c : cases) {
    auto v = parseOk(c.json);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->kind, Kind::String);
    EXPECT_EQ(v->stringValue, c.decoded) << c.json;
  }
}

TEST(JsonReader, Numbers) {
  struct Case {
    const char* json;
    double value;
  };
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, so large
  // integers have to be read as doubles. Too small a magnitude becomes zero with its sign kept,
  // whereas too large a one is an error.
  const Case cases[] = {
      {"0", 0},
      {"-0", -0.0},
      {"4.0", 4},
      {"1E3", 1000},
      {"1e-7", 1e-7},
      {"18446744073709551616", 18446744073709551616.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"0.0000000000000000000000000000000000001e-400", 0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324},
  };
  for (const Case& c : cases) {
    auto v = parseOk(c.json);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->numberValue, c.value) << c.json;
    // Needed because -0.0 == 0.0 holds, so the comparison above cannot see a lost sign.
    EXPECT_EQ(std::signbit(v->numberValue), std::signbit(c.value)) << c.json;
  }
  // The range is judged on the value, not on the exponent as written: 10000000000e299 is 1e309,
  // above the largest double of about 1.8e308, though its exponent alone would fit.
  for (const char* bad : {"1e400", "-1e400", "1.8e308", "10000000000e299", "01", "1.", ".5", "+1",
                          "1e", "-", "0x10", "Infinity", "NaN", "1.5e+"}) {
    errorOf(bad);
  }
  EXPECT_EQ(errorOf("[1e400]"), "line 1, column 2: number out of range");
}

TEST(JsonReader, ErrorsSayWhereAndWhat) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Columns count from 1 and in characters, not bytes: in the row with two é, the second is
  // character 7 but byte 8. An unterminated string is reported at its opening quote and an unknown
  // escape at its backslash, but a bad hexadecimal digit at the digit itself.
  const Case cases[] = {
      {"", "line 1, column 1: empty input"},
      {" \n ", "line 2, column 2: no value, only white space"},
      {"[tru]", "line 1, column 5: invalid character ']' in literal true"},
      {"[1 2]", "line 1, column 4: expected ',' or ']', found '2'"},
      {"{\"a\" 1}", "line 1, column 6: expected ':' after object key, found '1'"},
      {"{1: 2}", "line 1, column 2: expected a string as object key, found '1'"},
      {"\"abc", "line 1, column 1: unterminated string"},
      {"\"a\nb\"", "line 1, column 3: control character U+000A must be escaped in a string"},
      {"\"\\x\"", "line 1, column 2: invalid escape 'x' in string"},
      {"\"\\u12G4\"", "line 1, column 6: invalid hexadecimal digit 'G' in \\u escape"},
      {"{} x", "line 1, column 4: expected end of input after the value, found 'x'"},
      {"[\"\xC3\xA9\", \xC3\xA9]", "line 1, column 7: expected a value, found U+00E9"},
      {"[", "line 1, column 2: unexpected end of input"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errorOf(c.json), c.error);

  // A NUL byte anywhere is an error, also where a C string would end.
  EXPECT_EQ(errorOf(std::string_view("{}\0", 3)), "line 1, column 3: NUL byte is not allowed");
  EXPECT_EQ(errorOf(std::string_view("\"a\0\"", 4)), "line 1, column 3: NUL byte is not allowed");
}

// Every place where the dialects part: strict reading fails with its own message, JSON
// with comments reads the text as the strict reader reads `plain`, or fails where both do.
TEST(JsonReader, Dialects) {
  struct Case {
    const char* text;
    const char* strictError;
    const char* plain;  // nullptr: JSON with comments fails too, with `commentedError`
    const char* commentedError;
  };
  // A trailing comma is reported at the comma, not at the bracket after it: column 6 in `[1, 2,]`.
  // A lone slash starts no comment and a second comma in a row is not a trailing one, so both
  // dialects give the same message for these.
  const Case cases[] = {
      {"{\n  // note\n}", "line 2, column 3: comments are not allowed", "{}", nullptr},
      {"[1 /* one */, 2]", "line 1, column 4: comments are not allowed", "[1, 2]", nullptr},
      {"{} // end", "line 1, column 4: comments are not allowed", "{}", nullptr},
      {"// only a comment\n", "line 1, column 1: comments are not allowed", nullptr,
       "line 2, column 1: no value, only white space"},
      {"{\n  /* open\n}", "line 2, column 3: comments are not allowed", nullptr,
       "line 2, column 3: unterminated comment"},
      {"\xEF\xBB\xBF{}", "line 1, column 1: byte-order mark is not allowed", "{}", nullptr},
      {"[1, 2,]", "line 1, column 6: trailing comma is not allowed", "[1, 2]", nullptr},
      {"{\"a\": 1,\n}", "line 1, column 8: trailing comma is not allowed", "{\"a\": 1}", nullptr},
      {"{} /", "line 1, column 4: expected end of input after the value, found '/'", nullptr,
       "line 1, column 4: expected end of input after the value, found '/'"},
      {"[1,,]", "line 1, column 4: expected a value, found ','", nullptr,
       "line 1, column 4: expected a value, found ','"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf(c.text), c.strictError) << c.text;
    std::string error;
    std::optional<Value> commented = read(c.text, Dialect::WithComments, error);
    std::string placesError;
    // The reader that records places must agree with `read` on every row, both in the tree and in
    // the error.
    std::optional<CommentedText> withPlaces = readCommented(c.text, placesError);
    if (c.plain) {
      ASSERT_TRUE(commented) << c.text << " -> " << error;
      ASSERT_TRUE(withPlaces) << c.text << " -> " << placesError;
      std::optional<Value> plain = parseOk(c.plain);
      ASSERT_TRUE(plain);
      EXPECT_TRUE(jsonEqual(*commented, *plain)) << c.text;
      EXPECT_TRUE(jsonEqual(withPlaces->value, *plain)) << c.text;
    } else {
      EXPECT_FALSE(commented) << c.text;
      EXPECT_EQ(error, c.commentedError) << c.text;
      EXPECT_FALSE(withPlaces) << c.text;
      EXPECT_EQ(placesError, c.commentedError) << c.text;
    }
  }
}

// The earlier value is dropped whole: the key takes up one member, and its number gives way to the
// object.
TEST(JsonReader, RepeatedKeyKeepsItsLastValue) {
  auto v = parseOk(R"({"a": 1, "b": 2, "a": {"x": [3]}})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members.size(), 2u);
  EXPECT_EQ(v->members[0].key, "a");
  EXPECT_EQ(v->members[0].value.kind, Kind::Object);

  // Large objects use an index; the rule is the same.
  std::string big = "{";
  // Keys repeat every 40 numbers: k0 is given 0, 40 and 80, and k39 is given 39 and 79, so the
  // values left are 80 and 79.
  for (int i = 0; i < 100; ++i)
    big += "\"k" + std::to_string(i % 40) + "\": " + std::to_string(i) + ",";
  // Overwrites the comma left by the last round, which strict reading would refuse.
  big.back() = '}';
  v = parseOk(big);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->members.size(), 40u);
  EXPECT_EQ(v->find("k0")->numberValue, 80);
  EXPECT_EQ(v->find("k39")->numberValue, 79);
}

TEST(JsonReader, Depth) {
  std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(parseOk(ok));
  std::string deeper = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  EXPECT_EQ(errorOf(deeper), "line 1, column 10001: nesting is deeper than 10000 levels");
  // A million brackets fail at the same column as 10001, so the limit stops the reader before it
  // goes deeper.
  EXPECT_EQ(errorOf(std::string(1'000'000, '[')),
            "line 1, column 10001: nesting is deeper than 10000 levels");
  std::string objects;
  for (std::size_t i = 0; i <= kMaxDepth; ++i)
    objects += "{\"a\":";
  EXPECT_FALSE(errorOf(objects).empty());
}

// Spans are byte offsets into the text, with `end` one past the last byte.
std::string_view spanned(std::string_view text, Span span) {
  return text.substr(span.begin, span.end - span.begin);
}

TEST(JsonCommented, TellsWhereEachPartIsWritten) {
  const std::string text =
      "\xEF\xBB\xBF// Editor\n"
      "{\n"
      "  /* one */ \"a\" /* two */ : [1, /* three */ 2,], // four\n"
      "  \"url\": \"http://x/*y*/\",\n"
      "  \"a\": {\"b\": \"c\",} ,\n"
      "  \"\\u0062\": null\n"
      "}\n"
      "// after";
  std::string error;
  std::optional<CommentedText> doc = readCommented(text, error);
  ASSERT_TRUE(doc) << error;
  EXPECT_EQ(spanned(text, doc->valueSpan).front(), '{');
  EXPECT_EQ(doc->valueSpan.end, text.size() - std::string_view("\n// after").size());

  struct Expected {
    const char* key;
    const char* keyText;
    const char* valueText;
    bool comma;
  };
  // Members are listed as written, so the repeated "a" appears twice here although the tree keeps
  // one. `key` is the decoded name and `keySpan` covers the raw text with its quotes, which differ
  // for the last member. A comma inside a value belongs to that value's span; only the one behind
  // the member itself is recorded.
  const Expected members[] = {{"a", "\"a\"", "[1, /* three */ 2,]", true},
                              {"url", "\"url\"", "\"http://x/*y*/\"", true},
                              {"a", "\"a\"", "{\"b\": \"c\",}", true},
                              {"b", "\"\\u0062\"", "null", false}};
  ASSERT_EQ(doc->members.size(), std::size(members));
  for (std::size_t i = 0; i < std::size(members); ++i) {
    const SpannedMember& m = doc->members[i];
    EXPECT_EQ(m.key, members[i].key);
    EXPECT_EQ(spanned(text, m.keySpan), members[i].keyText);
    EXPECT_EQ(spanned(text, m.valueSpan), members[i].valueText);
    EXPECT_EQ(m.comma != kNoComma, members[i].comma);
    if (m.comma != kNoComma) {
      EXPECT_EQ(text[m.comma], ',');
    }
  }
  std::vector<std::string_view> comments;
  for (const Span& comment : doc->comments)
    comments.push_back(spanned(text, comment));
  EXPECT_EQ(comments, (std::vector<std::string_view>{"// Editor", "/* one */", "/* two */",
                                                     "/* three */", "// four", "// after"}));

  // The tree is the strict reader's for the same text without comments and extra commas.
  std::optional<Value> strict =
      parseOk("{\"a\": [1, 2], \"url\": \"http://x/*y*/\", \"a\": {\"b\": \"c\"}, \"b\": null}");
  ASSERT_TRUE(strict);
  EXPECT_TRUE(jsonEqual(doc->value, *strict));

  // Strict JSON reads the same, with nothing more to tell.
  doc = readCommented(" [1, {\"k\": \"//\"}] ", error);
  ASSERT_TRUE(doc) << error;
  // Only the root object's members are listed; here the root is an array, so the object inside it
  // adds none.
  EXPECT_TRUE(doc->members.empty());
  EXPECT_TRUE(doc->comments.empty());
  EXPECT_EQ(write(doc->value), "[\n  1,\n  {\n    \"k\": \"//\"\n  }\n]");
}

TEST(JsonCommented, AcceptsWhatTheEditorAcceptsAndNoMore) {
  // In the last text a backslash stands between star and slash, so that pair does not close the
  // comment.
  for (const char* good : {"{}", "// c\n{}", "{} // c", "/**/{/**/}/**/", "/***/[]", "{\"a\": 1,}",
                           "[1, [2,],]", "{\"a\"//c\n:1}", "{\"a\": \"/* x */ // y\"}", "// c\r\n1",
                           "\xEF\xBB\xBF{}", "{\"a\": /* *\\/ */ 1}"}) {
    std::string error;
    EXPECT_TRUE(readCommented(good, error)) << good << " -> " << error;
  }
  struct Case {
    const char* text;
    const char* error;
  };
  // A comment may stand between tokens, but neither inside a literal nor in place of a comma: 1
  // and 2 with only a comment between them fail at the 2. A byte-order mark is accepted only at
  // the very start, and a comma may trail only after an element or member.
  const Case bad[] = {
      {"{\n  /* open\n}", "line 2, column 3: unterminated comment"},
      {"{} /", "line 1, column 4: expected end of input after the value, found '/'"},
      {"{\"a\": 1,,}", "line 1, column 9: expected a string as object key, found ','"},
      {"{,}", "line 1, column 2: expected a string as object key, found ','"},
      {"[,]", "line 1, column 2: expected a value, found ','"},
      {"{'a': 1}", "line 1, column 2: expected a string as object key, found '''"},
      {"{a: 1}", "line 1, column 2: expected a string as object key, found 'a'"},
      {"[tr/**/ue]", "line 1, column 4: invalid character '/' in literal true"},
      {"[1/**/2]", "line 1, column 7: expected ',' or ']', found '2'"},
      {"// c\n{\"a\": 1e400}", "line 2, column 7: number out of range"},
      {"{\"a\": \"\\q\"}", "line 1, column 8: invalid escape 'q' in string"},
      {"{} \xEF\xBB\xBF", "line 1, column 4: expected end of input after the value, found U+FEFF"},
      {"// only a comment\n", "line 2, column 1: no value, only white space"},
  };
  for (const Case& c : bad) {
    std::string error;
    EXPECT_FALSE(readCommented(c.text, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(JsonCommented, Depth) {
  std::string ok;
  for (std::size_t i = 0; i < kMaxDepth; ++i)
    ok += "[/**/";
  ok += "1";
  for (std::size_t i = 0; i < kMaxDepth; ++i)
    ok += ",]";
  std::string error;
  EXPECT_TRUE(readCommented(ok, error)) << error;
  EXPECT_FALSE(readCommented("[" + ok + "]", error));
  // Each level opens with five characters and the added bracket takes column 1, so the 10000th
  // inner bracket, which is level 10001, stands at column 2 + 9999 * 5 = 49997.
  EXPECT_EQ(error, "line 1, column 49997: nesting is deeper than 10000 levels");
}

// Runs `body` on a thread with a 1 MB stack.
void onSmallStack(void (*body)()) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* f) -> void* {
                  // The function travels through the thread's void* argument, so `body` has to be
                  // a plain function or a lambda without captures.
                  reinterpret_cast<void (*)()>(f)();
                  return nullptr;
                },
                reinterpret_cast<void*>(body)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(JsonValue, DeepTreesOnASmallStack) {
  // 1048576 bytes for 10000 levels leave about 104 bytes a level, so recursion in reading,
  // writing, comparing or freeing would be likely to run out of stack.
  onSmallStack([] {
    std::string text;
    // Even levels are arrays and odd ones objects, so both kinds of nesting are covered; the
    // closing loop below walks the levels backwards to match.
    for (std::size_t i = 0; i < kMaxDepth; ++i)
      text += i % 2 ? "{\"k\":" : "[";
    text += "null";
    for (std::size_t i = kMaxDepth; i-- > 0;)
      text += i % 2 ? "}" : "]";
    std::string error;
    std::optional<Value> v = read(text, Dialect::Strict, error);
    ASSERT_TRUE(v) << error;
    std::string written = write(*v);
    std::optional<Value> again = read(written, Dialect::Strict, error);
    ASSERT_TRUE(again) << error;
    EXPECT_TRUE(jsonEqual(*v, *again));
    Value moved = std::move(*v);
    moved = Value();  // frees the tree
  });
}

TEST(JsonWriter, NumberForms) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain digits are used from 1e-6 up to just below 1e21, and an exponent outside that. Only as
  // many digits are kept as the double needs, with zeros filled in, hence 123456789012345680000.
  // 9007199254740993 is 2^53 + 1, which no double holds, so the literal itself is already
  // 9007199254740992.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {4, "4"},
      {1000, "1000"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {0.00000015, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(formatNumber(c.value), c.text) << c.text;
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    const char* raw;
    const char* written;
  };
  // U+2028 and U+2029 are escaped, but U+2026, which shares their first two bytes E2 80, is not,
  // so the third byte decides. DEL (7F) and other text outside ASCII pass through as they are.
  const Case cases[] = {
      {"plain/slash", "\"plain/slash\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"<a>&", "\"\\u003ca\\u003e\\u0026\""},
      {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA6", "\"\\u2028\\u2029\xE2\x80\xA6\""},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    std::string out;
    appendQuoted(out, c.raw);
    EXPECT_EQ(out, c.written);
  }
}

TEST(JsonWriter, LayoutAndRoundTrip) {
  const std::string text =
      R"({"b": [1, {"y": null, "x": [], "B": {}}], "a": "s", "é": true, "A": [[]]})";
  auto v = parseOk(text);
  ASSERT_TRUE(v);
  const std::string written = write(*v);
  // Keys are sorted by bytes at each depth: "A" before "a", and "é", whose first byte is C3, last.
  // Empty containers stay on one line, and no newline follows the closing brace.
  EXPECT_EQ(written,
            "{\n"
            "  \"A\": [\n"
            "    []\n"
            "  ],\n"
            "  \"a\": \"s\",\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"B\": {},\n"
            "      \"x\": [],\n"
            "      \"y\": null\n"
            "    }\n"
            "  ],\n"
            "  \"\xC3\xA9\": true\n"
            "}");
  auto again = parseOk(written);
  ASSERT_TRUE(again);
  EXPECT_TRUE(jsonEqual(*v, *again));
  EXPECT_EQ(write(*again), written);
  EXPECT_EQ(write(Value::string("x")), "\"x\"");
  EXPECT_EQ(write(Value::array()), "[]");
}

}  // namespace
}  // namespace rw::json
