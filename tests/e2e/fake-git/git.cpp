// Stand-in for git in the end-to-end runs of the Windows build.
//
// A Windows program cannot start the shell-script fakes of the POSIX runs, so this one
// reads what to do from a rules file beside it: its own path with ".rules" in place of
// ".exe". Its arguments are split by the C runtime, as real git's are, so a run also
// shows that the tool quoted its command line correctly.
//
// Rules, one per line; empty lines and lines that start with '#' are skipped:
//
//   stderr TEXT              TEXT and a line feed go to standard error, on every run
//   describe CODE [OUTPUT]   for "-C <dir> describe --tags --always"
//   rev-parse CODE [OUTPUT]  for "-C <dir> rev-parse --short HEAD"
//   other CODE [OUTPUT]      for any other arguments, and for the two above without a rule
//   create COMMAND PATH      COMMAND (describe, rev-parse or other) also creates PATH, empty
//   stdin                    OUTPUT is followed by all of standard input, read to its end
//
// The command ends with exit code CODE after writing OUTPUT to standard output, with \r,
// \n, \t and \\ decoded; @ARGS@ in OUTPUT stands for the number of arguments and each
// argument, every one followed by "|" (what the POSIX fakes print with "$#|$@|"). A
// command without a rule ends with exit code 128 and prints nothing.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                        nullptr, nullptr);
  return text;
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return std::wstring();
  int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  return wide;
}

void write(DWORD stream, std::string_view bytes) {
  HANDLE handle = ::GetStdHandle(stream);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

bool readRules(std::string& text) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return false;
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  std::size_t dot = path.find_last_of(L".\\/");
  if (dot != std::wstring::npos && path[dot] == L'.') path.resize(dot);
  path += L".rules";
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
    text.append(chunk, got);
  ::CloseHandle(file);
  return true;
}

// Splits off the first word of `line` (up to one space).
std::string_view firstWord(std::string_view& line) {
  std::size_t space = line.find(' ');
  std::string_view word = line.substr(0, space);
  line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  return word;
}

std::string decode(std::string_view text, const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 6, "@ARGS@") == 0) {
      out += std::to_string(args.size()) + "|";
      for (const std::string& arg : args)
        out += arg + "|";
      i += 5;
    } else if (text[i] == '\\' && i + 1 < text.size()) {
      char c = text[++i];
      out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string commandOf(const std::vector<std::string>& args) {
  if (args.size() == 5 && args[0] == "-C") {
    if (args[2] == "describe" && args[3] == "--tags" && args[4] == "--always") return "describe";
    if (args[2] == "rev-parse" && args[3] == "--short" && args[4] == "HEAD") return "rev-parse";
  }
  return "other";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(narrow(argv[i]));
  std::string rules;
  if (!readRules(rules)) {
    write(STD_ERROR_HANDLE, "fake git: no rules file beside the program\n");
    return 128;
  }

  const std::string command = commandOf(args);
  bool matched = false;
  int code = 128;
  std::string output;
  std::vector<std::string> creates;
  bool echoInput = false;
  std::string_view rest = rules;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string_view word = firstWord(line);
    if (word == "stderr") {
      write(STD_ERROR_HANDLE, std::string(line) + "\n");
    } else if (word == "create") {
      if (firstWord(line) == command) creates.emplace_back(line);
    } else if (word == "stdin") {
      echoInput = true;
    } else if (word == command || (word == "other" && !matched)) {
      matched = word == command;
      code = std::stoi(std::string(firstWord(line)));
      output = decode(line, args);
    }
  }
  for (const std::string& path : creates) {
    HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  }
  if (echoInput) {
    char chunk[65536];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &got, nullptr) &&
           got > 0)
      output.append(chunk, got);
  }
  write(STD_OUTPUT_HANDLE, output);
  return code;
}
