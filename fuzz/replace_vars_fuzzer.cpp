// Placeholder substitution against a direct reading of its rules: at each position, in
// order, "{{", one or more ASCII word characters, "}}" is a match; a known name is
// replaced by its value, verbatim; the scan resumes behind the match.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "assembly.h"
#include "fuzz_check.h"

namespace {

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string reference(const std::string& t, const rw::Vars& vars) {
  std::string out;
  std::size_t i = 0;
  while (i < t.size()) {
    if (t.compare(i, 2, "{{") == 0) {
      std::size_t j = i + 2;
      while (j < t.size() && isWordChar(t[j]))
        ++j;
      if (j > i + 2 && t.compare(j, 2, "}}") == 0) {
        auto value = vars.find(t.substr(i + 2, j - i - 2));
        out += value != vars.end() ? value->second : t.substr(i, j + 2 - i);
        i = j + 2;
        continue;
      }
    }
    out += t[i];
    ++i;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kNames[] = {"projectName", "projectDescription", "baseVersion",
                                       "timestamp"};
  FuzzedDataProvider provider(data, size);
  rw::Vars vars;
  const int count = provider.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < count; ++i) {
    std::string name = provider.ConsumeBool() ? kNames[provider.ConsumeIntegralInRange(0, 3)]
                                              : provider.ConsumeRandomLengthString(16);
    vars[std::move(name)] = provider.ConsumeRandomLengthString(64);
  }
  const std::string templateText = provider.ConsumeRemainingBytesAsString();
  RW_FUZZ_CHECK(rw::replaceVars(templateText, vars) == reference(templateText, vars));
  return 0;
}
