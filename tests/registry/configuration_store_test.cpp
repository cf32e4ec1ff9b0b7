/*
 * Writes a machine registry as .reg text and reads settings back by path. The start of a path
 * selects the registry key, the last part names the value, and the stored data must fit a DWORD.
 * Each read is checked twice, for its result code and for the output variable, which a failed read
 * must leave alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/ConfigurationStore.h"
#include "tests/registry/registry_fixture.h"

using namespace tessarin::test;

namespace {

// No row expects this number from a successful read, so finding it afterwards proves that nothing
// was written.
constexpr DWORD kUntouched = 0xA5A5A5A5u;

// In the rows, result 2 means that the key or value does not exist, 87 that the path is not
// acceptable and 1006 that the stored type, size or number does not fit.
struct Case {
  const char16_t* path;
  DWORD result;
  DWORD value;  // kUntouched when the read fails
};

}  // namespace

TEST(ConfigurationStore, MapsPathsToKeysAndConvertsValues) {
  // V holds a different number in each key, so the number read tells which key a path led to. For
  // example, \CRYPTOGRAPHY\X\V gives 32 from under WOW6432Node, while \CRYPTOGRAPHY64\X\V gives
  // 100 from the key outside it.
  WriteMachineRegistry(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tessarin\\Cryptography\\CurrentVersion\\CAdES]\r\n"
      "\"LegacyCRLRetrieve\"=dword:00000001\r\n"
      "\"Text\"=\"1\"\r\n"
      "\"Small\"=hex(b):05,00,00,00,00,00,00,00\r\n"
      "\"Negative\"=hex(b):ff,ff,ff,ff,ff,ff,ff,ff\r\n"
      "\"Big\"=hex(b):00,00,00,00,01,00,00,00\r\n"
      "\"ShortQword\"=hex(b):05,00,00,00\r\n"
      "\"LongDword\"=hex(4):05,00,00,00,00\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tessarin\\Cryptography\\CurrentVersionX]\r\n"
      "\"V\"=dword:0000000b\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessarin\\Cryptography\\CurrentVersion]\r\n"
      "\"V\"=dword:00000040\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\X]\r\n"
      "\"V\"=dword:00000064\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Cryptography\\X]\r\n"
      "\"V\"=dword:00000020\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Cryptography\\OID\\EncodingType 0\\"
      "CertDllCreateCertificateChainEngine\\Config]\r\n"
      "\"ChainUrlRetrievalTimeoutMilliseconds\"=dword:00003a98\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tessarin\\Settings\\Users\\Default\\Sub]\r\n"
      "\"V\"=dword:00000003\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tessarin\\Settings\\Users\\Default]\r\n"
      "\"Top\"=dword:00000004\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Y]\r\n"
      "\"V\"=dword:00000006\r\n");
  // The prefix has 14 characters, and 14 + 246 = 260 is still accepted: the result is 2, not 87.
  // One more character makes it 87.
  const std::u16string longPath = u"\\config\\CAdES\\" + std::u16string(246, u'a');  // 260 characters
  const std::u16string tooLong = longPath + u"x";
  // The path itself has only 250 characters, but the key it maps to has 57 + 1 + 240 = 298 below
  // the root.
  const std::u16string longKey = u"\\config\\" + std::u16string(240, u'a') + u"\\V";  // subkey over 255
  // Prefixes match in any letter case, and a path with no known prefix falls back to the same key
  // as \LOCAL. A 64-bit value is accepted if it fits 32 bits or is a small negative such as -1,
  // which becomes 0xFFFFFFFF; 0x100000000 is refused.
  const Case cases[] = {
      {u"\\config\\CAdES\\LegacyCRLRetrieve", 0, 1},
      {u"\\CONFIG\\cades\\legacycrlretrieve", 0, 1},
      {u"\\CRYPTOGRAPHY\\OID\\EncodingType 0\\CertDllCreateCertificateChainEngine\\Config\\"
       u"ChainUrlRetrievalTimeoutMilliseconds",
       0, 15000},
      {u"\\CRYPTOGRAPHY64\\X\\V", 0, 100},
      {u"\\CRYPTOGRAPHY\\X\\V", 0, 32},
      {u"\\CONFIGX\\V", 0, 11},  // "\CONFIG" matches with no boundary check
      {u"\\Config64\\V", 0, 64},
      {u"\\SysControl\\Y\\V", 0, 6},
      {u"\\LOCAL\\Sub\\V", 0, 3},
      {u"\\Sub\\V", 0, 3},
      {u"\\local\\Top", 0, 4},
      {u"\\localSub\\V", 0, 3},
      {u"\\config\\CAdES\\Small", 0, 5},
      {u"\\config\\CAdES\\Negative", 0, 0xFFFFFFFFu},
      {u"\\config\\CAdES\\Big", 1006, kUntouched},
      {u"\\config\\CAdES\\ShortQword", 1006, kUntouched},
      {u"\\config\\CAdES\\LongDword", 1006, kUntouched},
      {u"\\config\\CAdES\\Text", 1006, kUntouched},
      {u"\\config\\CAdES\\Missing", 2, kUntouched},
      {u"\\config\\NoSuchKey\\V", 2, kUntouched},
      {u"", 87, kUntouched},
      {u"\\V", 87, kUntouched},
      {u"NoBackslash", 87, kUntouched},
      {u"\\config\\CAdES\\", 87, kUntouched},
      {longPath.c_str(), 2, kUntouched},
      {tooLong.c_str(), 87, kUntouched},
      {longKey.c_str(), 87, kUntouched},
  };
  for (const Case& c : cases) {
    // Narrowing each character is enough for the trace, since the paths are plain ASCII.
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    DWORD value = kUntouched;
    EXPECT_EQ(ReadSettingDword(c.path, &value), c.result);
    EXPECT_EQ(value, c.value);
  }
  DWORD value = kUntouched;
  EXPECT_EQ(ReadSettingDword(nullptr, &value), 87u);
  EXPECT_EQ(ReadSettingDword(u"\\config\\CAdES\\LegacyCRLRetrieve", nullptr), 87u);
}

TEST(ConfigurationStore, AMalformedRegistryFileFailsTheRead) {
  // The broken line lies in another key than the one read below. One bad value fails the read with
  // its own code, so it cannot pass for a missing setting.
  WriteMachineRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\"V\"=dword:xyz\r\n");
  DWORD value = kUntouched;
  EXPECT_EQ(ReadSettingDword(u"\\config\\CAdES\\LegacyCRLRetrieve", &value),
            static_cast<DWORD>(NTE_PROVIDER_DLL_FAIL));
  EXPECT_EQ(value, kUntouched);
}
