#include "Core/RealTimeClock.h"

#include "Core/Clock.h"

namespace vboard {

namespace {
constexpr std::int64_t kSecondsPerDay = 86400;

bool LeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, counting in 400-year
// eras of 146097 days with the year starting in March (so the leap day is
// the last day of the year).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  auto yoe = static_cast<unsigned>(y - era * 400);                  // [0, 399]
  unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;   // [0, 365]
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;              // [0, 146096]
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
}  // namespace

RealTimeClock::RealTimeClock(const Clock& clock) : clock_(clock) {
  EFI_TIME base{};
  base.Year = 2026;
  base.Month = 1;
  base.Day = 1;
  baseSeconds_ = ToSeconds(base);
}

std::int64_t RealTimeClock::ToSeconds(const EFI_TIME& t) {
  return DaysFromCivil(t.Year, t.Month, t.Day) * kSecondsPerDay + t.Hour * 3600 + t.Minute * 60 + t.Second;
}

EFI_TIME RealTimeClock::FromSeconds(std::int64_t seconds) {
  std::int64_t days = FloorDiv(seconds, kSecondsPerDay);
  std::int64_t rest = seconds - days * kSecondsPerDay;
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  EFI_TIME t{};
  t.Year = static_cast<UINT16>(year);
  t.Month = static_cast<UINT8>(month);
  t.Day = static_cast<UINT8>(day);
  t.Hour = static_cast<UINT8>(rest / 3600);
  t.Minute = static_cast<UINT8>(rest / 60 % 60);
  t.Second = static_cast<UINT8>(rest % 60);
  return t;
}

bool RealTimeClock::Valid(const EFI_TIME& t) {
  if (t.Year < 1900 || t.Year > 9999 || t.Month < 1 || t.Month > 12) return false;
  if (t.Day < 1 || t.Day > DaysInMonth(t.Year, t.Month)) return false;
  if (t.Hour > 23 || t.Minute > 59 || t.Second > 59 || t.Nanosecond > 999'999'999) return false;
  if (t.TimeZone != EFI_UNSPECIFIED_TIMEZONE && (t.TimeZone < -1440 || t.TimeZone > 1440)) return false;
  return (t.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) == 0;
}

EFI_TIME RealTimeClock::Now() const {
  auto elapsed = static_cast<std::int64_t>((clock_.NowNs() - anchorNs_) / 1'000'000'000ull);
  EFI_TIME t = FromSeconds(baseSeconds_ + elapsed);
  t.TimeZone = timeZone_;
  t.Daylight = daylight_;
  return t;
}

bool RealTimeClock::Set(const EFI_TIME& time) {
  if (!Valid(time)) return false;
  baseSeconds_ = ToSeconds(time);
  anchorNs_ = clock_.NowNs();
  timeZone_ = time.TimeZone;
  daylight_ = time.Daylight;
  return true;
}

EFI_TIME_CAPABILITIES RealTimeClock::Capabilities() {
  // One count per second, 50 ppm (in millionths of a ppm); a set clears the
  // fraction of a second.
  return {1, 50'000'000, TRUE};
}

}  // namespace vboard
