/*
 * Screens repository names for control characters, words the size-limit error and tells which tags
 * lead to a commit.
 */
#include "names.h"

#include "text.h"

namespace rw::team::names {

std::optional<std::string> problem(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const text::Decoded d = text::decode(name, i);
    const char32_t c = d.codePoint;
    // A byte that does not decode is passed over, so a stray 0x85 is allowed while a properly
    // encoded U+0085 is refused.
    if (d.valid && (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f)))
      return "a control character in " + text::quote(name);
    i += d.length;
  }
  return std::nullopt;
}

std::string tooLarge(std::string_view path, std::size_t size, std::size_t limit) {
  return text::quote(path) + " is " + std::to_string(size) + " bytes, larger than the limit of " +
         std::to_string(limit) + " bytes (--max-file-size): not read";
}

bool peelsToCommit(std::string_view type, std::string_view peeledType) {
  return type == "commit" || (type == "tag" && peeledType == "commit");
}

}  // namespace rw::team::names
