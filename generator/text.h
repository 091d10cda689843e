// Text helpers over UTF-8 byte strings that tolerate invalid bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rw::text {

struct Decoded {
  char32_t codePoint;  // U+FFFD when !valid
  std::size_t length;  // bytes consumed, 1 for an invalid byte
  bool valid;
};

// Decodes one UTF-8 sequence at `pos` (pos < s.size()). Overlong forms, surrogates,
// values above U+10FFFF and truncated sequences are invalid and consume one byte.
Decoded decode(std::string_view s, std::size_t pos);

// Appends the UTF-8 encoding of `cp` to `out`. A value that is not a Unicode scalar value
// (a surrogate or above U+10FFFF) is written as U+FFFD.
void appendUtf8(std::string& out, char32_t cp);

// The 25 code points with the Unicode White_Space property.
bool isWhiteSpace(char32_t cp);

// Removes white space (isWhiteSpace) from both ends; invalid bytes are never removed.
std::string_view trim(std::string_view s);

// Printable: a Unicode letter, mark, number, punctuation or symbol, or the ASCII space.
bool isPrintable(char32_t cp);

// The lines of a text, without their line feeds; a final line feed ends the last line and
// starts no empty one.
std::vector<std::string_view> lines(std::string_view text);

// Double-quoted form with backslash escapes:
// \" \\ \a \b \f \n \r \t \v; other controls, DEL and invalid bytes as \xNN;
// other unprintable characters as \uNNNN or \UNNNNNNNN; printable characters as is.
std::string quote(std::string_view s);

// The longest start of `s` that holds at most `codePoints` code points (an invalid byte
// counts as one).
std::string_view firstCodePoints(std::string_view s, std::size_t codePoints);

// How many code points a quoted line of a note shows.
inline constexpr std::size_t kQuotedCodePoints = 100;

// `quote` of the first kQuotedCodePoints code points of `s`, followed by an ellipsis
// (U+2026) when `s` holds more: a line of any length quoted in a line of its own size.
std::string quoteCut(std::string_view s);

}  // namespace rw::text
