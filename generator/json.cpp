/*
 * Reads JSON text into a tree of Value objects and writes such a tree back as indented text with
 * sorted keys. Reader makes one pass with a single cursor and keeps open containers on its own
 * stack, as the writer and the Value destructor do, so nesting depth does not use up the call
 * stack. A failed step stores an offset and a message, and run turns them into a line and column
 * at the end. In the commented dialect the reader can also record where comments and top-level
 * members stand in the text.
 */
#include "json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <unordered_map>

#include "text.h"

namespace rw::json {

// ---------------------------------------------------------------------------
// Value

Value::~Value() {
  // Scalars and emptied containers stop here. The loop below relies on it: each value it drops has
  // already given its children away, so that value's own destructor does no further work.
  if (items.empty() && members.empty()) return;
  // Children are moved onto a work list and destroyed one level at a time, so that
  // destroying a deep tree never recurses.
  std::vector<Value> pending;
  for (Value& item : items)
    pending.push_back(std::move(item));
  for (Member& member : members)
    pending.push_back(std::move(member.value));
  items.clear();
  members.clear();
  while (!pending.empty()) {
    // Taken off the list before its children are added, because push_back may reallocate `pending`
    // and would invalidate a reference to its last element.
    Value value = std::move(pending.back());
    pending.pop_back();
    for (Value& item : value.items)
      pending.push_back(std::move(item));
    for (Member& member : value.members)
      pending.push_back(std::move(member.value));
    value.items.clear();
    value.members.clear();
  }
}

Value::Value(Value&& other) noexcept
    : kind(other.kind),
      boolValue(other.boolValue),
      numberValue(other.numberValue),
      stringValue(std::move(other.stringValue)),
      items(std::move(other.items)),
      members(std::move(other.members)),
      offset(other.offset) {
  // The source has lost its items and members, so it becomes null rather than a container or
  // string whose content is gone.
  other.kind = Kind::Null;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // Keeping the old content alive until the return also lets `other` be a descendant of this
    // value, as in v = std::move(v.items[0]): moving the vector leaves its elements where they
    // are.
    Value old(std::move(*this));  // destroyed iteratively at the end of this scope
    kind = other.kind;
    boolValue = other.boolValue;
    numberValue = other.numberValue;
    stringValue = std::move(other.stringValue);
    items = std::move(other.items);
    members = std::move(other.members);
    offset = other.offset;
    other.kind = Kind::Null;
  }
  return *this;
}

Value Value::string(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.stringValue = std::move(s);
  return v;
}

Value Value::array() {
  Value v;
  v.kind = Kind::Array;
  return v;
}

Value Value::object() {
  Value v;
  v.kind = Kind::Object;
  return v;
}

// Linear search that gives null when the key is absent. The pointer leads into `members`, so
// adding a member may invalidate it.
const Value* Value::find(std::string_view key) const {
  for (const Member& member : members) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

// An existing key keeps its place and only its value changes; a new key goes to the end. `kind` is
// not touched, so the caller must start from an object.
void Value::set(std::string key, Value value) {
  for (Member& member : members) {
    if (member.key == key) {
      member.value = std::move(value);
      return;
    }
  }
  members.push_back(Member{std::move(key), std::move(value)});
}

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "a boolean";
    case Kind::Number:
      return "a number";
    case Kind::String:
      return "a string";
    case Kind::Array:
      return "an array";
    case Kind::Object:
      return "an object";
  }
  return "a value";
}

// Lines and columns start at 1, and an offset past the end is taken as the end. UTF-8 continuation
// bytes do not advance the column, so it counts characters: in "é:" the colon is at byte offset 2
// but in column 2.
std::string position(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// ---------------------------------------------------------------------------
// Reader

namespace {

// Member count at which an object being read gets a hash index; below it, a scan over the members
// finds duplicates.
constexpr std::size_t kIndexThreshold = 16;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Returns -1 for anything that is not a hexadecimal digit, which readHex4 uses as its failure
// test.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A character as shown in a message: 'x' for printable ASCII, else U+XXXX or a byte.
std::string describeAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return "end of input";
  unsigned char c = static_cast<unsigned char>(text[pos]);
  char buffer[32];
  if (c >= 0x20 && c < 0x7F) {
    std::snprintf(buffer, sizeof buffer, "'%c'", c);
  } else if (c < 0x80) {
    std::snprintf(buffer, sizeof buffer, "U+%04X", c);
  } else {
    // A valid multi-byte character is named by its code point; otherwise only the single byte at
    // `pos` is shown.
    text::Decoded d = text::decode(text, pos);
    if (d.valid) {
      std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(d.codePoint));
    } else {
      std::snprintf(buffer, sizeof buffer, "byte 0x%02X", c);
    }
  }
  return buffer;
}

// One container that is still open while reading. The stack of frames takes the place of recursive
// calls, and a finished container is moved out of its frame into the one below.
struct Frame {
  Value container;
  std::string key;                                     // objects: the key of the member being read
  Span keySpan;                                        // objects: where that key is written
  std::unordered_map<std::string, std::size_t> index;  // large objects: key -> member
};

// Single-use parser over one text. Methods that return bool leave pos_ after what they read on
// success, and on failure have recorded the error through fail, so callers just pass the false on.
class Reader {
 public:
  // With `places`, records where the parts of the text are written.
  Reader(std::string_view text, Dialect dialect, CommentedText* places)
      : text_(text), dialect_(dialect), places_(places) {}

  // The line and column are worked out only here, on failure, by scanning the text up to the
  // stored offset. `error` is left alone on success.
  std::optional<Value> run(std::string& error) {
    std::optional<Value> result = parse();
    if (!result) error = position(text_, errorOffset_) + ": " + errorMessage_;
    return result;
  }

 private:
  // Returns false so that a caller can record the error and leave in one statement.
  bool fail(std::size_t offset, std::string message) {
    errorOffset_ = offset;
    errorMessage_ = std::move(message);
    return false;
  }

  // The error for an unexpected character at pos_, recognising common non-JSON forms.
  bool unexpected(const char* expected) {
    if (pos_ >= text_.size()) return fail(pos_, "unexpected end of input");
    char c = text_[pos_];
    if (c == '\0') return fail(pos_, "NUL byte is not allowed");
    if (c == '/' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == '/' || text_[pos_ + 1] == '*')) {
      // With comments allowed, only a block comment without its end stops here.
      return fail(
          pos_, dialect_ == Dialect::Strict ? "comments are not allowed" : "unterminated comment");
    }
    return fail(pos_, std::string("expected ") + expected + ", found " + describeAt(text_, pos_));
  }

  // Comments count as white space in the commented dialect, and the loop goes on after each one,
  // so mixed runs of both are skipped in one call. In the strict dialect a slash stops it and the
  // next step reports the error.
  void skipWhiteSpace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c != '/' || dialect_ == Dialect::Strict || !skipComment()) {
        break;
      }
    }
  }

  // Skips the comment at pos_ and records it; false when there is none, or it has no end.
  bool skipComment() {
    if (pos_ + 1 >= text_.size()) return false;
    const std::size_t start = pos_;
    if (text_[pos_ + 1] == '/') {
      // The line break is not part of the comment's span; the white space loop consumes it
      // afterwards.
      const std::size_t end = text_.find_first_of("\r\n", pos_ + 2);
      pos_ = end == std::string_view::npos ? text_.size() : end;
    } else if (text_[pos_ + 1] == '*') {
      const std::size_t end = text_.find("*/", pos_ + 2);
      if (end == std::string_view::npos) return false;
      pos_ = end + 2;
    } else {
      return false;
    }
    if (places_) places_->comments.push_back(Span{start, pos_});
    return true;
  }

  std::optional<Value> parse() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
      if (dialect_ == Dialect::Strict) {
        fail(0, "byte-order mark is not allowed");
        return std::nullopt;
      }
      // The mark is stepped over, not cut off, so all offsets and spans still count from the start
      // of the text as given.
      pos_ = 3;
    }
    skipWhiteSpace();
    if (pos_ >= text_.size()) {
      fail(pos_, text_.empty() ? "empty input" : "no value, only white space");
      return std::nullopt;
    }

    // The outer loop reads the start of one value on each turn. A scalar or an empty container is
    // complete at once and goes to the inner loop; a non-empty container is pushed, and the next
    // turn reads its first child.
    std::vector<Frame> stack;
    Value finished;
    while (true) {
      // Read one value start; containers push a frame, scalars complete at once.
      skipWhiteSpace();
      Value value;
      bool complete = false;
      if (pos_ >= text_.size()) {
        unexpected("a value");
        return std::nullopt;
      }
      char c = text_[pos_];
      if (c == '{' || c == '[') {
        // Checked before the brackets are read, so with kMaxDepth containers open even an empty
        // one inside them is refused.
        if (stack.size() >= kMaxDepth) {
          fail(pos_, "nesting is deeper than " + std::to_string(kMaxDepth) + " levels");
          return std::nullopt;
        }
        Frame frame;
        frame.container = c == '{' ? Value::object() : Value::array();
        frame.container.offset = pos_;
        ++pos_;
        skipWhiteSpace();
        char close = c == '{' ? '}' : ']';
        // An empty container never gets a frame, so a closing bracket met later always follows a
        // value or a comma.
        if (pos_ < text_.size() && text_[pos_] == close) {
          ++pos_;
          value = std::move(frame.container);
          complete = true;
        } else {
          // The first key is read here and later ones after their comma, so each turn of the outer
          // loop starts where a value is expected.
          if (c == '{' && !readKey(frame)) return std::nullopt;
          stack.push_back(std::move(frame));
        }
      } else {
        if (!readScalar(value)) return std::nullopt;
        complete = true;
      }

      // Attach completed values to their containers, closing containers as they end.
      while (complete) {
        if (stack.empty()) {
          // Recorded before the trailing white space is skipped, so the span ends right after the
          // value's last character.
          if (places_) places_->valueSpan = Span{value.offset, pos_};
          finished = std::move(value);
          skipWhiteSpace();
          if (pos_ < text_.size()) {
            unexpected("end of input after the value");
            return std::nullopt;
          }
          return finished;
        }
        Frame& top = stack.back();
        bool isObject = top.container.kind == Kind::Object;
        const bool topLevelMember = places_ && isObject && stack.size() == 1;
        // Must come before addMember, which may move the key out of the frame. Repeated keys each
        // get an entry here, although the value tree keeps a single member for them.
        if (topLevelMember) {
          places_->members.push_back(
              SpannedMember{top.key, top.keySpan, Span{value.offset, pos_}, kNoComma});
        }
        if (isObject) {
          addMember(top, std::move(value));
        } else {
          top.container.items.push_back(std::move(value));
        }
        // What follows decides the next step: a comma leads to another value, while a closing
        // bracket makes this container the completed value and the inner loop attaches it one
        // level further out. For [[1]], the 1 completes the inner array, that completes the outer
        // one, and the empty stack ends the parse.
        skipWhiteSpace();
        char close = isObject ? '}' : ']';
        if (pos_ < text_.size() && text_[pos_] == ',') {
          const std::size_t comma = pos_;
          if (topLevelMember) places_->members.back().comma = comma;
          ++pos_;
          skipWhiteSpace();
          if (pos_ < text_.size() && text_[pos_] == close) {
            if (dialect_ == Dialect::Strict) {
              // Reported at the comma itself, not at the bracket after it.
              fail(comma, "trailing comma is not allowed");
              return std::nullopt;
            }
            ++pos_;
            // Moved out before the pop, since `top` refers to the frame that pop_back destroys.
            value = std::move(top.container);
            stack.pop_back();
            continue;  // the container is complete
          }
          if (isObject && !readKey(top)) return std::nullopt;
          complete = false;  // read the next value
        } else if (pos_ < text_.size() && text_[pos_] == close) {
          ++pos_;
          value = std::move(top.container);
          stack.pop_back();
        } else {
          unexpected(isObject ? "',' or '}'" : "',' or ']'");
          return std::nullopt;
        }
      }
    }
  }

  // Adds the member just read, with the last value winning for a repeated key while the first
  // position is kept: {"a":1,"b":2,"a":3} yields a=3, then b=2. Small objects are scanned; once 16
  // members are stored the index takes over, which keeps large objects from costing quadratic
  // time.
  void addMember(Frame& frame, Value value) {
    std::vector<Member>& members = frame.container.members;
    if (members.size() < kIndexThreshold && frame.index.empty()) {
      for (Member& member : members) {
        if (member.key == frame.key) {
          member.value = std::move(value);
          return;
        }
      }
      members.push_back(Member{std::move(frame.key), std::move(value)});
      if (members.size() == kIndexThreshold) {
        frame.index.reserve(kIndexThreshold * 2);
        for (std::size_t i = 0; i < members.size(); ++i)
          frame.index.emplace(members[i].key, i);
      }
      return;
    }
    // The index stores its own copy of the key, so frame.key can still be moved into the member
    // below. The stored number is the position the new member is about to take, and it stays right
    // because members are only appended while reading.
    auto [it, inserted] = frame.index.emplace(frame.key, members.size());
    if (!inserted) {
      members[it->second].value = std::move(value);
      return;
    }
    members.push_back(Member{std::move(frame.key), std::move(value)});
  }

  // Reads `"key" :` at pos_ (after white space) into frame.key.
  bool readKey(Frame& frame) {
    skipWhiteSpace();
    if (pos_ >= text_.size() || text_[pos_] != '"') {
      return unexpected("a string as object key");
    }
    frame.key.clear();
    // The span covers the quotes as well, since it starts at the opening one and ends after the
    // closing one.
    frame.keySpan.begin = pos_;
    if (!readString(frame.key)) return false;
    frame.keySpan.end = pos_;
    skipWhiteSpace();
    if (pos_ >= text_.size() || text_[pos_] != ':') return unexpected("':' after object key");
    ++pos_;
    return true;
  }

  // Chooses the kind from the first character, so the caller must have checked that pos_ is inside
  // the text.
  bool readScalar(Value& value) {
    std::size_t start = pos_;
    char c = text_[pos_];
    if (c == '"') {
      value.kind = Kind::String;
      if (!readString(value.stringValue)) return false;
    } else if (c == '-' || isDigit(c)) {
      value.kind = Kind::Number;
      if (!readNumber(value.numberValue)) return false;
    } else if (c == 't' || c == 'f' || c == 'n') {
      std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      for (std::size_t i = 0; i < word.size(); ++i) {
        if (pos_ + i >= text_.size() || text_[pos_ + i] != word[i]) {
          // Moves to the first character that differs, so "nulx" is reported at the x. Extra
          // letters after a full word, as in "truex", are left for the caller to reject.
          pos_ += i;
          if (pos_ >= text_.size()) return fail(pos_, "unexpected end of input");
          return fail(pos_, "invalid character " + describeAt(text_, pos_) + " in literal " +
                                std::string(word));
        }
      }
      pos_ += word.size();
      if (c == 'n') {
        value.kind = Kind::Null;
      } else {
        value.kind = Kind::Bool;
        value.boolValue = c == 't';
      }
    } else {
      return unexpected("a value");
    }
    value.offset = start;
    return true;
  }

  // Appends the decoded string to `out`, switching between copying plain runs, checking UTF-8 and
  // resolving escapes. It expects pos_ on the opening quote and leaves it after the closing one.
  bool readString(std::string& out) {
    const std::size_t start = pos_;
    ++pos_;  // opening quote
    while (true) {
      // Copy a run of plain ASCII bytes at once.
      std::size_t run = pos_;
      while (run < text_.size()) {
        unsigned char b = static_cast<unsigned char>(text_[run]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++run;
      }
      out.append(text_.data() + pos_, run - pos_);
      pos_ = run;
      // Points at the opening quote, because the end of the input says little about which string
      // was left open.
      if (pos_ >= text_.size()) return fail(start, "unterminated string");
      unsigned char b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b == 0) return fail(pos_, "NUL byte is not allowed");
      if (b < 0x20) {
        return fail(
            pos_, "control character " + describeAt(text_, pos_) + " must be escaped in a string");
      }
      // Bytes that are not valid UTF-8 do not fail the read; U+FFFD takes their place in the
      // result.
      if (b >= 0x80) {
        text::Decoded d = text::decode(text_, pos_);
        if (d.valid) {
          out.append(text_.data() + pos_, d.length);
        } else {
          text::appendUtf8(out, 0xFFFD);
        }
        pos_ += d.length;
        continue;
      }
      // Escape sequence.
      if (pos_ + 1 >= text_.size()) return fail(pos_, "unterminated string");
      char e = text_[pos_ + 1];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t unit = 0;
          if (!readHex4(pos_ + 2, unit)) return false;
          std::size_t next = pos_ + 6;
          if (unit >= 0xD800 && unit <= 0xDBFF && next + 1 < text_.size() && text_[next] == '\\' &&
              text_[next + 1] == 'u') {
            char32_t low = 0;
            if (!readHex4(next + 2, low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              text::appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
              pos_ = next + 6;
              continue;
            }
          }
          bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
          text::appendUtf8(out, surrogate ? 0xFFFD : unit);
          pos_ = next;
          continue;
        }
        default:
          return fail(pos_, "invalid escape " + describeAt(text_, pos_ + 1) + " in string");
      }
      pos_ += 2;
    }
  }

  // Reads exactly four digits at `at` without moving pos_, each one shifting the result by 16:
  // "0041" goes 0, 0, 4, 0x41.
  bool readHex4(std::size_t at, char32_t& unit) {
    unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      int h = at + i < text_.size() ? hexValue(text_[at + i]) : -1;
      if (h < 0) {
        if (at + i >= text_.size()) return fail(at + i, "unexpected end of input");
        return fail(at + i,
                    "invalid hexadecimal digit " + describeAt(text_, at + i) + " in \\u escape");
      }
      unit = unit * 16 + static_cast<char32_t>(h);
    }
    return true;
  }

  // Checks the JSON grammar by hand first, because std::from_chars also takes forms that JSON
  // forbids, such as leading zeros or a point without digits after it. Only then is the whole run
  // converted.
  bool readNumber(double& out) {
    const std::size_t start = pos_;
    std::size_t p = pos_;
    bool negative = false;
    if (text_[p] == '-') {
      negative = true;
      ++p;
    }
    const std::size_t intStart = p;
    if (p >= text_.size() || !isDigit(text_[p])) {
      pos_ = p;
      return fail(start, "invalid number: expected a digit");
    }
    if (text_[p] == '0') {
      ++p;
      if (p < text_.size() && isDigit(text_[p])) {
        return fail(start, "invalid number: leading zeros are not allowed");
      }
    } else {
      while (p < text_.size() && isDigit(text_[p]))
        ++p;
    }
    const std::size_t intEnd = p;
    std::size_t fracStart = p, fracEnd = p;
    if (p < text_.size() && text_[p] == '.') {
      ++p;
      fracStart = p;
      if (p >= text_.size() || !isDigit(text_[p])) {
        return fail(p, "invalid number: expected a digit after the decimal point");
      }
      while (p < text_.size() && isDigit(text_[p]))
        ++p;
      fracEnd = p;
    }
    long long exponent = 0;
    if (p < text_.size() && (text_[p] == 'e' || text_[p] == 'E')) {
      ++p;
      bool negativeExponent = false;
      if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) {
        negativeExponent = text_[p] == '-';
        ++p;
      }
      if (p >= text_.size() || !isDigit(text_[p])) {
        return fail(p, "invalid number: expected a digit in the exponent");
      }
      while (p < text_.size() && isDigit(text_[p])) {
        // Digits stop counting once the value has reached a billion, so the exponent stays below
        // ten billion and cannot overflow, however many digits are written.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (text_[p] - '0');
        ++p;
      }
      if (negativeExponent) exponent = -exponent;
    }
    pos_ = p;

    const char* first = text_.data() + start;
    const char* last = text_.data() + p;
    auto [ptr, ec] = std::from_chars(first, last, out, std::chars_format::general);
    // from_chars must have used up exactly the characters the checks above accepted.
    if (ec == std::errc() && ptr == last) return true;
    if (ec != std::errc::result_out_of_range) return fail(start, "invalid number");

    // Out of range: tell an overflow (an error) from an underflow (zero) by the
    // decimal exponent of the first significant digit.
    long long magnitude = 0;
    bool found = false;
    for (std::size_t i = intStart; i < intEnd; ++i) {
      if (text_[i] != '0') {
        magnitude = static_cast<long long>(intEnd - i) - 1;
        found = true;
        break;
      }
    }
    if (!found) {
      for (std::size_t i = fracStart; i < fracEnd; ++i) {
        if (text_[i] != '0') {
          magnitude = -static_cast<long long>(i - fracStart) - 1;
          found = true;
          break;
        }
      }
    }
    if (found && magnitude + exponent > 0) return fail(start, "number out of range");
    // The sign survives an underflow, so "-1e-400" reads as negative zero, which formatNumber
    // writes as "-0".
    out = negative ? -0.0 : 0.0;
    return true;
  }

  // A view, not a copy: the text has to stay alive while the reader runs.
  std::string_view text_;
  // Strict reading fails where Dialect::WithComments takes a comment, a comma before a
  // closing bracket or brace, or a byte-order mark at the start.
  const Dialect dialect_;
  // Null when no places are wanted; each recording step tests it first.
  CommentedText* places_;
  std::size_t pos_ = 0;
  std::size_t errorOffset_ = 0;
  std::string errorMessage_;
};

}  // namespace

std::optional<Value> read(std::string_view text, Dialect dialect, std::string& error) {
  return Reader(text, dialect, nullptr).run(error);
}

// Spans and offsets in the result count bytes of `text`, so they are of use only together with
// that same text.
std::optional<CommentedText> readCommented(std::string_view text, std::string& error) {
  CommentedText places;
  std::optional<Value> value = Reader(text, Dialect::WithComments, &places).run(error);
  if (!value) return std::nullopt;
  places.value = std::move(*value);
  return places;
}

// ---------------------------------------------------------------------------
// Writer

std::string formatNumber(double d) {
  // Negative zero compares equal to zero, so its sign has to be asked for separately.
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buffer[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double. The
  // code below splits them into bare digits and an exponent and places the decimal point itself.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));

  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars does not accept a leading plus sign, so it is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);

  const double magnitude = std::fabs(d);
  // Plain notation is used from 1e-6 up to, but not including, 1e21. With digits "15", exponent -3
  // puts the point at -2 and gives 0.0015, while exponent 3 puts it at 4 and gives 1500. Digits
  // "125" with exponent 1 split after two digits into 12.5.
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    const int n = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= n) {
      out += digits;
      out.append(static_cast<std::size_t>(point - n), '0');
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
  }
  // Scientific form has one digit before the point and no padding in the exponent: 1.5e-7, 1e+21.
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  out += std::to_string(exponent < 0 ? -exponent : exponent);
  return out;
}

// Appends `s` as a quoted JSON string. Beyond what JSON demands, it also escapes <, >, & and the
// separators U+2028 and U+2029; other valid UTF-8 is copied as it is.
void appendQuoted(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size()) {
      unsigned char b = static_cast<unsigned char>(s[run]);
      // 0xE2 ends the run because it is the first byte of U+2028 and U+2029; the code after the
      // run tells these from other characters that begin with it.
      if (b < 0x20 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&' || b == 0xE2) {
        break;
      }
      if (b >= 0x80) {
        const text::Decoded d = text::decode(s, run);
        if (!d.valid) break;
        run += d.length;
        continue;
      }
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= s.size()) break;
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80 && !text::decode(s, i).valid) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
      // Moves on by one byte only, so decoding starts afresh at the next byte and each further
      // invalid byte gets its own replacement.
      ++i;
      continue;
    }
    if (b == 0xE2) {
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
      if (i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
           static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        // Some other character with the same first byte, such as U+20AC (E2 82 AC), is copied
        // unchanged.
        const std::size_t length = text::decode(s, i).length;
        out.append(s.data() + i, length);
        i += length;
      }
      continue;
    }
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
        break;
    }
    ++i;
  }
  out += '"';
}

namespace {

// One container that is being written. It points into the caller's tree, which must stay unchanged
// until write returns; `next` counts the children already started.
struct WriteFrame {
  const Value* value;
  std::size_t next;
  std::vector<std::size_t> order;  // objects: member indices sorted by key
};

void appendIndent(std::string& out, std::size_t depth) {
  out.append(depth * 2, ' ');
}

}  // namespace

// Gives indented text without a final line break, built with a stack of frames rather than
// recursion.
std::string write(const Value& root) {
  std::string out;
  std::vector<WriteFrame> stack;

  // Writes a scalar or an empty container; opens a non-empty container as a frame.
  auto open = [&](const Value& value) {
    switch (value.kind) {
      case Kind::Null:
        out += "null";
        return;
      case Kind::Bool:
        out += value.boolValue ? "true" : "false";
        return;
      case Kind::Number:
        out += formatNumber(value.numberValue);
        return;
      case Kind::String:
        appendQuoted(out, value.stringValue);
        return;
      case Kind::Array:
        if (value.items.empty()) {
          out += "[]";
          return;
        }
        out += '[';
        stack.push_back(WriteFrame{&value, 0, {}});
        return;
      case Kind::Object: {
        if (value.members.empty()) {
          out += "{}";
          return;
        }
        out += '{';
        WriteFrame frame{&value, 0, {}};
        frame.order.resize(value.members.size());
        for (std::size_t i = 0; i < frame.order.size(); ++i)
          frame.order[i] = i;
        // Sorts indices, not members, so the tree stays const and nothing is copied. Keys compare
        // byte by byte, so "B" comes before "a".
        std::sort(frame.order.begin(), frame.order.end(), [&](std::size_t a, std::size_t b) {
          return value.members[a].key < value.members[b].key;
        });
        stack.push_back(std::move(frame));
        return;
      }
    }
  };

  // A scalar or empty root is finished by this call and leaves the stack empty, so the loop does
  // not run.
  open(root);
  while (!stack.empty()) {
    WriteFrame& frame = stack.back();
    const Value& container = *frame.value;
    const bool isObject = container.kind == Kind::Object;
    const std::size_t count = isObject ? container.members.size() : container.items.size();
    // The stack size doubles as the indentation level: children of the root are at depth 1, two
    // spaces in, and a closing bracket goes one level less, in line with the start of its
    // container.
    const std::size_t depth = stack.size();
    if (frame.next < count) {
      // The comma is written ahead of each child but the first, so none is left before the closing
      // bracket.
      out += frame.next == 0 ? "\n" : ",\n";
      appendIndent(out, depth);
      const Value* child;
      if (isObject) {
        const Member& member = container.members[frame.order[frame.next]];
        appendQuoted(out, member.key);
        out += ": ";
        child = &member.value;
      } else {
        child = &container.items[frame.next];
      }
      ++frame.next;
      open(*child);  // may grow the stack; `frame` is not used after this
    } else {
      out += '\n';
      appendIndent(out, depth - 1);
      out += isObject ? '}' : ']';
      stack.pop_back();
    }
  }
  return out;
}

}  // namespace rw::json
