// The Windows string rules, on every host; under Windows also against the system's own
// command-line reader.
#include "windows_strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line_reader.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

namespace rw::windows {
namespace {

using test_support::readCommandLine;
using Args = std::vector<std::wstring>;

struct QuoteCase {
  const wchar_t* argument;
  const wchar_t* quoted;
};

// Arguments that need no quotes, blanks, quotes, and backslashes before a quote, at the
// end, or elsewhere.
const QuoteCase kQuoteCases[] = {
    {L"plain", L"plain"},
    {L"C:\\dir\\file.txt", L"C:\\dir\\file.txt"},
    {L"C:\\dir\\", L"C:\\dir\\"},  // no quotes: the backslash stays single
    {L"--format=%h", L"--format=%h"},
    {L"", L"\"\""},
    {L"a b", L"\"a b\""},
    {L"tab\there", L"\"tab\there\""},
    {L"line\nfeed", L"\"line\nfeed\""},
    {L"vertical\vtab", L"\"vertical\vtab\""},
    {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
    {L"\"", L"\"\\\"\""},
    {L"\\\"", L"\"\\\\\\\"\""},
    {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
    {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
    {L"ends in two \\\\", L"\"ends in two \\\\\\\\\""},
    {L"in\\ the middle", L"\"in\\ the middle\""},
    {L"\u00FC\u20AC \U0001F4DD", L"\"\u00FC\u20AC \U0001F4DD\""},
};

TEST(WindowsQuoting, QuotesOnlyWhatNeedsIt) {
  for (const QuoteCase& c : kQuoteCases) {
    // Starting from x shows that appendQuoted keeps the text already there and puts no blank
    // before the argument.
    std::wstring line = L"x";
    appendQuoted(line, c.argument);
    EXPECT_EQ(line, std::wstring(L"x") + c.quoted) << testing::PrintToString(c.argument);
  }
}

// Each argument is tried alone, then all together behind a program path with blanks. The joined
// line catches an argument that runs into its neighbour, as when a final backslash escapes the
// closing quote, or an empty one that disappears.
TEST(WindowsQuoting, CommandLineReadsBackToTheArguments) {
  Args all;
  for (const QuoteCase& c : kQuoteCases) {
    const Args one{c.argument};
    EXPECT_EQ(readCommandLine(commandLine(L"git", one)), (Args{L"git", c.argument}))
        << testing::PrintToString(c.argument);
    all.push_back(c.argument);
  }
  const std::wstring program = L"C:\\Program Files\\Git\\cmd\\git.exe";
  Args expected{program};
  expected.insert(expected.end(), all.begin(), all.end());
  EXPECT_EQ(readCommandLine(commandLine(program, all)), expected);
  EXPECT_EQ(commandLine(program, Args{L"-C", L"a b"}),
            L"\"C:\\Program Files\\Git\\cmd\\git.exe\" -C \"a b\"");
}

// The reader of the tests against the examples Microsoft gives for the C runtime.
TEST(WindowsQuoting, ReaderFollowsTheRuntimesExamples) {
  // The round trip above is only as good as readCommandLine, so the reader is held to fixed
  // results of its own. Three backslashes and a quote read as one backslash and a literal quote;
  // four read as two backslashes, and the quote then opens a quoted part, which keeps "b c" in one
  // argument.
  struct ReadCase {
    const wchar_t* line;
    Args args;
  };
  const ReadCase cases[] = {
      {L"p \"a b c\" d e", {L"p", L"a b c", L"d", L"e"}},
      {L"p \"ab\\\"c\" \"\\\\\" d", {L"p", L"ab\"c", L"\\", L"d"}},
      {L"p a\\\\\\b d\"e f\"g h", {L"p", L"a\\\\\\b", L"de fg", L"h"}},
      {L"p a\\\\\\\"b c d", {L"p", L"a\\\"b", L"c", L"d"}},
      {L"p a\\\\\\\\\"b c\" d e", {L"p", L"a\\\\b c", L"d", L"e"}},
      {L"\"C:\\a b\\p.exe\" x", {L"C:\\a b\\p.exe", L"x"}},
      {L"C:\\p\\ \t x  ", {L"C:\\p\\", L"x"}},
      {L"p \"open", {L"p", L"open"}},
  };
  for (const ReadCase& c : cases)
    EXPECT_EQ(readCommandLine(c.line), c.args) << testing::PrintToString(c.line);
}

#ifdef _WIN32
TEST(WindowsQuoting, SystemReaderGivesBackTheArguments) {
  Args args;
  for (const QuoteCase& c : kQuoteCases)
    args.push_back(c.argument);
  const std::wstring program = L"C:\\Program Files\\Git\\cmd\\git.exe";
  int count = 0;
  // The temporary string from commandLine lives until the end of this statement, long enough for
  // the call. The result is one block that the caller must release with LocalFree.
  wchar_t** read = ::CommandLineToArgvW(commandLine(program, args).c_str(), &count);
  ASSERT_NE(read, nullptr);
  // Args copies the strings, which lie in the block about to be freed.
  Args got(read, read + count);
  ::LocalFree(read);
  Args expected{program};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(got, expected);
}
#endif

// Empty items are dropped. Quotes shield semicolons and are themselves removed, even in the middle
// of an item: C:\a"b;c"d;e gives C:\ab;cd and e.
TEST(WindowsLists, SplitList) {
  struct Case {
    const wchar_t* list;
    Args items;
  };
  const Case cases[] = {
      {L"", {}},
      {L";;", {}},
      {L"C:\\bin", {L"C:\\bin"}},
      {L"C:\\a;;D:\\b;", {L"C:\\a", L"D:\\b"}},
      {L".;rel;\\\\host\\share", {L".", L"rel", L"\\\\host\\share"}},
      {L"\"C:\\with;semicolon\";D:\\", {L"C:\\with;semicolon", L"D:\\"}},
      {L"\"C:\\quoted dir\";x", {L"C:\\quoted dir", L"x"}},
      {L"C:\\a\"b;c\"d;e", {L"C:\\ab;cd", L"e"}},
      {L"\"\";\"", {}},  // empty in quotes; an unclosed quote
  };
  for (const Case& c : cases)
    EXPECT_EQ(splitList(c.list), c.items) << testing::PrintToString(c.list);
}

// Only .com and .exe are kept, in any case, with the order and spelling of the list. An empty list
// falls back to the default, but a list that names neither, such as .BAT;.CMD, gives no extensions
// at all.
TEST(WindowsLists, ProgramExtensions) {
  struct Case {
    const wchar_t* pathExt;
    Args extensions;
  };
  const Case cases[] = {
      {L"", {L".COM", L".EXE"}},  // unset: .COM;.EXE;.BAT;.CMD
      {L".EXE;.COM", {L".EXE", L".COM"}},
      {L".BAT;.Exe;.cmd;.ps1;.cOm", {L".Exe", L".cOm"}},
      {L".BAT;.CMD", {}},
      {L"EXE;.exe.bat;.ex", {}},
      {L"\".exe\"", {L".exe"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(programExtensions(c.pathExt), c.extensions) << testing::PrintToString(c.pathExt);
  EXPECT_TRUE(isProgramExtension(L".eXe"));
  EXPECT_FALSE(isProgramExtension(L".bat"));
  EXPECT_FALSE(isProgramExtension(L"exe"));
}

// The root counts the separator that follows it, if there is one: \\host\share\a\b gives 2 + 4 + 1
// + 5 + 1 = 13, while //host/share ends without one at 12. C:rel has only the drive as its root,
// so 2 and not 3.
TEST(WindowsPaths, RootLength) {
  struct Case {
    const wchar_t* path;
    std::size_t root;
  };
  const Case cases[] = {
      {L"", 0},
      {L"rel\\dir", 0},
      {L"C:", 2},
      {L"C:rel", 2},
      {L"C:\\", 3},
      {L"C:\\a\\b", 3},
      {L"C:/a", 3},
      {L"\\a", 1},
      {L"\\\\host\\share\\a\\b", 13},
      {L"//host/share", 12},
      {L"\\\\host", 6},
      {L"\\\\?\\C:\\a", 7},
      {L"\\\\?\\UNC\\host\\share\\a", 19},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rootLength(c.path), c.root) << testing::PrintToString(c.path);
}

TEST(WindowsPaths, LongPathForm) {
  EXPECT_EQ(longPathForm(L"C:\\a\\b"), L"\\\\?\\C:\\a\\b");
  EXPECT_EQ(longPathForm(L"\\\\host\\share\\a"), L"\\\\?\\UNC\\host\\share\\a");
}

}  // namespace
}  // namespace rw::windows
