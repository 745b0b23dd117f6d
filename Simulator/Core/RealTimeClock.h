// The board's real-time clock: a calendar time that runs with the board's
// virtual clock. At power-on it reads 2026-01-01 00:00:00 (local time, no
// time zone); SetTime moves it to the given time from that moment on. The
// clock counts whole seconds: setting it starts a new second.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiTables.h>

#include <cstdint>

namespace vboard {

class Clock;

class RealTimeClock {
 public:
  explicit RealTimeClock(const Clock& clock);

  EFI_TIME Now() const;
  // false (and no change) when a field is out of range.
  bool Set(const EFI_TIME& time);
  static bool Valid(const EFI_TIME& time);
  static EFI_TIME_CAPABILITIES Capabilities();

  // Seconds since 1970-01-01 00:00:00 of a calendar time, and back.
  static std::int64_t ToSeconds(const EFI_TIME& time);
  static EFI_TIME FromSeconds(std::int64_t seconds);

 private:
  const Clock& clock_;
  std::int64_t baseSeconds_;     // calendar time at anchorNs_
  std::uint64_t anchorNs_ = 0;   // virtual time of the last set (power-on: 0)
  INT16 timeZone_ = EFI_UNSPECIFIED_TIMEZONE;
  UINT8 daylight_ = 0;
};

}  // namespace vboard
