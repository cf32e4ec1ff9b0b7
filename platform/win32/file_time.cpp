// FILETIME (100-nanosecond intervals since 1601-01-01 UTC) and its conversions.
#include <windows.h>

#include <chrono>
#include <ctime>

namespace {

constexpr uint64_t kTicksPerSecond = 10000000ULL;
constexpr uint64_t kUnixEpochTicks = 116444736000000000ULL;  // 1970-01-01 as FILETIME

uint64_t ToTicks(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME FromTicks(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

extern "C" void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  if (!lpSystemTimeAsFileTime) return;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const uint64_t ticks = kUnixEpochTicks + static_cast<uint64_t>(ts.tv_sec) * kTicksPerSecond +
                         static_cast<uint64_t>(ts.tv_nsec) / 100;
  *lpSystemTimeAsFileTime = FromTicks(ticks);
}

extern "C" BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime || (lpFileTime->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint64_t ticks = ToTicks(*lpFileTime);
  // Days since 1601-01-01, then the civil date by Howard Hinnant's algorithm shifted to the 1970 epoch.
  const int64_t totalSeconds = static_cast<int64_t>(ticks / kTicksPerSecond);
  const int64_t days = totalSeconds / 86400 - 134774;  // 134774 days from 1601-01-01 to 1970-01-01
  const int64_t secondsOfDay = totalSeconds % 86400;
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  const std::chrono::weekday wd{std::chrono::sys_days{std::chrono::days{days}}};
  lpSystemTime->wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
  lpSystemTime->wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
  lpSystemTime->wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
  lpSystemTime->wDayOfWeek = static_cast<WORD>(wd.c_encoding());
  lpSystemTime->wHour = static_cast<WORD>(secondsOfDay / 3600);
  lpSystemTime->wMinute = static_cast<WORD>(secondsOfDay / 60 % 60);
  lpSystemTime->wSecond = static_cast<WORD>(secondsOfDay % 60);
  lpSystemTime->wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / 10000);
  return TRUE;
}

extern "C" BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  if (!lpSystemTime || !lpFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME& st = *lpSystemTime;
  const std::chrono::year_month_day ymd{std::chrono::year{st.wYear}, std::chrono::month{st.wMonth},
                                        std::chrono::day{st.wDay}};
  if (st.wYear < 1601 || st.wYear > 30827 || !ymd.ok() || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t days = std::chrono::sys_days{ymd}.time_since_epoch().count() + 134774;
  const uint64_t seconds = static_cast<uint64_t>(days) * 86400 + st.wHour * 3600u + st.wMinute * 60u + st.wSecond;
  *lpFileTime = FromTicks(seconds * kTicksPerSecond + st.wMilliseconds * 10000ULL);
  return TRUE;
}

extern "C" LONG WINAPI CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
  const uint64_t a = ToTicks(*lpFileTime1), b = ToTicks(*lpFileTime2);
  return a < b ? -1 : (a > b ? 1 : 0);
}
