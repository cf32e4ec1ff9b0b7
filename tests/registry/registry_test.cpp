/*
 * Drives the emulated registry through the Win32 calls and CRegKey, using hive text that each test
 * writes to disk beforehand. The usual path is to write registry.reg, open a key, read values by
 * name and close the handle, comparing status and bytes with what the text should yield. The hive
 * file is state shared by the tests, so each one writes the machine file before its first lookup.
 * QueryValue wraps that path for single lookups, while Utf16Bytes and Le build the expected bytes.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/atl/CRegKey.h"
#include "tests/registry/registry_fixture.h"

using namespace tessarin::test;

namespace {

// Outcome of one lookup. If the key could not be opened, type and data keep their defaults, so
// look at status first.
struct Query {
  LSTATUS status = ERROR_SUCCESS;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// Opens the key, asks for the size, fetches the data and closes the key, so no handle outlives the
// call.
Query QueryValue(HKEY root, const char16_t* key, const char16_t* name) {
  HKEY h = nullptr;
  Query q;
  q.status = RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE, &h);
  // There is no handle to close on this path.
  if (q.status != ERROR_SUCCESS) return q;
  DWORD size = 0;
  // A null buffer asks for the type and the size only.
  q.status = RegQueryValueExW(h, name, nullptr, &q.type, nullptr, &size);
  if (q.status == ERROR_SUCCESS) {
    q.data.resize(size);
    // For an empty value data() may be null, which makes this a second size query; the result is
    // still an empty vector.
    q.status = RegQueryValueExW(h, name, nullptr, &q.type, q.data.data(), &size);
    q.data.resize(size);
  }
  // Reached after a failed value query too, so a missing value does not leak the handle.
  EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
  return q;
}

// Builds string data as the registry stores it, low byte first: u"%P" gives 25 00 50 00 00 00, the
// same bytes as the hex(2) value in the first test.
std::vector<BYTE> Utf16Bytes(std::u16string_view s) {
  std::vector<BYTE> out;
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  // These two bytes are one UTF-16 NUL, which counts as part of the stored data.
  out.insert(out.end(), {0, 0});
  return out;
}

// Copies the first n bytes of v as they lie in memory, so it relies on a little-endian host and on
// n being at most 8. Le(42, 4) gives 2a 00 00 00.
std::vector<BYTE> Le(uint64_t v, size_t n) {
  std::vector<BYTE> out(n);
  std::memcpy(out.data(), &v, n);
  return out;
}

}  // namespace

TEST(Registry, ReadsEveryValueFormOfRegeditText) {
  // The C++ escapes lie on top of the file's own: a backslash inside quotes is doubled in the file
  // and a quote has a backslash before it. D0 96 is U+0416 in UTF-8, so narrow hive text has to be
  // decoded as UTF-8. Blob continues on an indented line after a trailing backslash.
  WriteMachineRegistry(
      "; a comment line\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Vendor\\App]\r\n"
      "@=\"default\"\r\n"
      "\"Text\"=\"C:\\\\dir \\\"quoted\\\" \xD0\x96\"\r\n"
      "\"Number\"=dword:0000002a\r\n"
      "\"Wide\"=hex(b):00,00,00,00,01,00,00,00\r\n"
      "\"Blob\"=hex:de,ad,\\\r\n"
      "  be,ef\r\n"
      "\"Expand\"=hex(2):25,00,50,00,00,00\r\n"
      "\"Empty\"=hex:\r\n");
  // An empty and a null name both select the @ value, and "text" and "NUMBER" show that value
  // names ignore case. Wide has its only set bit at position 32, so losing the high half would
  // give 0.
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
  } cases[] = {
      {u"", REG_SZ, Utf16Bytes(u"default")},
      {nullptr, REG_SZ, Utf16Bytes(u"default")},
      {u"text", REG_SZ, Utf16Bytes(u"C:\\dir \"quoted\" \u0416")},
      {u"NUMBER", REG_DWORD, Le(42, 4)},
      {u"Wide", REG_QWORD, Le(1ULL << 32, 8)},
      {u"Blob", REG_BINARY, {0xde, 0xad, 0xbe, 0xef}},
      {u"Expand", REG_EXPAND_SZ, Utf16Bytes(u"%P")},
      {u"Empty", REG_BINARY, {}},
  };
  for (const Case& c : cases) {
    // A null name cannot go to length(), so it gets a label of its own.
    SCOPED_TRACE(c.name ? std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) : "(null)");
    // Key names are case-insensitive and WOW6432Node is an ordinary segment.
    const Query q = QueryValue(HKEY_LOCAL_MACHINE, u"software\\wow6432node\\VENDOR\\app", c.name);
    ASSERT_EQ(q.status, ERROR_SUCCESS);
    EXPECT_EQ(q.type, c.type);
    EXPECT_EQ(q.data, c.data);
  }
  EXPECT_EQ(QueryValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\Vendor\\App", u"Missing").status,
            ERROR_FILE_NOT_FOUND);
  // Vendor exists only below WOW6432Node, so a lookup that skipped or redirected that segment
  // would behave differently.
  EXPECT_EQ(QueryValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", u"x").status, ERROR_FILE_NOT_FOUND);
  // Parents of a written key exist; a doubled backslash names nothing.
  EXPECT_EQ(QueryValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node", u"x").status, ERROR_FILE_NOT_FOUND);
  HKEY h = nullptr;
  // QueryValue gives the same status for a missing key and a missing value, so only a direct open
  // proves that the parent exists. A single trailing backslash is accepted.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\", 0, KEY_READ, &h), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\\\WOW6432Node", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, QueryReportsSizeTypeAndShortBuffers) {
  WriteMachineRegistry("[HKEY_LOCAL_MACHINE\\K]\r\n\"S\"=\"abc\"\r\n");
  HKEY key = nullptr;
  // The 64-bit view flag is accepted and still finds K under its plain path.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"K", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"S", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 8u);  // three characters and the NUL, in UTF-16
  BYTE buf[8] = {};
  // Six bytes hold "abc" but not its NUL, so the call fails and puts the needed 8 back into size.
  size = 6;
  EXPECT_EQ(RegQueryValueExW(key, u"S", nullptr, &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  // A buffer without a size is refused, as the call could not know its capacity.
  EXPECT_EQ(RegQueryValueExW(key, u"S", nullptr, &type, buf, nullptr), ERROR_INVALID_PARAMETER);
  DWORD reserved = 0;
  // The reserved pointer must be null; pointing it at a zero is not enough.
  EXPECT_EQ(RegQueryValueExW(key, u"S", &reserved, &type, nullptr, &size), ERROR_INVALID_PARAMETER);
  // The narrow form hands strings out as UTF-8.
  char narrow[8] = {};
  size = sizeof narrow;
  ASSERT_EQ(RegQueryValueExA(key, "s", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size), ERROR_SUCCESS);
  // The size counts converted bytes, three letters and the NUL, and not the 8 bytes of the stored
  // form.
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(narrow, "abc");
  // A subkey opened from an open key, and the root itself through an empty name.
  HKEY same = nullptr;
  // A null subkey name opens the same key again under a new handle, and each of the two needs its
  // own close.
  ASSERT_EQ(RegOpenKeyExW(key, nullptr, 0, KEY_READ, &same), ERROR_SUCCESS);
  EXPECT_NE(same, key);
  EXPECT_EQ(RegCloseKey(same), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &same), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(same), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST(Registry, UnknownAndClosedHandlesAreRefused) {
  WriteMachineRegistry("[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=dword:1\r\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"K", 0, KEY_READ, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  DWORD size = 0;
  // The variable still holds the old handle value after the close, which must no longer reach K.
  EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  const HKEY forged = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0xdeadbeef));
  EXPECT_EQ(RegQueryValueExW(forged, u"V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  // Starts out non-null, so the check below shows that a failed open clears the result.
  HKEY out = forged;
  EXPECT_EQ(RegOpenKeyExW(forged, u"K", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"K", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(Registry, MalformedFilesAreReportedNotTrusted) {
  // One bad line spoils the whole hive: even where the line for K is well formed, opening K
  // reports corruption. The first body has no K at all, yet the answer is still corruption and not
  // a missing key.
  const char* bodies[] = {
      "\"V\"=dword:1\r\n",                                    // value before any key
      "[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=dword:123456789\r\n",  // nine digits
      "[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=hex:1,02\r\n",         // a single digit
      "[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=hex:0g\r\n",
      "[HKEY_LOCAL_MACHINE\\K]\r\n\"V=\"x\"\r\n",              // unterminated name
      "[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=\"x\r\n",              // unterminated text
      "[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=-\r\n",                // deletion
      "[-HKEY_LOCAL_MACHINE\\K]\r\n",
      "[HKEY_CURRENT_USER\\K]\r\n",                            // another hive's key in the machine file
      "[HKEY_LOCAL_MACHINE\\K\r\n",
      "[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=qword:1\r\n",
      "[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=hex:01,\\\r\n",        // continuation into the end of the file
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    WriteMachineRegistry(body);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"K", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
  }
  // Written directly because the fixture would add the very header this case has to lack.
  WriteFile(MachineDir() / "registry.reg", "REGEDIT5\r\n[HKEY_LOCAL_MACHINE\\K]\r\n");
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"K", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
  std::string garbage(4096, '\0');
  // A repeatable byte pattern that starts 13, 252. The multiplier is odd, so each run of 256 bytes
  // contains every byte value once.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) & 0xFF);
  WriteFile(MachineDir() / "registry.reg", garbage);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"K", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
  // The user hive is a separate file and stays readable.
  WriteUserRegistry("[HKEY_CURRENT_USER\\K]\r\n\"V\"=dword:7\r\n");
  // The machine file is still garbage at this point, so damage in one hive must not block the
  // other.
  EXPECT_EQ(QueryValue(HKEY_CURRENT_USER, u"K", u"V").data, Le(7, 4));
}

TEST(Registry, MutatedFilesAreParsedOrRefused) {
  const std::string valid =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\K\\Sub]\r\n@=\"d\"\r\n"
      "\"S\"=\"a\\\\b\\\"c\"\r\n\"D\"=dword:0000002a\r\n\"B\"=hex:01,02,\\\r\n  03\r\n"
      "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n";
  WriteFile(MachineDir() / "registry.reg", valid);
  // Proves that the unedited text parses, continuation line included; otherwise the rounds below
  // would exercise nothing but refusals.
  EXPECT_EQ(QueryValue(HKEY_LOCAL_MACHINE, u"K\\Sub", u"B").data, (std::vector<BYTE>{1, 2, 3}));
  // The fixed seed makes each run apply the same edits, so a failing round can be repeated.
  uint32_t x = 12345;
  auto next = [&x] { return x = x * 1103515245u + 12345u; };
  for (int round = 0; round < 400; ++round) {
    std::string text = valid;
    // One to four edits for each round, all starting again from the valid text.
    for (int edits = 1 + next() % 4; edits > 0; --edits) {
      const size_t at = next() % text.size();
      switch (next() % 3) {
        case 0: text[at] = static_cast<char>(next() >> 8); break;
        // erase stops at the end of the string, so a count that reaches past it is harmless.
        case 1: text.erase(at, 1 + next() % 8); break;
        // The literal has ten characters that matter to the parser, so the index 0 to 9 never
        // picks its NUL.
        default: text.insert(at, 1, "\\\"[]=,:@\r\n"[next() % 10]); break;
      }
      // An empty text would make the modulo by text.size() above divide by zero.
      if (text.empty()) text = "x";
    }
    WriteFile(MachineDir() / "registry.reg", text);
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"K\\Sub", 0, KEY_READ, &key);
    // An edit may miss the key, rename it or break the syntax, which accounts for these three
    // answers.
    ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND || status == ERROR_REGISTRY_CORRUPT)
        << status;
    if (status != ERROR_SUCCESS) continue;
    for (const char16_t* name : {u"", u"S", u"D", u"B", u"Q"}) {
      DWORD size = 0;
      // The status is ignored because an edit may have removed or changed the value; the call only
      // has to return.
      RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size);
    }
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
}

TEST(Registry, ReadsUtf16FilesAsRegeditWritesThem) {
  // The leading U+FEFF becomes the bytes FF FE, the mark of little-endian UTF-16.
  const std::u16string text =
      u"\uFEFFWindows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"\u0416\"=\"\u0436\"\r\n";
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  WriteFile(MachineDir() / "registry.reg", bytes);
  const Query q = QueryValue(HKEY_LOCAL_MACHINE, u"K", u"\u0416");
  ASSERT_EQ(q.status, ERROR_SUCCESS);
  EXPECT_EQ(q.data, Utf16Bytes(u"\u0436"));
}

TEST(Registry, AFileRewrittenDuringTheProgramIsReadAgain) {
  WriteMachineRegistry("[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=dword:1\r\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"K", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD value = 0;
  CRegKey reader;
  // The queries below go through this one handle, which stays open across the rewrites.
  reader.m_hKey = key;
  ASSERT_EQ(reader.QueryDWORDValue(u"V", value), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  // Same size, written within the same file-time tick.
  WriteMachineRegistry("[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=dword:2\r\n");
  // A cache that compared only size and time would still answer 1.
  ASSERT_EQ(reader.QueryDWORDValue(u"V", value), ERROR_SUCCESS);
  EXPECT_EQ(value, 2u);
  // The open key disappears from the file.
  WriteMachineRegistry("[HKEY_LOCAL_MACHINE\\Other]\r\n");
  // A handle whose key has vanished gets a status of its own, different from the one for a missing
  // value.
  EXPECT_EQ(reader.QueryDWORDValue(u"V", value), 1018u);
  std::remove((MachineDir() / "registry.reg").c_str());
  // A hive without a file acts as an empty one and not as a corrupt one.
  EXPECT_EQ(QueryValue(HKEY_LOCAL_MACHINE, u"K", u"V").status, ERROR_FILE_NOT_FOUND);
}

TEST(Registry, ConcurrentReadersSeeConsistentValues) {
  WriteMachineRegistry("[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=dword:5\r\n");
  std::vector<std::thread> threads;
  // One counter for each thread, so no lock is needed; the vector is not resized while they run.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i)
        if (QueryValue(HKEY_LOCAL_MACHINE, u"K", u"V").data != Le(5, 4)) ++failures[t];
    });
  // The counters may be read only after all threads have ended.
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(CRegKey, TypedReadersCheckTypeSizeAndTerminator) {
  // hex(1) stores raw bytes as REG_SZ, so it can make strings that quoted text cannot: Odd ends in
  // half a character and Open lacks the NUL. Short is a REG_DWORD of two bytes.
  WriteMachineRegistry(
      "[HKEY_LOCAL_MACHINE\\K]\r\n"
      "\"Text\"=\"abc\"\r\n"
      "\"Odd\"=hex(1):61,00,62\r\n"
      "\"Open\"=hex(1):61,00,62,00\r\n"
      "\"Number\"=dword:9\r\n"
      "\"Short\"=hex(4):09,00\r\n"
      "\"Wide\"=hex(b):09,00,00,00,00,00,00,00\r\n");
  CRegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"K"), ERROR_SUCCESS);
  WCHAR text[8] = {};
  // Capacity in characters going in, length with the NUL coming out, so it is set again before
  // each further call.
  ULONG chars = 8;
  ASSERT_EQ(key.QueryStringValue(u"Text", text, &chars), ERROR_SUCCESS);
  EXPECT_EQ(chars, 4u);
  EXPECT_EQ(std::u16string(text), u"abc");
  chars = 2;
  EXPECT_EQ(key.QueryStringValue(u"Text", text, &chars), ERROR_MORE_DATA);
  EXPECT_EQ(chars, 4u);
  chars = 8;
  EXPECT_EQ(key.QueryStringValue(u"Odd", text, &chars), ERROR_INVALID_DATA);
  chars = 8;
  // The missing terminator is reported and not added silently.
  EXPECT_EQ(key.QueryStringValue(u"Open", text, &chars), ERROR_INVALID_DATA);
  chars = 8;
  EXPECT_EQ(key.QueryStringValue(u"Number", text, &chars), ERROR_INVALID_DATA);
  DWORD number = 0;
  EXPECT_EQ(key.QueryDWORDValue(u"Number", number), ERROR_SUCCESS);
  EXPECT_EQ(number, 9u);
  EXPECT_EQ(key.QueryDWORDValue(u"Short", number), ERROR_INVALID_DATA);
  // Eight bytes do not fit a DWORD, so the size error comes before the wrong type is noticed.
  EXPECT_EQ(key.QueryDWORDValue(u"Wide", number), ERROR_MORE_DATA);
  ULONGLONG wide = 0;
  EXPECT_EQ(key.QueryQWORDValue(u"Wide", wide), ERROR_SUCCESS);
  EXPECT_EQ(wide, 9u);
  EXPECT_EQ(key.QueryDWORDValue(u"Missing", number), ERROR_FILE_NOT_FOUND);
}
