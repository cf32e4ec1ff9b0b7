// The engine's functions table, its start-up, the provider search and the utilities every area of the engine
// shares: random bytes, error texts, string conversions and byte reversal.
#include "mscrypto/crypto.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <xmlsec/errors.h>
#include <xmlsec/keysmngr.h>

#include "mscrypto/errors.h"

namespace {

// CryptoAPI finds a provider by its exact name, so these strings must match the registered names
// character for character. They feed the provider lists below, which xmlSecMSCryptoFindProvider
// walks in order, trying each entry through AcquireFromEntry until one yields a handle. The u""
// literals fit only while WCHAR is the 16-bit char16_t.
const WCHAR kEnhancedRsaAes[] = u"Microsoft Enhanced RSA and AES Cryptographic Provider";
const WCHAR kEnhancedRsaAesPrototype[] = u"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)";
const WCHAR kStrong[] = u"Microsoft Strong Cryptographic Provider";
const WCHAR kEnhanced[] = u"Microsoft Enhanced Cryptographic Provider v1.0";
const WCHAR kBase[] = u"Microsoft Base Cryptographic Provider v1.0";
const WCHAR kBaseDss[] = u"Microsoft Base DSS Cryptographic Provider";
// Must stay a non-null pointer: the search ends a list at a null name, so a nullptr here would end
// list G at its first entry.
const WCHAR kDefault[] = u"";

// Reached only when a caller passes bUseXmlSecContainer as true and the first attempt fails with
// NTE_EXISTS.
const WCHAR kXmlSecContainer[] = u"xmlsec-key-container";

// These two are combined with OR for the retries, giving 0xF0000008.
constexpr DWORD kCryptVerifyContext = 0xF0000000u;
constexpr DWORD kCryptNewKeyset = 0x00000008u;

xmlSecMSCryptoDLFunctions g_functions;
// Doubles as the "already filled" mark: it stays null until FillFunctions has completed.
xmlSecMSCryptoDLFunctionsPtr g_functionsPtr = nullptr;

// One acquisition attempt for a list entry, with the NTE_BAD_KEYSET retry and the optional fall-back to the
// engine's own container.
HCRYPTPROV AcquireFromEntry(const xmlSecMSCryptoProviderInfo& entry, BOOL bUseXmlSecContainer) {
  HCRYPTPROV hProv = 0;
  // The handle is checked as well as the result, because 0 is this function's own sign of failure
  // and must not pass for a provider.
  if (CryptAcquireContextW(&hProv, nullptr, entry.providerName, entry.providerType, kCryptVerifyContext) &&
      hProv != 0) {
    return hProv;
  }
  // Read at once, before another system call can replace the value.
  const DWORD error = GetLastError();
  hProv = 0;
  // The NTE_ codes are HRESULTs, negative when signed, while GetLastError returns an unsigned
  // DWORD; the cast brings both sides to one type. Both branches test the error of the first
  // attempt, so a failed new-keyset retry does not go on to the named container.
  if (static_cast<HRESULT>(error) == NTE_BAD_KEYSET) {
    if (CryptAcquireContextW(&hProv, nullptr, entry.providerName, entry.providerType,
                             kCryptVerifyContext | kCryptNewKeyset) &&
        hProv != 0) {
      return hProv;
    }
  } else if (static_cast<HRESULT>(error) == NTE_EXISTS && bUseXmlSecContainer) {
    if (CryptAcquireContextW(&hProv, kXmlSecContainer, entry.providerName, entry.providerType,
                             kCryptVerifyContext | kCryptNewKeyset) &&
        hProv != 0) {
      return hProv;
    }
  }
  // Not reported here: 0 only tells the search to move on to the next entry.
  return 0;
}

// New UTF-16 text (libxml2's allocator) from narrow text in the code page; NULL for ill-formed input.
LPWSTR ConvertToUnicode(UINT codePage, const char* str) {
  // The length -1 makes the call count the terminator too, so even an empty string gives 1 and a
  // result of 0 can only mean failure. MB_ERR_INVALID_CHARS turns ill-formed input into that
  // failure instead of substituting characters.
  const int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, str, -1, nullptr, 0);
  if (units <= 0) {
    xmlSecMSCryptoError("MultiByteToWideChar", nullptr);
    return nullptr;
  }
  // The count is in 16-bit units, not bytes: "ab" gives 3 units with its terminator, hence 6
  // bytes.
  const size_t bytes = static_cast<size_t>(units) * sizeof(WCHAR);
  auto* res = static_cast<LPWSTR>(xmlMalloc(bytes));
  if (res == nullptr) {
    xmlSecMSCryptoMallocError(bytes, nullptr);
    return nullptr;
  }
  // Code page, flags and input are those of the sizing call, so the text and its terminator fill
  // exactly the units allocated.
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, str, -1, res, units);
  return res;
}

// Stores the getters without calling them, so no klass is requested while the table is being
// built. A new algorithm needs both a slot in the header's enum and an assignment here; with the
// slot alone its entry stays NULL.
void FillFunctions(xmlSecMSCryptoDLFunctions& f) {
  // Clearing comes first, because the assignments below leave gaps: key data slots 3, 5 and 6, for
  // example, and transform slots 9 to 14. Those gaps and the closing member "last" must read as
  // NULL.
  std::memset(&f, 0, sizeof f);
  f.cryptoInit = xmlSecMSCryptoInit;
  f.cryptoShutdown = xmlSecMSCryptoShutdown;
  f.cryptoKeysMngrInit = xmlSecMSCryptoKeysMngrInit;

  // Slots are addressed by enum value, so the order of these lines does not matter, but the values
  // do: they fix each getter's position in the table.
  xmlSecMSCryptoKeyDataGetKlassMethod* k = f.keyData;
  k[XMLSEC_MSCRYPTO_KEY_DATA_AES] = xmlSecMSCryptoKeyDataAesGetKlass;
  k[XMLSEC_MSCRYPTO_KEY_DATA_DES] = xmlSecMSCryptoKeyDataDesGetKlass;
  k[XMLSEC_MSCRYPTO_KEY_DATA_DSA] = xmlSecMSCryptoKeyDataDsaGetKlass;
  k[XMLSEC_MSCRYPTO_KEY_DATA_GOST2001] = xmlSecMSCryptoKeyDataGost2001GetKlass;
  k[XMLSEC_MSCRYPTO_KEY_DATA_HMAC] = xmlSecMSCryptoKeyDataHmacGetKlass;
  k[XMLSEC_MSCRYPTO_KEY_DATA_RSA] = xmlSecMSCryptoKeyDataRsaGetKlass;
  k[XMLSEC_MSCRYPTO_KEY_DATA_X509] = xmlSecMSCryptoKeyDataX509GetKlass;
  k[XMLSEC_MSCRYPTO_KEY_DATA_RAW_X509_CERT] = xmlSecMSCryptoKeyDataRawX509CertGetKlass;
  f.x509StoreGetKlass = xmlSecMSCryptoX509StoreGetKlass;

  // The GOST key transports join the table with their own area of the engine.
  xmlSecMSCryptoTransformGetKlassMethod* t = f.transforms;
  t[XMLSEC_MSCRYPTO_TRANSFORM_AES128_CBC] = xmlSecMSCryptoTransformAes128CbcGetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_AES192_CBC] = xmlSecMSCryptoTransformAes192CbcGetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_AES256_CBC] = xmlSecMSCryptoTransformAes256CbcGetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_KW_AES128] = xmlSecMSCryptoTransformKWAes128GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_KW_AES192] = xmlSecMSCryptoTransformKWAes192GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_KW_AES256] = xmlSecMSCryptoTransformKWAes256GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_DES3_CBC] = xmlSecMSCryptoTransformDes3CbcGetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_KW_DES3] = xmlSecMSCryptoTransformKWDes3GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_DSA_SHA1] = xmlSecMSCryptoTransformDsaSha1GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_GOST28147] = xmlSecMSCryptoTransformGost28147GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_KT_GOST2001] = xmlSecMSCryptoTransformKtGost2001GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_KT_GOST2012_256] = xmlSecMSCryptoTransformKtGost2012_256GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_KT_GOST2012_512] = xmlSecMSCryptoTransformKtGost2012_512GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_GOST2001_GOSTR3411_94] = xmlSecMSCryptoTransformGost2001GostR3411_94GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_GOST2001_GOSTR3411_94_URN] = xmlSecMSCryptoTransformGost2001GostR3411_94UrnGetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_GOSTR3410_2012_GOSTR3411_2012_256] =
      xmlSecMSCryptoTransformGostR3410_2012GostR3411_2012_256GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_GOSTR3410_2012_GOSTR3411_2012_512] =
      xmlSecMSCryptoTransformGostR3410_2012GostR3411_2012_512GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_HMAC_MD5] = xmlSecMSCryptoTransformHmacMd5GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_HMAC_SHA1] = xmlSecMSCryptoTransformHmacSha1GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_HMAC_SHA256] = xmlSecMSCryptoTransformHmacSha256GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_HMAC_SHA384] = xmlSecMSCryptoTransformHmacSha384GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_HMAC_SHA512] = xmlSecMSCryptoTransformHmacSha512GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_MD5] = xmlSecMSCryptoTransformMd5GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_RSA_MD5] = xmlSecMSCryptoTransformRsaMd5GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_RSA_SHA1] = xmlSecMSCryptoTransformRsaSha1GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_RSA_SHA256] = xmlSecMSCryptoTransformRsaSha256GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_RSA_SHA384] = xmlSecMSCryptoTransformRsaSha384GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_RSA_SHA512] = xmlSecMSCryptoTransformRsaSha512GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_RSA_PKCS1] = xmlSecMSCryptoTransformRsaPkcs1GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_RSA_OAEP] = xmlSecMSCryptoTransformRsaOaepGetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_GOSTR3411_94] = xmlSecMSCryptoTransformGostR3411_94GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_GOSTR3411_94_URN] = xmlSecMSCryptoTransformGostR3411_94UrnGetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_GOSTR3411_2012_256] = xmlSecMSCryptoTransformGostR3411_2012_256GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_GOSTR3411_2012_512] = xmlSecMSCryptoTransformGostR3411_2012_512GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_SHA1] = xmlSecMSCryptoTransformSha1GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_SHA256] = xmlSecMSCryptoTransformSha256GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_SHA384] = xmlSecMSCryptoTransformSha384GetKlass;
  t[XMLSEC_MSCRYPTO_TRANSFORM_SHA512] = xmlSecMSCryptoTransformSha512GetKlass;

  // These 14 entries complete the 84: 3 start-up functions, 11 key data slots, 1 store getter, 54
  // transform slots, 14 application functions and "last".
  f.cryptoAppInit = xmlSecMSCryptoAppInit;
  f.cryptoAppShutdown = xmlSecMSCryptoAppShutdown;
  f.cryptoAppDefaultKeysMngrInit = xmlSecMSCryptoAppDefaultKeysMngrInit;
  f.cryptoAppDefaultKeysMngrAdoptKey = xmlSecMSCryptoAppDefaultKeysMngrAdoptKey;
  f.cryptoAppDefaultKeysMngrLoad = xmlSecMSCryptoAppDefaultKeysMngrLoad;
  f.cryptoAppDefaultKeysMngrSave = xmlSecMSCryptoAppDefaultKeysMngrSave;
  f.cryptoAppKeysMngrCertLoad = xmlSecMSCryptoAppKeysMngrCertLoad;
  f.cryptoAppKeysMngrCertLoadMemory = xmlSecMSCryptoAppKeysMngrCertLoadMemory;
  f.cryptoAppKeyLoad = xmlSecMSCryptoAppKeyLoad;
  f.cryptoAppKeyLoadMemory = xmlSecMSCryptoAppKeyLoadMemory;
  f.cryptoAppPkcs12Load = xmlSecMSCryptoAppPkcs12Load;
  f.cryptoAppPkcs12LoadMemory = xmlSecMSCryptoAppPkcs12LoadMemory;
  f.cryptoAppKeyCertLoad = xmlSecMSCryptoAppKeyCertLoad;
  f.cryptoAppKeyCertLoadMemory = xmlSecMSCryptoAppKeyCertLoadMemory;
}

}  // namespace

extern "C" {

// The provider lists, each ended by an empty entry.
const xmlSecMSCryptoProviderInfo xmlSecMSCryptoProviderInfo_A[] = {
    {kEnhancedRsaAes, PROV_RSA_AES}, {kEnhancedRsaAesPrototype, PROV_RSA_AES}, {nullptr, 0}};
// Order is preference in every list, since the first usable entry wins. Random generation draws on
// this one.
const xmlSecMSCryptoProviderInfo xmlSecMSCryptoProviderInfo_D[] = {
    {kStrong, PROV_RSA_FULL}, {kEnhanced, PROV_RSA_FULL}, {nullptr, 0}};
// List D with the base provider added as a last resort.
const xmlSecMSCryptoProviderInfo xmlSecMSCryptoProviderInfo_M[] = {
    {kStrong, PROV_RSA_FULL}, {kEnhanced, PROV_RSA_FULL}, {kBase, PROV_RSA_FULL}, {nullptr, 0}};
// List A followed by list M: where neither AES provider can be acquired, the search goes on to the
// PROV_RSA_FULL entries.
const xmlSecMSCryptoProviderInfo xmlSecMSCryptoProviderInfo_R[] = {
    {kEnhancedRsaAes, PROV_RSA_AES}, {kEnhancedRsaAesPrototype, PROV_RSA_AES}, {kStrong, PROV_RSA_FULL},
    {kEnhanced, PROV_RSA_FULL},      {kBase, PROV_RSA_FULL},                   {nullptr, 0}};
// A single entry, so there is no alternative when it cannot be acquired.
const xmlSecMSCryptoProviderInfo xmlSecMSCryptoProviderInfo_S[] = {{kBaseDss, PROV_DSS}, {nullptr, 0}};
// The entries share one name and differ only in type, so the type alone selects the provider: 2012
// with 512 bits, then 2012 with 256 bits, then 2001.
const xmlSecMSCryptoProviderInfo xmlSecMSCryptoProviderInfo_G[] = {
    {kDefault, PROV_GOST_2012_512}, {kDefault, PROV_GOST_2012_256}, {kDefault, PROV_GOST_2001_DH}, {nullptr, 0}};

// The pointer is set only after the table is filled, and later calls return the same address. The
// table is static, so callers must not free it.
xmlSecMSCryptoDLFunctionsPtr xmlSecCryptoGetFunctions_mscrypto(void) {
  if (g_functionsPtr != nullptr) return g_functionsPtr;
  FillFunctions(g_functions);
  g_functionsPtr = &g_functions;
  return g_functionsPtr;
}

// The error callback is installed first, so that a failure of the registration is already reported
// through it. This replaces a callback the application set earlier; one of its own has to be set
// after this call.
int xmlSecMSCryptoInit(void) {
  xmlSecErrorsSetCallback(xmlSecErrorsDefaultCallback);
  if (xmlSecMSCryptoDLFunctionsRegisterKeyDataAndTransforms(xmlSecCryptoGetFunctions_mscrypto()) < 0) {
    xmlSecMSCryptoInternalError("xmlSecCryptoDLFunctionsRegisterKeyDataAndTransforms", nullptr);
    return -1;
  }
  return 0;
}

// Nothing is released: the functions table is static and remains valid, so pointers taken from it
// can still be used after shutdown.
int xmlSecMSCryptoShutdown(void) { return 0; }

int xmlSecMSCryptoKeysMngrInit(xmlSecKeysMngrPtr mngr) {
  xmlSecAssert2(mngr != nullptr, -1);
  // Makes a repeated call harmless: a manager that already has the X.509 store keeps it, along
  // with whatever was loaded into it.
  if (xmlSecKeysMngrGetDataStore(mngr, xmlSecMSCryptoX509StoreId) != nullptr) return 0;
  xmlSecKeyDataStorePtr x509Store = xmlSecKeyDataStoreCreate(xmlSecMSCryptoX509StoreId);
  if (x509Store == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecKeyDataStoreCreate(xmlSecMSCryptoX509StoreId)", nullptr);
    return -1;
  }
  // Success passes ownership of the store to the manager. On failure it still belongs to this
  // function, which is why only that path destroys it.
  if (xmlSecKeysMngrAdoptDataStore(mngr, x509Store) < 0) {
    xmlSecMSCryptoInternalError("xmlSecKeysMngrAdoptDataStore", nullptr);
    xmlSecKeyDataStoreDestroy(x509Store);
    return -1;
  }
  return 0;
}

// Either a null name or a type of 0 ends the walk, so a list without its closing entry would be
// read past its end. Failure is not reported here; callers such as xmlSecMSCryptoGenerateRandom do
// that themselves.
HCRYPTPROV xmlSecMSCryptoFindProvider(const xmlSecMSCryptoProviderInfo* providers, BOOL bUseXmlSecContainer) {
  xmlSecAssert2(providers != nullptr, 0);
  for (const xmlSecMSCryptoProviderInfo* entry = providers; entry->providerName != nullptr && entry->providerType != 0;
       ++entry) {
    const HCRYPTPROV hProv = AcquireFromEntry(*entry, bUseXmlSecContainer);
    if (hProv != 0) return hProv;
  }
  return 0;
}

// Replaces the buffer's content with size random bytes. A failure after the resize leaves the
// buffer at its new size without valid random data, so callers must check the result before using
// it.
int xmlSecMSCryptoGenerateRandom(xmlSecBufferPtr buffer, xmlSecSize size) {
  xmlSecAssert2(buffer != nullptr, -1);
  xmlSecAssert2(size > 0, -1);
  // Has to precede the fetch of the data pointer below, as resizing can move the buffer's memory.
  if (xmlSecBufferSetSize(buffer, size) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferSetSize", nullptr, "size=%lu", static_cast<unsigned long>(size));
    return -1;
  }
  // With FALSE, the named container is never tried for random bytes.
  const HCRYPTPROV hProv = xmlSecMSCryptoFindProvider(xmlSecMSCryptoProviderInfo_D, FALSE);
  if (hProv == 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoFindProvider", nullptr);
    return -1;
  }
  if (!CryptGenRandom(hProv, size, xmlSecBufferGetData(buffer))) {
    // Reported before the release, which could itself change the system's last error.
    xmlSecMSCryptoError("CryptGenRandom", nullptr);
    CryptReleaseContext(hProv, 0);
    return -1;
  }
  CryptReleaseContext(hProv, 0);
  return 0;
}

void xmlSecMSCryptoGetErrorMessage(DWORD dwError, xmlChar* out) {
  xmlSecAssert(out != nullptr);
  // Gives the caller an empty string, not stray bytes, on the early return below.
  out[0] = '\0';
  LPWSTR text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its address
  // through this argument, hence the cast of a pointer to a pointer. FORMAT_MESSAGE_IGNORE_INSERTS
  // is needed because no arguments are passed for placeholders such as %1.
  if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                     nullptr, dwError, LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&text), 0, nullptr) == 0 ||
      text == nullptr) {
    return;  // no text for the code: the report still carries the code twice
  }
  // A text that does not fit the buffer is left out rather than cut inside a character.
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, reinterpret_cast<char*>(out),
                          XMLSEC_MSCRYPTO_ERROR_MSG_BUFFER_SIZE, nullptr, nullptr) == 0) {
    // A failed conversion may already have written part of the text. The limit of 4096 bytes
    // includes the terminator, so at most 4095 bytes of text fit.
    out[0] = '\0';
  }
  // Needed whether or not the conversion succeeded, as the system allocated the text with
  // LocalAlloc.
  LocalFree(text);
}

void xmlSecMSCryptoReportLastError(const char* file, int line, const char* func, const xmlChar* errorObject,
                                   const char* errorSubject, const char* detailFormat, ...) {
  // Must stay the first statement: the calls that fetch and convert the message can overwrite the
  // last error.
  const DWORD code = GetLastError();
  xmlChar text[XMLSEC_MSCRYPTO_ERROR_MSG_BUFFER_SIZE];
  xmlSecMSCryptoGetErrorMessage(code, text);
  // The system's text ends in a line break; the report is one line.
  size_t n = std::strlen(reinterpret_cast<const char*>(text));
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = '\0';
  // Starts empty for callers without a format. Longer details are cut to 1023 characters, and
  // nothing separates them from "MSCrypto error", so a format has to end with its own separator.
  char detail[1024] = "";
  if (detailFormat != nullptr) {
    va_list args;
    va_start(args, detailFormat);
    std::vsnprintf(detail, sizeof detail, detailFormat, args);
    va_end(args);
  }
  // The code appears as a signed decimal and in hex: 0x80090016 prints as -2146893802. The step
  // through int32_t keeps that sign where long has 64 bits; without it the decimal would be
  // 2148073494.
  xmlSecError(file, line, func, reinterpret_cast<const char*>(errorObject), errorSubject,
              XMLSEC_ERRORS_R_CRYPTO_FAILED, "%sMSCrypto error: %ld: 0x%08lx: %s", detail,
              static_cast<long>(static_cast<int32_t>(code)), static_cast<unsigned long>(code),
              reinterpret_cast<const char*>(text));
}

LPWSTR xmlSecMSCryptoConvertUtf8ToUnicode(const xmlChar* str) {
  xmlSecAssert2(str != nullptr, nullptr);
  return ConvertToUnicode(CP_UTF8, reinterpret_cast<const char*>(str));
}

// For text in the system's code page, such as command-line arguments or file names. The choice of
// function matters: a lone byte 0xE9 is a letter in code page 1252 but ill-formed as UTF-8, where
// the other conversion returns NULL.
LPWSTR xmlSecMSCryptoConvertLocaleToUnicode(const char* str) {
  xmlSecAssert2(str != nullptr, nullptr);
  return ConvertToUnicode(CP_ACP, str);
}

xmlChar* xmlSecMSCryptoConvertUnicodeToUtf8(LPCWSTR str) {
  xmlSecAssert2(str != nullptr, nullptr);
  // Sizes the result, terminator included: one accented letter such as U+00E9 needs 3 bytes, two
  // for the character and one for the end. WC_ERR_INVALID_CHARS makes an unpaired surrogate fail
  // here instead of becoming a replacement character.
  const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, str, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) {
    xmlSecMSCryptoError("WideCharToMultiByte", nullptr);
    return nullptr;
  }
  auto* res = static_cast<xmlChar*>(xmlMalloc(static_cast<size_t>(bytes)));
  if (res == nullptr) {
    xmlSecMSCryptoMallocError(static_cast<size_t>(bytes), nullptr);
    return nullptr;
  }
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, str, -1, reinterpret_cast<char*>(res), bytes, nullptr, nullptr);
  return res;
}

// Bridges CryptoAPI's little-endian numbers and signatures and the big-endian form used in XML: 01
// 02 03 becomes 03 02 01. The two ranges must not overlap, because bytes are written before all
// have been read: reversing 01 02 in place would give 01 01.
int ConvertEndian(const xmlSecByte* src, xmlSecByte* dst, xmlSecSize size) {
  xmlSecAssert2(src != nullptr, -1);
  xmlSecAssert2(dst != nullptr, -1);
  // An empty range counts as an error, not as a reversal with nothing to do.
  xmlSecAssert2(size > 0, -1);
  for (xmlSecSize i = 0; i < size; ++i) dst[size - 1 - i] = src[i];
  return 0;
}

}  // extern "C"
