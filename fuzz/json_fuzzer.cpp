// The JSON reader on any text, and the round trip through the settings writer: a text
// that reads gives a tree whose written form reads back to an equal tree and is
// written again byte for byte the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "json.h"
#include "json_equal.h"
#include "text.h"

namespace {

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const rw::text::Decoded d = rw::text::decode(s, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

// Every string and key is valid UTF-8 and no object holds a key twice.
void checkTree(const rw::json::Value& root) {
  std::vector<const rw::json::Value*> pending{&root};
  while (!pending.empty()) {
    const rw::json::Value* value = pending.back();
    pending.pop_back();
    RW_FUZZ_CHECK(validUtf8(value->stringValue));
    for (const rw::json::Value& item : value->items)
      pending.push_back(&item);
    for (std::size_t i = 0; i < value->members.size(); ++i) {
      RW_FUZZ_CHECK(validUtf8(value->members[i].key));
      RW_FUZZ_CHECK(value->find(value->members[i].key) == &value->members[i].value);
      pending.push_back(&value->members[i].value);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  std::optional<rw::json::Value> first = rw::json::read(text, rw::json::Dialect::Strict, error);
  if (!first) {
    RW_FUZZ_CHECK(error.rfind("line ", 0) == 0);
    return 0;
  }
  RW_FUZZ_CHECK(std::memchr(data, 0, size) == nullptr);
  RW_FUZZ_CHECK(text.substr(0, 3) != "\xEF\xBB\xBF");
  checkTree(*first);

  const std::string written = rw::json::write(*first);
  std::optional<rw::json::Value> second = rw::json::read(written, rw::json::Dialect::Strict, error);
  if (!second) std::fprintf(stderr, "written text rejected: %s\n", error.c_str());
  RW_FUZZ_CHECK(second.has_value());
  RW_FUZZ_CHECK(rw::test_support::jsonEqual(*first, *second));
  RW_FUZZ_CHECK(rw::json::write(*second) == written);
  return 0;
}
