// Test support for CryptoAPI session keys: a key's parameters and its raw bytes, with gtest expectations on every
// call. Header only; the including test links the platform.
#ifndef TESSARIN_TESTS_COMMON_KEY_PARAMS_H
#define TESSARIN_TESTS_COMMON_KEY_PARAMS_H

#include <vector>

#include <gtest/gtest.h>

#include "wincrypt.h"

namespace tessarin::test {

inline DWORD KeyDword(HCRYPTKEY key, DWORD param) {
  DWORD v = 0, len = sizeof v;
  EXPECT_TRUE(CryptGetKeyParam(key, param, reinterpret_cast<BYTE*>(&v), &len, 0));
  return v;
}

inline std::vector<BYTE> KeyBytes(HCRYPTKEY key, DWORD param) {
  DWORD len = 0;
  EXPECT_TRUE(CryptGetKeyParam(key, param, nullptr, &len, 0));
  std::vector<BYTE> v(len);
  EXPECT_TRUE(CryptGetKeyParam(key, param, v.data(), &len, 0));
  return v;
}

// The raw key of an exportable session key (its PLAINTEXTKEYBLOB after the 12-byte header).
inline std::vector<BYTE> PlainKey(HCRYPTKEY key) {
  DWORD len = 0;
  EXPECT_TRUE(CryptExportKey(key, 0, PLAINTEXTKEYBLOB, 0, nullptr, &len));
  std::vector<BYTE> blob(len);
  EXPECT_TRUE(CryptExportKey(key, 0, PLAINTEXTKEYBLOB, 0, blob.data(), &len));
  return len > 12 ? std::vector<BYTE>(blob.begin() + 12, blob.end()) : std::vector<BYTE>();
}

}  // namespace tessarin::test

#endif
