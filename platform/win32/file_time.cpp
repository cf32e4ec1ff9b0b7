// FILETIME (100-nanosecond intervals since 1601-01-01 UTC) and its conversions.
#include <windows.h>

#include <ctime>

#include "platform/core/file_time.h"

using namespace tessarin::core;

// Converts between the system clock, FILETIME and SYSTEMTIME by way of one unsigned 64-bit tick
// count. Split dates are built from ticks or turned into ticks by the core helpers, and the
// functions here add the argument checks and the Win32 error codes. They keep no state of their
// own and can be called in any order.
extern "C" void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  if (!lpSystemTimeAsFileTime) return;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  *lpSystemTimeAsFileTime = FileTimeOf(kUnixEpochTicks + static_cast<uint64_t>(ts.tv_sec) * kTicksPerSecond +
                                       static_cast<uint64_t>(ts.tv_nsec) / 100);
}

extern "C" BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime || (lpFileTime->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const CivilTime c = CivilOf(TicksOf(*lpFileTime));
  lpSystemTime->wYear = static_cast<WORD>(c.year);
  lpSystemTime->wMonth = static_cast<WORD>(c.month);
  lpSystemTime->wDay = static_cast<WORD>(c.day);
  lpSystemTime->wDayOfWeek = static_cast<WORD>(c.dayOfWeek);
  lpSystemTime->wHour = static_cast<WORD>(c.hour);
  lpSystemTime->wMinute = static_cast<WORD>(c.minute);
  lpSystemTime->wSecond = static_cast<WORD>(c.second);
  // Division drops what is below a millisecond: 1,234,567 ticks give 123, and the other 4,567
  // ticks are lost on the way back.
  lpSystemTime->wMilliseconds = static_cast<WORD>(c.subSecondTicks / kTicksPerMillisecond);
  return TRUE;
}

extern "C" BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  if (!lpSystemTime || !lpFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME& st = *lpSystemTime;
  // Milliseconds above 999 are refused, not carried into the seconds. The caller's wDayOfWeek is
  // not read.
  const std::optional<uint64_t> ticks =
      st.wYear > 30827 || st.wMilliseconds > 999
          ? std::nullopt
          : TicksOfCivil(CivilTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                                   st.wMilliseconds * kTicksPerMillisecond, 0});
  if (!ticks) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpFileTime = FileTimeOf(*ticks);
  return TRUE;
}

extern "C" LONG WINAPI CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
  const uint64_t a = TicksOf(*lpFileTime1), b = TicksOf(*lpFileTime2);
  // Comparing instead of subtracting keeps the sign right, since a 64-bit difference may not fit
  // in a LONG.
  return a < b ? -1 : (a > b ? 1 : 0);
}
