// FILETIME arithmetic shared by every layer: 100-nanosecond ticks since 1601-01-01 UTC, their relation to the Unix
// epoch, and civil dates (proleptic Gregorian, UTC).
#ifndef TESSARIN_PLATFORM_CORE_FILE_TIME_H
#define TESSARIN_PLATFORM_CORE_FILE_TIME_H

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tessarin::core {

inline constexpr uint64_t kTicksPerMillisecond = 10'000;
inline constexpr uint64_t kTicksPerSecond = 10'000'000;
inline constexpr uint64_t kTicksPerDay = 86'400 * kTicksPerSecond;
inline constexpr int64_t kDaysFrom1601To1970 = 134'774;
inline constexpr int64_t kUnixEpochSeconds = kDaysFrom1601To1970 * 86'400;  // 1970-01-01 in seconds since 1601
inline constexpr uint64_t kUnixEpochTicks = static_cast<uint64_t>(kUnixEpochSeconds) * kTicksPerSecond;
inline constexpr uint64_t kMaxFileTimeTicks = 0x7FFF'FFFF'FFFF'FFFFull;  // FILETIME's range: the high bit is clear

constexpr uint64_t TicksOf(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

constexpr FILETIME FileTimeOf(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFF'FFFFu), static_cast<DWORD>(ticks >> 32)};
}

// Whole seconds since 1970-01-01 (rounded down), negative before it.
constexpr int64_t UnixSecondsOf(const FILETIME& t) {
  return static_cast<int64_t>(TicksOf(t) / kTicksPerSecond) - kUnixEpochSeconds;
}

// The FILETIME of a Unix time; times before 1601 are clamped to 0.
constexpr FILETIME FileTimeOfUnixSeconds(int64_t seconds) {
  return FileTimeOf(seconds <= -kUnixEpochSeconds ? 0
                                                  : static_cast<uint64_t>(seconds + kUnixEpochSeconds) * kTicksPerSecond);
}

struct CivilTime {
  int year, month, day, hour, minute, second;
  uint64_t subSecondTicks;
  int dayOfWeek;  // 0 = Sunday
};

constexpr CivilTime CivilOf(uint64_t ticks) {
  const auto days = std::chrono::sys_days{std::chrono::days{static_cast<int64_t>(ticks / kTicksPerDay) -
                                                             kDaysFrom1601To1970}};
  const std::chrono::year_month_day ymd{days};
  const uint64_t inDay = ticks % kTicksPerDay;
  const uint64_t seconds = inDay / kTicksPerSecond;
  return CivilTime{static_cast<int>(ymd.year()),
                   static_cast<int>(static_cast<unsigned>(ymd.month())),
                   static_cast<int>(static_cast<unsigned>(ymd.day())),
                   static_cast<int>(seconds / 3600),
                   static_cast<int>(seconds / 60 % 60),
                   static_cast<int>(seconds % 60),
                   inDay % kTicksPerSecond,
                   static_cast<int>(std::chrono::weekday{days}.c_encoding())};
}

// The ticks of a civil time, or nothing when a field is out of range (second 60 and hour 24 are not accepted) or
// the time lies outside FILETIME's range. dayOfWeek is not read.
constexpr std::optional<uint64_t> TicksOfCivil(const CivilTime& c) {
  if (c.year < 1601 || c.year > 30828 || c.month < 1 || c.month > 12 || c.day < 1 || c.hour < 0 || c.hour > 23 ||
      c.minute < 0 || c.minute > 59 || c.second < 0 || c.second > 59 || c.subSecondTicks >= kTicksPerSecond)
    return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{c.year}, std::chrono::month{static_cast<unsigned>(c.month)},
                                        std::chrono::day{static_cast<unsigned>(c.day)}};
  if (!ymd.ok()) return std::nullopt;
  const auto days = static_cast<uint64_t>(std::chrono::sys_days{ymd}.time_since_epoch().count() + kDaysFrom1601To1970);
  const unsigned __int128 ticks = static_cast<unsigned __int128>(days) * kTicksPerDay +
                                  static_cast<uint64_t>(c.hour * 3600 + c.minute * 60 + c.second) * kTicksPerSecond +
                                  c.subSecondTicks;
  if (ticks > kMaxFileTimeTicks) return std::nullopt;
  return static_cast<uint64_t>(ticks);
}

}  // namespace tessarin::core

#endif
