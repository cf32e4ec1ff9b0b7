/*
 * Finds a provider for an ALG_ID by acquiring candidates one at a time and reading their algorithm
 * lists. The enumerators supply type numbers or names, and the visitors turn each into a context
 * held in the shared CProviderSearch. Trying a candidate releases the one before it, so the search
 * holds at most one. A match stops the walk, and the caller gets its own reference before the
 * visitor's destructor drops the search's. The type walk skips candidates that fail, while the
 * name walk lets the exception out.
 */
#include "support/ProviderSearch.h"

#include <winnls.h>

#include <new>
#include <string>
#include <vector>

#include "platform/atl/exceptions.h"
#include "support/LastErrorResult.h"

template <DWORD InlineBytes>
void CNameBuffer<InlineBytes>::grow(DWORD bytes) {
  // The buffer never shrinks, so a size reached for one entry serves the later ones too.
  if (bytes <= size_) return;
  std::unique_ptr<BYTE[]> bigger(new (std::nothrow) BYTE[bytes]);
  if (!bigger) AtlThrow(E_OUTOFMEMORY);
  heap_ = std::move(bigger);
  size_ = bytes;
}

namespace {

// What reading one enumeration index gave: an entry, the end, a too-small buffer whose reported size already fitted,
// a buffer still too small after growing once, or another error.
enum class Step { Entry, End, SizeAlreadyFits, StillTooSmall, Error };

Step Classify(BOOL ok) {
  if (ok) return Step::Entry;
  switch (GetLastError()) {
    case ERROR_NO_MORE_ITEMS:
      return Step::End;
    case ERROR_MORE_DATA:
      return Step::StillTooSmall;
    default:
      return Step::Error;
  }
}

// One enumeration index with the buffer rule both enumerations share: a too-small buffer grows to twice the reported
// size and the index is tried once more.
template <class Buffer, class Call>
Step ReadEntry(Buffer& buffer, DWORD& provType, Call call) {
  // cb goes in as the buffer's size and comes back as the size needed. With 256 bytes and 300
  // reported, the buffer grows to 600 and the same index is read again.
  DWORD cb = buffer.size();
  const Step first = Classify(call(&provType, buffer.data(), &cb));
  if (first != Step::StillTooSmall) return first;
  if (cb <= buffer.size()) return Step::SizeAlreadyFits;
  buffer.grow(2 * cb);
  cb = buffer.size();
  return Classify(call(&provType, buffer.data(), &cb));
}

void ReleaseSearchProvider(CProviderSearch& search) {
  if (search.hProv) CryptReleaseContext(search.hProv, 0);
  // Zero marks the search empty, so a later call does not release the same handle twice.
  search.hProv = 0;
}

// The search's own reference goes when the visitor is destroyed, so the result needs a second one.
HCRYPTPROV AddResultReference(const CProviderSearch& search) {
  if (!CryptContextAddRef(search.hProv, nullptr, 0)) AtlThrowLastWin32();
  return search.hProv;
}

}  // namespace

void CProviderTypeEnum::enumerate() {
  for (DWORD index = 0;; ++index) {
    DWORD provType = 0;
    const Step step = ReadEntry(name_, provType, [&](DWORD* type, BYTE* name, DWORD* cb) {
      return CryptEnumProviderTypesToWide(index, nullptr, 0, type, reinterpret_cast<WCHAR*>(name), cb);
    });
    if (step != Step::Entry) return;  // the end, a buffer that cannot be sized, or any other error
    try {
      if (!visit(provType, reinterpret_cast<LPCWSTR>(name_.data()))) return;
    } catch (...) {
      // A type without a usable default provider: the next type follows.
    }
  }
}

void CProviderNameEnum::enumerate() {
  for (DWORD index = 0;; ++index) {
    DWORD provType = 0;
    const Step step = ReadEntry(name_, provType, [&](DWORD* type, BYTE* name, DWORD* cb) {
      return CryptEnumProvidersW(index, nullptr, 0, type, reinterpret_cast<LPWSTR>(name), cb);
    });
    if (step == Step::End || step == Step::SizeAlreadyFits) return;
    if (step != Step::Entry) continue;  // a buffer still too small, or another error: the next index
    if (!visit(provType, reinterpret_cast<LPCWSTR>(name_.data()))) return;
  }
}

CProviderTypeVisitor::~CProviderTypeVisitor() { ReleaseSearchProvider(search_); }

bool CProviderTypeVisitor::visit(DWORD provType, LPCWSTR) {
  // If the acquisition throws, found_ is still false, because a true would have ended the walk
  // earlier.
  found_ = TryAcquireProviderForAlgIds(search_, provType, nullptr);
  return !found_;
}

CProviderNameVisitor::~CProviderNameVisitor() { ReleaseSearchProvider(search_); }

bool CProviderNameVisitor::visit(DWORD provType, LPCWSTR providerName) {
  found_ = TryAcquireProviderForAlgIds(search_, provType, providerName);
  return !found_;
}

bool ProviderSupportsAlgId(HCRYPTPROV hProv, ALG_ID algId) {
  // CRYPT_FIRST starts the provider's list from the beginning; later passes use 0 to move to the
  // next entry.
  for (DWORD flags = CRYPT_FIRST;; flags = 0) {
    PROV_ENUMALGS entry{};
    DWORD cb = sizeof entry;
    if (!CryptGetProvParam(hProv, PP_ENUMALGS, reinterpret_cast<BYTE*>(&entry), &cb, flags)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS) return false;
      AtlThrowLastWin32();
    }
    if (entry.aiAlgid == algId) return true;
  }
}

bool TryAcquireProviderForAlgIds(CProviderSearch& search, DWORD provType, LPCWSTR providerName) {
  ReleaseSearchProvider(search);
  if (!CryptAcquireContextW(&search.hProv, nullptr, providerName, provType, CRYPT_VERIFYCONTEXT)) {
    search.hProv = 0;
    AtlThrowLastWin32();
  }
  // When this returns false or throws, the context stays in search until the next try or the
  // visitor's destructor releases it.
  return ProviderSupportsAlgId(search.hProv, search.algId);
}

HCRYPTPROV AcquireProviderForAlgId(ALG_ID algId) {
  if (algId == 0) return 0;
  CProviderSearch search{algId, 0};
  {
    CProviderTypeVisitor byType(search);
    byType.enumerate();
    // The reference is added before byType is destroyed. Without a match, its destructor leaves
    // hProv at 0 for the walk by name.
    if (byType.found()) return AddResultReference(search);
  }
  CProviderNameVisitor byName(search);
  byName.enumerate();
  return byName.found() ? AddResultReference(search) : 0;
}

HCRYPTPROV AcquireProviderForAlgIdNoThrow(ALG_ID algId) noexcept {
  try {
    return AcquireProviderForAlgId(algId);
  } catch (CException* e) {
    e->Delete();
  } catch (...) {
  }
  return 0;
}

BOOL CryptEnumProviderTypesToWide(DWORD index, DWORD* reserved, DWORD flags, DWORD* provType, WCHAR* name,
                                  DWORD* cbName) {
  if (!cbName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD cbNarrow = 0;
  if (!CryptEnumProviderTypesA(index, reserved, flags, provType, nullptr, &cbNarrow)) return FALSE;
  std::vector<char> narrow(cbNarrow + 1, '\0');
  if (!CryptEnumProviderTypesA(index, reserved, flags, provType, narrow.data(), &cbNarrow)) return FALSE;
  // Length -1 makes the count include the terminator: a name of 9 ASCII characters gives wide 10
  // and needed 20 bytes.
  const int wide = MultiByteToWideChar(CP_ACP, 0, narrow.data(), -1, nullptr, 0);
  if (wide <= 0) return FALSE;
  const DWORD needed = static_cast<DWORD>(wide) * sizeof(WCHAR);
  if (!name) {
    *cbName = needed;
    return TRUE;
  }
  if (*cbName < needed) {
    *cbName = needed;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  if (MultiByteToWideChar(CP_ACP, 0, narrow.data(), -1, name, wide) != wide) return FALSE;
  *cbName = needed;
  return TRUE;
}
