// The local time and debugger output.
#include <windows.h>

#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

extern "C" void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  // Seconds and milliseconds come from this one reading, so they belong to the same instant.
  timeval now{};
  ::gettimeofday(&now, nullptr);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  // tm counts years from 1900 and months from 0, SYSTEMTIME from year 0 and month 1: 124 becomes
  // 2024. Weekdays start at Sunday as 0 in both.
  lpSystemTime->wYear = static_cast<WORD>(local.tm_year + 1900);
  lpSystemTime->wMonth = static_cast<WORD>(local.tm_mon + 1);
  lpSystemTime->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  lpSystemTime->wDay = static_cast<WORD>(local.tm_mday);
  lpSystemTime->wHour = static_cast<WORD>(local.tm_hour);
  lpSystemTime->wMinute = static_cast<WORD>(local.tm_min);
  lpSystemTime->wSecond = static_cast<WORD>(local.tm_sec);
  lpSystemTime->wMilliseconds = static_cast<WORD>(now.tv_usec / 1000);
}

// Debugger output goes to stderr, in one write.
extern "C" void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
  if (!lpOutputString) return;
  // Tracing between a failed call and the caller's GetLastError must not change the error, which
  // SetLastError puts back after the write.
  const DWORD lastError = GetLastError();
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, lpOutputString, std::strlen(lpOutputString));
  SetLastError(lastError);
}
