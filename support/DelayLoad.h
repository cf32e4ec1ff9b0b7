// Delay-load binding of the CryptoAPI functions that libtessarin-xades.so calls.
//
// Each crypt32 and advapi32 function the library calls goes through a slot of the binding table
// (generated/support/DelayLoadImports.inc); the slot is filled at the function's first call by DelayLoadBind, which
// runs the steps of a delay-load routine and asks the notification hook CryptoApiDelayLoadHook at each of them.
// The hook binds crypt32 to the companion library certshim and 35 provider functions of advapi32 to provshim once
// certshim is found loaded in the process; until then, and for everything else, the platform's own functions are
// bound. A binding made stays for the life of the process.
#ifndef TESSARIN_SUPPORT_DELAY_LOAD_H
#define TESSARIN_SUPPORT_DELAY_LOAD_H

#include <windows.h>

#include <string>

// Notifications of the delay-load routine.
enum DelayLoadNotification : unsigned {
  kDliStartProcessing = 0,
  kDliNotePreLoadLibrary = 1,
  kDliNotePreGetProcAddress = 2,
  kDliFailLoadLib = 3,
  kDliFailGetProc = 4,
  kDliNoteEndProcessing = 5,
};

// What the routine is binding: the library's name (the hook may replace it), the procedure's name, and the module
// and address as far as they are known.
struct DelayLoadInfo {
  const char* libraryName;
  const char* procedureName;
  HMODULE module;
  FARPROC procedure;
};

// The notification hook: a module (notification 1), a procedure address (2), or nullptr to let the routine go on.
// It never changes the thread's last-error value.
void* CryptoApiDelayLoadHook(unsigned notification, DelayLoadInfo* info);

// The install path of a companion ("remsig", "provshim", "certshim"; "" for remsig's folder) from the installer's
// component lookup; empty for another name or a failed lookup (which writes the installer message as a trace
// record). Only an absolute path is returned.
std::string GetComponentDllPath(const std::string& fileName);

// The file name by which certshim is found loaded in the process.
constexpr const char* kCertShimFileName = "libcertshim.so";

// Binds slot index of the table and returns the address now in it (called by the table's first-call stubs).
extern "C" void* DelayLoadBind(unsigned index);

#endif
