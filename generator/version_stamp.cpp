/*
 * Makes the two stamp strings: one from git's answer, asked for in two ways before a fixed word
 * stands in, the other by integer arithmetic on a count of seconds, independent of the host's time
 * zone and calendar functions.
 */
#include "version_stamp.h"

#include <cstdio>

#include "platform.h"
#include "text.h"

namespace rw {

std::string gitVersion(const std::string& dir) {
  std::string output;
  if (platform::runProgram("git", {"-C", dir, "describe", "--tags", "--always"}, output)) {
    return std::string(text::trim(output));
  }
  if (platform::runProgram("git", {"-C", dir, "rev-parse", "--short", "HEAD"}, output)) {
    return std::string(text::trim(output));
  }
  return "unknown";
}

std::string formatTimestamp(std::int64_t secondsSinceEpoch) {
  std::int64_t days = secondsSinceEpoch / 86400;
  std::int64_t secondsOfDay = secondsSinceEpoch % 86400;
  // Division rounds toward zero, so -1 gives day 0 and second -1; this turns it into day -1,
  // second 86399.
  if (secondsOfDay < 0) {
    secondsOfDay += 86400;
    --days;
  }
  // Civil date from a day count (proleptic Gregorian calendar).
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Years are counted from March here, so the leap day comes last. For 0 seconds, dayOfYear is 306
  // and mp is 10, which gives 1 January; January and February add one to the year, giving 1970.
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(secondsOfDay / 3600),
                static_cast<long long>(secondsOfDay / 60 % 60),
                static_cast<long long>(secondsOfDay % 60));
  return buffer;
}

}  // namespace rw
