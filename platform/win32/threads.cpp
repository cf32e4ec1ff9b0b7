// Thread and process identifiers, the thread's stack base, sleeping and interlocked operations.
#include <windows.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

extern "C" DWORD WINAPI GetCurrentThreadId(void) {
  // The initializer runs once in each thread, so later calls return the stored id without another
  // system call.
  thread_local const DWORD tid = static_cast<DWORD>(::syscall(SYS_gettid));
  return tid;
}

extern "C" DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(::getpid()); }

extern "C" void WINAPI Sleep(DWORD dwMilliseconds) {
  // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps the nanoseconds below the 1000000000
  // that nanosleep rejects.
  timespec ts{static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
  // A signal handler can cut the sleep short; nanosleep then leaves the unslept time in ts, so the
  // next round waits only for the rest.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

extern "C" void* WINAPI TessarinGetCurrentThreadStackBase(void) {
  thread_local void* base = [] {
    void* result = nullptr;
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      // pthread_attr_getstack gives the lowest address, so adding the size yields the high end,
      // where a downward-growing stack starts.
      if (::pthread_attr_getstack(&attr, &addr, &size) == 0) result = static_cast<char*>(addr) + size;
      ::pthread_attr_destroy(&attr);
    }
    return result;
  }();
  return base;
}

namespace {
std::atomic_ref<LONG> Atomic(LONG volatile* p) { return std::atomic_ref<LONG>(*const_cast<LONG*>(p)); }
}  // namespace

// fetch_add returns the old value; adding 1 gives the caller the new one, whereas
// InterlockedExchangeAdd returns the old.
extern "C" LONG WINAPI InterlockedIncrement(LONG volatile* Addend) { return Atomic(Addend).fetch_add(1) + 1; }

extern "C" LONG WINAPI InterlockedDecrement(LONG volatile* Addend) { return Atomic(Addend).fetch_sub(1) - 1; }

extern "C" LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value) {
  return Atomic(Target).exchange(Value);
}

extern "C" LONG WINAPI InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
  return Atomic(Addend).fetch_add(Value);
}

extern "C" LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand) {
  // A failed exchange stores the current value in Comparand, and a successful one means they were
  // equal, so Comparand ends as the previous value.
  Atomic(Destination).compare_exchange_strong(Comparand, Exchange);
  return Comparand;
}
