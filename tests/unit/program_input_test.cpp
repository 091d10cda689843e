// A program given text on its standard input while its output is read: no size makes the
// two wait on each other, and a program that stops reading early only loses the rest.
#include <gtest/gtest.h>

#include <string>

#include "platform.h"

#ifndef _WIN32
namespace rw {
namespace {

TEST(ProgramInput, TextInAndOutWhateverTheSize) {
  for (std::size_t size :
       {std::size_t(0), std::size_t(1), std::size_t(65536), std::size_t(3) << 20}) {
    SCOPED_TRACE(size);
    std::string input;
    for (std::size_t i = 0; i < size; ++i)
      input += static_cast<char>('a' + i % 26);
    std::string output = "stale";
    ASSERT_TRUE(platform::runProgram("cat", {}, input, output));
    EXPECT_EQ(output, input);
  }
}

TEST(ProgramInput, AProgramThatStopsReadingEarly) {
  std::string output;
  EXPECT_TRUE(platform::runProgram("head", {"-c", "5"}, std::string(1 << 22, 'x'), output));
  EXPECT_EQ(output, "xxxxx");
  EXPECT_FALSE(platform::runProgram("false", {}, std::string("input"), output));
  EXPECT_TRUE(platform::runProgram("cat", {}, std::nullopt, output));  // the null device
  EXPECT_EQ(output, "");
}

}  // namespace
}  // namespace rw
#endif
