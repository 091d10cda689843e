// What the Windows cases of run_hostile.py need from the Win32 API itself, run under
// Wine beside the tool:
//
//   windows_helper attributes PATH...         prints each file's attributes (8 hex digits,
//                                             or "missing"), one line per path
//   windows_helper set-attributes HEX PATH    sets a file's attributes
//   windows_helper hold SHARE PATH            opens PATH for reading with the share mode
//                                             SHARE (none, read), prints "held", and keeps
//                                             it open until standard input ends
//
// Paths are given in Windows form. Exit code 0 on success, 2 on a failure (with the
// system's error code on standard error).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

int fail(const wchar_t* what, const wchar_t* path) {
  std::fwprintf(stderr, L"windows_helper: %ls %ls: error %lu\n", what, path, ::GetLastError());
  return 2;
}

int attributes(int count, wchar_t** paths) {
  for (int i = 0; i < count; ++i) {
    DWORD value = ::GetFileAttributesW(paths[i]);
    if (value == INVALID_FILE_ATTRIBUTES) {
      std::printf("missing\n");
    } else {
      std::printf("%08lx\n", static_cast<unsigned long>(value));
    }
  }
  std::fflush(stdout);
  return 0;
}

int setAttributes(const wchar_t* hex, const wchar_t* path) {
  DWORD value = static_cast<DWORD>(std::wcstoul(hex, nullptr, 16));
  if (!::SetFileAttributesW(path, value)) return fail(L"set attributes of", path);
  return 0;
}

int hold(const wchar_t* share, const wchar_t* path) {
  DWORD mode = 0;
  if (std::wcscmp(share, L"read") == 0) mode = FILE_SHARE_READ;
  HANDLE file = ::CreateFileW(path, GENERIC_READ, mode, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(L"open", path);
  std::printf("held\n");
  std::fflush(stdout);
  char buffer[64];
  DWORD got = 0;
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  while (::ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  ::CloseHandle(file);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"attributes") return attributes(argc - 2, argv + 2);
  if (command == L"set-attributes" && argc == 4) return setAttributes(argv[2], argv[3]);
  if (command == L"hold" && argc == 4) return hold(argv[2], argv[3]);
  std::fwprintf(stderr,
                L"usage: windows_helper attributes PATH... | set-attributes HEX PATH | "
                L"hold none|read PATH\n");
  return 2;
}
