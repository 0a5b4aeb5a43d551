/*
 * Reads the clock and breaks the time down in UTC into the fields of a tIME record.
 */
#include "imaging/png/PNGFormat.h"

#include <ctime>

namespace dov {

namespace {

constexpr int kTmYearBase = 1900;

}  // namespace

TPNGTime CurrentPNGTime() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  TPNGTime time;
  // std::tm counts years from 1900 and months from 0, so both are shifted to the calendar values a
  // tIME record holds.
  time.Year = static_cast<std::uint16_t>(utc.tm_year + kTmYearBase);
  time.Month = static_cast<std::uint8_t>(utc.tm_mon + 1);
  time.Day = static_cast<std::uint8_t>(utc.tm_mday);
  time.Hour = static_cast<std::uint8_t>(utc.tm_hour);
  time.Minute = static_cast<std::uint8_t>(utc.tm_min);
  time.Second = static_cast<std::uint8_t>(utc.tm_sec);
  return time;
}

}  // namespace dov
