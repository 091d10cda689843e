/*
 * Writes untrusted text for JSON, a terminal, a message line or a Markdown cell. Except for JSON,
 * which has its own writer, the forms rest on one test for printable text: what passes is kept,
 * and the rest takes the generator's quoted escapes, with or without the quotes.
 */
#include "escape.h"

#include "json.h"
#include "text.h"

namespace rw::team::escape {
namespace {

// Printable ASCII passes without decoding. Anything else must decode as valid UTF-8 and be
// printable, so one bad byte fails the whole text.
bool plain(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7f) {
      ++i;
      continue;
    }
    const rw::text::Decoded d = rw::text::decode(s, i);
    if (!d.valid || !rw::text::isPrintable(d.codePoint)) return false;
    i += d.length;
  }
  return true;
}

}  // namespace

std::string json(std::string_view s) {
  std::string out;
  json::appendQuoted(out, s);
  return out;
}

std::string text(std::string_view s) {
  return plain(s) ? std::string(s) : rw::text::quote(s);
}

std::string inLine(std::string_view s) {
  if (plain(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t length = rw::text::decode(s, i).length;
    const std::string_view one = s.substr(i, length);
    if (plain(one)) {
      out.append(one);
    } else {
      const std::string quoted = rw::text::quote(one);
      // Drops the quotes that text::quote puts around this single character and keeps the escape
      // between them.
      out.append(quoted, 1, quoted.size() - 2);
    }
    i += length;
  }
  return out;
}

std::string markdown(std::string_view s) {
  std::string shown;
  if (plain(s)) {
    shown = std::string(s);
  } else {
    const std::string quoted = rw::text::quote(s);
    shown = quoted.substr(1, quoted.size() - 2);  // the escapes, without the quotes
  }
  std::string out;
  out.reserve(shown.size());
  // Runs after the escapes are made, so a backslash of an escape is doubled as well and Markdown
  // shows it as a backslash.
  for (char c : shown) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\\':
      case '|':
      case '`':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace rw::team::escape
