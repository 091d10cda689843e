// The %q quoting of headings: a double-quoted text made of printable ASCII and printable
// non-ASCII characters only, which decodes back to exactly the bytes it was made from.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "text.h"

namespace {

// Folds the digits in from the left: "1f" gives 1 * 16 + 15 = 31. unquote passes at most eight
// digits, which just fit into 32 bits.
std::optional<std::uint32_t> hex(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) {
    value *= 16;
    if (c >= '0' && c <= '9') {
      value += static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value += static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;  // only lower-case digits are written
    }
  }
  return value;
}

// Reads the quoted form back into the bytes it stands for; nothing when it is malformed.
std::optional<std::string> unquote(std::string_view q) {
  // The size test keeps a single quote character from counting as both the opening and the closing
  // one.
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < q.size();) {
    const char c = q[i];
    // With the outer quotes cut off, a bare quote here would have ended the text early.
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // A backslash as the last character has nothing to escape.
    if (i + 1 >= q.size()) return std::nullopt;
    const char e = q[i + 1];
    // From here i is behind the escape letter, at the first digit of a numeric escape. Each
    // continue in the switch goes on with the for loop.
    i += 2;
    switch (e) {
      case '"':
      case '\\':
        out += e;
        continue;
      case 'a':
        out += '\a';
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'v':
        out += '\v';
        continue;
      default:
        break;
    }
    // Zero stands for an unknown escape letter and is rejected together with an escape that is cut
    // short.
    const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0 || i + digits > q.size()) return std::nullopt;
    const std::optional<std::uint32_t> value = hex(q.substr(i, digits));
    if (!value) return std::nullopt;
    i += digits;
    if (e == 'x') {
      // This form gives one raw byte: "\xff" becomes the byte 0xFF, not the two-byte UTF-8 form of
      // U+00FF. Input that is not valid UTF-8 can be restored only this way.
      out += static_cast<char>(*value);
    } else {
      // Surrogates and values above 0x10FFFF are not characters and have no valid UTF-8 form.
      if (*value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
      rw::text::appendUtf8(out, *value);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string quoted = rw::text::quote(input);

  for (std::size_t i = 0; i < quoted.size();) {
    const rw::text::Decoded d = rw::text::decode(quoted, i);
    RW_FUZZ_CHECK(d.valid);
    RW_FUZZ_CHECK(rw::text::isPrintable(d.codePoint));
    // Steps over the whole encoded character, so the next decode starts at a character boundary.
    i += d.length;
  }
  const std::optional<std::string> back = unquote(quoted);
  RW_FUZZ_CHECK(back.has_value());
  RW_FUZZ_CHECK(*back == input);
  return 0;
}
