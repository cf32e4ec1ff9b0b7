// The trace settings of this library and its start-up and shutdown in the shared trace registry.
//
// Settings are looked up under this library's file name (without folders): the registry of the machine tree,
// HKEY_LOCAL_MACHINE "SOFTWARE\Tessarin\Trace", values <name> (level text: "0" to "4", empty for 3, or the path of a
// .trc settings file), <name>.logfile and ProcessFlags (bit 0: category names in lines, bit 1: call-site prefix and
// line); failing those, section "Trace" of Tessarin/Trace.ini in the machine tree, then in the user tree.
#ifndef TESSARIN_SUPPORT_TRACE_SETTINGS_H
#define TESSARIN_SUPPORT_TRACE_SETTINGS_H

#include <windows.h>

#include <string>

// Creates or joins this process's trace registry, registers this library's module record and its categories
// QVTraceGeneral and QVTraceSnapin, and applies the settings. Never throws: a failure leaves the library working
// without trace output (false).
bool StartTrace() noexcept;

// Gives the module and category records back, closes the log file and this library's view of the registry.
void StopTrace() noexcept;

// Reads the settings and sets this library's live level; 0 or a Win32 error (126 when this library's module record
// is not found under its name).
DWORD InitTraceSettings();

// A key of section "Trace" from the machine tree's Trace.ini, else the user tree's: 0 with *count characters, or 2
// with *count = 0.
DWORD ReadTraceIniString(const std::u16string& key, WCHAR* buffer, DWORD* count);

#endif
