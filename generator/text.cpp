/*
 * Reads and writes UTF-8 by hand, with decode as the base that trimming, quoting and cutting are
 * built on. Since decode consumes at least one byte even for bad input, the loops that advance by
 * its length end on any bytes. Trimming, line splitting and cutting return views into the caller's
 * text, which must outlive them; quoting builds a new string.
 */
#include "text.h"

#include <algorithm>
#include <iterator>

namespace rw::text {
namespace {

// A text may hold U+FFFD itself, so an invalid byte is told by Decoded::valid, not by this value.
constexpr char32_t kReplacement = 0xFFFD;

struct Range {
  char32_t first;
  char32_t last;
};

// Must be in ascending order without overlaps, because isPrintable searches it by halves.
constexpr Range kPrintable[] = {
#include "unicode_printable.inc"
};

bool isContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

constexpr Decoded invalidByte() {
  return {kReplacement, 1, false};
}

}  // namespace

// The lead byte gives the length and the top bits, and each later byte adds six. For E2 82 AC, cp
// goes from 0x2 to 0x82 to 0x20AC.
Decoded decode(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t length = 0;
  char32_t cp = 0;
  // Bounds for the second byte exclude overlong forms, surrogates and values above U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII; as lead bytes
  // they end in the last branch, as do stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    // E0 followed by less than A0 would encode a value below U+0800, which fits in two bytes; ED
    // followed by more than 9F would be a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return invalidByte();
  }
  // Must come before the reads below; with pos inside s the subtraction cannot wrap, as pos +
  // length might.
  if (s.size() - pos < length) return invalidByte();

  const auto b1 = static_cast<unsigned char>(s[pos + 1]);
  if (b1 < lo || b1 > hi) return invalidByte();
  cp = (cp << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (!isContinuation(b)) return invalidByte();
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, length, true};
}

void appendUtf8(std::string& out, char32_t cp) {
  // Done before the length is chosen, so the replacement takes the three-byte branch like any
  // other value of its size.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00E9 gives C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isWhiteSpace(char32_t cp) {
  switch (cp) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // These 11 code points and the 14 cases above make up the 25.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const Decoded d = decode(s, begin);
    if (!d.valid || !isWhiteSpace(d.codePoint)) break;
    begin += d.length;
  }

  // The last character starts at the nearest byte before `end` that is not a continuation
  // byte; it is whole only when a valid sequence decoded there ends exactly at `end`.
  // A lead byte never lies inside another valid sequence, so this agrees with decoding
  // from the front.
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    // Steps back at most three bytes, the most continuation bytes a sequence can have, and never
    // into what the front loop removed.
    while (start > begin && end - start < 4 && isContinuation(static_cast<unsigned char>(s[start])))
      --start;
    const Decoded d = decode(s, start);
    // After "a", a space and a stray 0x80, the step back lands on the space, which decodes to one
    // byte and stops short of `end`; so the stray byte stays, and the space before it too.
    if (!d.valid || start + d.length != end || !isWhiteSpace(d.codePoint)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool isPrintable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  // Finds the first range that starts after cp, so only the range before it can hold cp; when
  // there is none before it, cp lies below the whole table.
  const auto* it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), cp,
                                    [](char32_t c, const Range& r) { return c < r.first; });
  return it != std::begin(kPrintable) && cp <= std::prev(it)->last;
}

// "a\n\nb\n" gives "a", "" and "b", and an empty text gives no lines. A carriage return before the
// line feed stays in the line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return out;
}

std::string quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto appendHex = [](std::string& out, char32_t value, int digits) {
    // Takes the highest digit first: 0x7F with two digits is shifted by 4, then by 0, giving "7f".
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
      out += kHex[(value >> shift) & 0xF];
  };

  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t pos = 0; pos < s.size();) {
    const Decoded d = decode(s, pos);
    const char32_t cp = d.codePoint;
    // Tested first because codePoint is then only the replacement; the escape shows the byte
    // itself, read from s.
    if (!d.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[pos]), 2);
    } else if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\a') {
      out += "\\a";
    } else if (cp == '\b') {
      out += "\\b";
    } else if (cp == '\f') {
      out += "\\f";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\v') {
      out += "\\v";
    } else if (cp < 0x20 || cp == 0x7F) {
      out += "\\x";
      appendHex(out, cp, 2);
    } else if (isPrintable(cp)) {
      out.append(s.substr(pos, d.length));
    } else if (cp <= 0xFFFF) {
      out += "\\u";
      appendHex(out, cp, 4);
    } else {
      out += "\\U";
      appendHex(out, cp, 8);
    }
    pos += d.length;
  }
  out += '"';
  return out;
}

std::string_view firstCodePoints(std::string_view s, std::size_t codePoints) {
  std::size_t pos = 0;
  // Moves by whole sequences, so the cut never splits a valid character; a text that is too short
  // ends the loop early.
  for (std::size_t n = 0; n < codePoints && pos < s.size(); ++n)
    pos += decode(s, pos).length;
  return s.substr(0, pos);
}

std::string quoteCut(std::string_view s) {
  const std::string_view shown = firstCodePoints(s, kQuotedCodePoints);
  std::string out = quote(shown);
  // `shown` is a prefix of s, so a smaller size means something was cut. The ellipsis goes after
  // the closing quote, where it cannot be taken for part of the quoted text.
  if (shown.size() < s.size()) out += "\xE2\x80\xA6";
  return out;
}

}  // namespace rw::text
