// Provider search by algorithm over the platform's providers, and the provider-type enumeration in UTF-16.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/atl/exceptions.h"
#include "support/HandleHolders.h"
#include "support/ProviderSearch.h"

namespace {

// The first call asks for the size and the second for the text. A failure in either gives an empty
// string, which then fails the comparison with an expected name.
std::string ProviderName(HCRYPTPROV prov) {
  DWORD cb = 0;
  if (!CryptGetProvParam(prov, PP_NAME, nullptr, &cb, 0)) return {};
  std::string name(cb, '\0');
  if (!CryptGetProvParam(prov, PP_NAME, reinterpret_cast<BYTE*>(name.data()), &cb, 0)) return {};
  // The length comes from the second call. A terminator is dropped if it was counted: a cb of 3
  // for "AB" plus zero leaves 2 characters.
  name.resize(cb && name[cb - 1] == '\0' ? cb - 1 : cb);
  return name;
}

TEST(AcquireProviderForAlgId, FindsAProviderThatImplementsTheAlgorithm) {
  struct Case {
    ALG_ID algId;
    // Null means that the test does not fix which provider answers; support for the algorithm is
    // still checked.
    const char* provider;  // the one the search reaches first
  };
  const Case cases[] = {
      {CALG_GR3411, "Tessarin GOST Cryptographic Service Provider"},
      {CALG_GR3411_2012_256, "Tessarin GOST Cryptographic Service Provider"},
      {CALG_GR3411_2012_512, "Tessarin GOST Cryptographic Service Provider"},
      {CALG_G28147, "Tessarin GOST Cryptographic Service Provider"},
      {CALG_SHA1, nullptr},
      {CALG_SHA_256, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algId);
    // The holder takes over the returned handle, so a failed assertion below does not skip its
    // cleanup.
    CHCryptProv prov(AcquireProviderForAlgId(c.algId));
    ASSERT_NE(prov.get(), 0u);
    EXPECT_TRUE(ProviderSupportsAlgId(prov, c.algId));
    if (c.provider) EXPECT_EQ(ProviderName(prov), c.provider);
    EXPECT_EQ(prov.release(), S_OK);  // the caller's one reference
  }
}

// A search without a match is an ordinary result, 0, in the throwing variant as well; the two
// variants agree here.
TEST(AcquireProviderForAlgId, ZeroWhenNothingImplementsIt) {
  EXPECT_EQ(AcquireProviderForAlgId(0), 0u);
  EXPECT_EQ(AcquireProviderForAlgId(0x7777), 0u);
  EXPECT_EQ(AcquireProviderForAlgIdNoThrow(0x7777), 0u);
}

TEST(ProviderSupportsAlgId, AForgedHandleThrows) {
  // The exception is a pointer that whoever catches it must free, which EXPECT_THROW does not do.
  // The inner handler deletes it and rethrows so that the type can be matched; the pointer must
  // not be dereferenced after that.
  EXPECT_THROW(
      {
        try {
          ProviderSupportsAlgId(static_cast<HCRYPTPROV>(0x5A5A5A5A), CALG_SHA1);
        } catch (CException* e) {
          e->Delete();
          throw;
        }
      },
      CException*);
}

TEST(CryptEnumProviderTypesToWide, GivesTheNarrowNameInUtf16WithTheSizeConvention) {
  // The loop has no bound of its own. It ends when the narrow enumeration runs out, and an index
  // above 0 proves that at least one type was compared.
  for (DWORD index = 0;; ++index) {
    DWORD type = 0, cbNarrow = 0;
    if (!CryptEnumProviderTypesA(index, nullptr, 0, &type, nullptr, &cbNarrow)) {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
      EXPECT_GT(index, 0u);
      break;
    }
    std::string narrow(cbNarrow, '\0');
    ASSERT_TRUE(CryptEnumProviderTypesA(index, nullptr, 0, &type, narrow.data(), &cbNarrow));
    // Cutting at the terminator makes size() count characters alone, which the size check below
    // relies on.
    narrow.resize(narrow.find('\0'));

    DWORD wideType = 0, cbWide = 0;
    ASSERT_TRUE(CryptEnumProviderTypesToWide(index, nullptr, 0, &wideType, nullptr, &cbWide));
    // Sizes are in bytes with the terminator: a name of 5 characters needs (5 + 1) * 2 = 12.
    EXPECT_EQ(cbWide, (narrow.size() + 1) * sizeof(WCHAR));
    // One character too few: the call must fail and write the full size back, so 10 becomes 12
    // again in that example.
    DWORD small = cbWide - sizeof(WCHAR);
    std::vector<WCHAR> name(cbWide / sizeof(WCHAR));
    EXPECT_FALSE(CryptEnumProviderTypesToWide(index, nullptr, 0, &wideType, name.data(), &small));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(small, cbWide);
    ASSERT_TRUE(CryptEnumProviderTypesToWide(index, nullptr, 0, &wideType, name.data(), &cbWide));
    EXPECT_EQ(wideType, type);
    EXPECT_EQ(std::u16string(name.data()), std::u16string(narrow.begin(), narrow.end()));  // the names are ASCII
  }
}

}  // namespace
