// The quoting of Windows command lines: a command line built from any arguments reads
// back, by the C runtime's rules, to exactly the program's name and those arguments. The
// list and root rules of the same unit ride along on the same strings.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command_line_reader.h"
#include "fuzz_check.h"
#include "windows_strings.h"

namespace {

// Each byte stands for one character: the rules only look at ASCII characters.
std::wstring characters(const std::string& bytes) {
  return std::wstring(bytes.begin(), bytes.end());
}

void checkLists(const std::wstring& text) {
  for (const std::wstring& item : rw::windows::splitList(text)) {
    RW_FUZZ_CHECK(!item.empty());
    RW_FUZZ_CHECK(item.find(L'"') == std::wstring::npos);
  }
  for (const std::wstring& extension : rw::windows::programExtensions(text))
    RW_FUZZ_CHECK(rw::windows::isProgramExtension(extension));
  RW_FUZZ_CHECK(rw::windows::rootLength(text) <= text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  // The program's name is a file name: no quote in it, no backslash at its end.
  std::wstring program = characters(provider.ConsumeRandomLengthString(64));
  checkLists(program);
  if (program.find(L'"') != std::wstring::npos || program.ends_with(L'\\')) program = L"git";
  std::vector<std::wstring> args;
  while (provider.remaining_bytes() > 0 && args.size() < 64)
    args.push_back(characters(provider.ConsumeRandomLengthString(256)));

  const std::wstring line = rw::windows::commandLine(program, args);
  std::vector<std::wstring> expected{program};
  expected.insert(expected.end(), args.begin(), args.end());
  RW_FUZZ_CHECK(rw::test_support::readCommandLine(line) == expected);
  return 0;
}
