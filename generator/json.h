// A reader of JSON in two dialects (strict RFC 8259 JSON, and JSON with comments), a
// reader of JSON with comments that also tells where each part is written, a value tree,
// and the writer for the settings file.
// Nothing here recurses in proportion to the depth of the input: reading, writing and
// destroying deep trees all use explicit work lists.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rw::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

struct Member;

class Value {
 public:
  Value() = default;
  ~Value();
  Value(Value&& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  static Value string(std::string s);
  static Value array();
  static Value object();

  Kind kind = Kind::Null;
  bool boolValue = false;
  double numberValue = 0;
  std::string stringValue;   // decoded, valid UTF-8
  std::vector<Value> items;  // Array
  // Object members in the order of each key's first occurrence; a repeated key keeps
  // its last value.
  std::vector<Member> members;
  std::size_t offset = 0;  // byte offset of the value's first character in the text read

  // Object only: the member value with exactly this key, or nullptr.
  const Value* find(std::string_view key) const;
  // Object only: sets or replaces the member with this key.
  void set(std::string key, Value value);
};

struct Member {
  std::string key;
  Value value;
};

// What a reader takes.
enum class Dialect {
  // RFC 8259 JSON and nothing else: no comments, no comma after the last member or
  // element, no byte-order mark.
  Strict,
  // JSON with comments, as the editor reads its settings files: strict JSON, and also line
  // comments ("//" up to the end of the line), block comments ("/*" up to "*/"), a comma
  // after the last member or element, and a byte-order mark at the start. Nothing else: no
  // single quotes, no unquoted keys.
  WithComments,
};

// Reads one text of the dialect. On failure returns nothing and sets `error` to
// "line L, column C: <what>", the position being 1-based (columns count characters).
std::optional<Value> read(std::string_view text, Dialect dialect, std::string& error);

inline constexpr std::size_t kMaxDepth = 10000;

// A range of bytes of a text: from `begin` up to, not including, `end`.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

inline constexpr std::size_t kNoComma = static_cast<std::size_t>(-1);

// A member of the top-level object as it is written in the text.
struct SpannedMember {
  std::string key;  // decoded
  Span keySpan;     // the key with its quotes
  Span valueSpan;
  std::size_t comma = kNoComma;  // the comma after the value, if any
};

// A text of JSON with comments, with the places of its parts.
struct CommentedText {
  Value value;     // the tree, as read() gives it
  Span valueSpan;  // the top-level value
  // The members of a top-level object in the order of the text, a repeated key each time.
  std::vector<SpannedMember> members;
  std::vector<Span> comments;  // every comment with its delimiters, in the order of the text
};

// Reads one text of JSON with comments (Dialect::WithComments) as read() does, and tells
// where its parts are written.
std::optional<CommentedText> readCommented(std::string_view text, std::string& error);

// "line L, column C" for a byte offset of `text` (columns count characters).
std::string position(std::string_view text, std::size_t offset);

// Writes a value in the settings file's form: two-space indentation, one member or
// element per line, object keys sorted by their bytes, "{}" and "[]" when empty,
// HTML-safe string escapes, shortest round-trip numbers. No final line feed.
std::string write(const Value& value);

// Shortest text that reads back as the same double (4 -> "4", 1e21 -> "1e+21").
std::string formatNumber(double d);

// Appends the double-quoted, escaped form of `s` to `out`; a byte that is not UTF-8 is
// written as U+FFFD, so the result is always valid UTF-8.
void appendQuoted(std::string& out, std::string_view s);

// The name of a value's kind with its article, for messages: "a string", "an array".
const char* kindName(Kind kind);

}  // namespace rw::json
