// Search for a cryptographic service provider that implements an algorithm: the default provider of every provider
// type first, then every installed provider by name.
#ifndef TESSARIN_SUPPORT_PROVIDER_SEARCH_H
#define TESSARIN_SUPPORT_PROVIDER_SEARCH_H

#include <windows.h>
#include <wincrypt.h>

#include <memory>

// The state of one search: the algorithm sought and the provider currently acquired (a verify context) or 0.
struct CProviderSearch {
  ALG_ID algId = 0;
  HCRYPTPROV hProv = 0;
};

// A name buffer that starts inside the object and moves to the heap when a longer name is reported.
template <DWORD InlineBytes>
class CNameBuffer {
 public:
  BYTE* data() { return heap_ ? heap_.get() : inline_; }
  DWORD size() const { return size_; }
  // Room for at least bytes (the old content is not kept); an allocation failure throws E_OUTOFMEMORY.
  void grow(DWORD bytes);

 private:
  alignas(WCHAR) BYTE inline_[InlineBytes];
  std::unique_ptr<BYTE[]> heap_;
  DWORD size_ = InlineBytes;
};

// Enumerates provider types (their names in UTF-16) and visits each.
class CProviderTypeEnum {
 public:
  virtual bool visit(DWORD provType, LPCWSTR typeName) = 0;  // true to go on
  virtual ~CProviderTypeEnum() = default;
  // Visits every type in order; a visit that throws is skipped. Ends at the end of the enumeration, at its first
  // error, or when a visit says stop.
  void enumerate();

 private:
  CNameBuffer<256> name_;
};

// Enumerates the installed providers and visits each. An exception from a visit ends the enumeration and passes on.
class CProviderNameEnum {
 public:
  virtual bool visit(DWORD provType, LPCWSTR providerName) = 0;  // true to go on
  virtual ~CProviderNameEnum() = default;
  void enumerate();

 private:
  CNameBuffer<512> name_;
};

// The visitors: each tries providers for the record's algorithm and keeps the first that supports it.
class CProviderTypeVisitor : public CProviderTypeEnum {
 public:
  explicit CProviderTypeVisitor(CProviderSearch& search) : search_(search) {}
  ~CProviderTypeVisitor() override;
  bool visit(DWORD provType, LPCWSTR typeName) override;
  bool found() const { return found_; }

 private:
  CProviderSearch& search_;
  bool found_ = false;
};

class CProviderNameVisitor : public CProviderNameEnum {
 public:
  explicit CProviderNameVisitor(CProviderSearch& search) : search_(search) {}
  ~CProviderNameVisitor() override;
  bool visit(DWORD provType, LPCWSTR providerName) override;
  bool found() const { return found_; }

 private:
  CProviderSearch& search_;
  bool found_ = false;
};

// A verify context of a provider that implements algId, with one reference for the caller; 0 when none does (or for
// algId 0). Throws when a named provider cannot be acquired or enumerated.
HCRYPTPROV AcquireProviderForAlgId(ALG_ID algId);
// The same, with 0 for any exception.
HCRYPTPROV AcquireProviderForAlgIdNoThrow(ALG_ID algId) noexcept;
// Whether the provider lists algId among its algorithms (PP_ENUMALGS); an enumeration failure other than its end
// throws the last error.
bool ProviderSupportsAlgId(HCRYPTPROV hProv, ALG_ID algId);
// Releases the search's previous provider, acquires a verify context of the named provider (NULL: the type's
// default) and tells whether it supports the search's algorithm; an acquisition failure throws the last error.
bool TryAcquireProviderForAlgIds(CProviderSearch& search, DWORD provType, LPCWSTR providerName);
// CryptEnumProviderTypesA with the type name converted to UTF-16 into name; *cbName counts bytes of UTF-16 on input
// and output. FALSE also when the conversion fails.
BOOL CryptEnumProviderTypesToWide(DWORD index, DWORD* reserved, DWORD flags, DWORD* provType, WCHAR* name,
                                  DWORD* cbName);

#endif
