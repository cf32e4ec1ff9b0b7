/*
 * Exercises the basic Win32 services for threads, atomics and time. The thread tests start a
 * second thread and compare what it sees with the calling thread, and the time test converts a
 * date to ticks and back.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(LastError, IsPerThread) {
  SetLastError(5);
  DWORD other = 1;
  // The new thread must start with 0 and not inherit the 5, and its own 7 must not reach the
  // caller.
  std::thread([&] { other = GetLastError(); SetLastError(7); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), 5u);
}

TEST(Threads, IdsAndStackBase) {
  EXPECT_NE(GetCurrentThreadId(), 0u);
  DWORD other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, GetCurrentThreadId());
  int local = 0;
  char* base = static_cast<char*>(TessarinGetCurrentThreadStackBase());
  ASSERT_NE(base, nullptr);
  // The stack grows downwards, so its base lies above a local variable.
  EXPECT_GT(base, reinterpret_cast<char*>(&local));
}

TEST(Interlocked, CompareExchangeAndCounters) {
  LONG v = 0;
  EXPECT_EQ(InterlockedCompareExchange(&v, 7, 0), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 0), 7);
  EXPECT_EQ(v, 7);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { for (int k = 0; k < 10000; ++k) InterlockedIncrement(&v); });
  for (auto& t : threads) t.join();
  // The counter starts at 7 and eight threads add 10000 each; a lost update would give less than
  // 80007. Adding 0 serves as an atomic read.
  EXPECT_EQ(InterlockedExchangeAdd(&v, 0), 80007);
}

TEST(FileTime, SystemTimeRoundTrip) {
  const SYSTEMTIME st{2026, 12, 5, 25, 23, 59, 58, 123};
  FILETIME ft{};
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  // 2026-12-25T23:59:58.123Z in 100 ns ticks since 1601.
  const uint64_t ticks = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // The first number is the span from 1601 to 1970 in ticks; the second is the Unix time in
  // milliseconds, scaled by 10000.
  EXPECT_EQ(ticks, 116444736000000000ULL + 1798243198123ULL * 10000ULL);
  SYSTEMTIME back{};
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(back.wYear, 2026);
  EXPECT_EQ(back.wMonth, 12);
  EXPECT_EQ(back.wDay, 25);
  EXPECT_EQ(back.wDayOfWeek, 5);
  EXPECT_EQ(back.wSecond, 58);
  EXPECT_EQ(back.wMilliseconds, 123);
  // 30 February does not exist.
  const SYSTEMTIME bad{2026, 2, 0, 30, 0, 0, 0, 0};
  EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
