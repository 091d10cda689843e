/*
 * Pins formatTimestamp to UTC text for seconds counted from 1970: the epoch itself, a leap day,
 * year boundaries and a negative count.
 */
#include "version_stamp.h"

#include <gtest/gtest.h>

namespace rw {
namespace {

TEST(Timestamp, FormatsUtc) {
  EXPECT_EQ(formatTimestamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(formatTimestamp(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(formatTimestamp(1798761599), "2026-12-31T23:59:59Z");
  EXPECT_EQ(formatTimestamp(4102444800), "2100-01-01T00:00:00Z");
  EXPECT_EQ(formatTimestamp(-1), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace rw
