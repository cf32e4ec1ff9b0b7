/*
 * Opens, attaches and groups certificate stores, with each holder pointing to a reference-counted
 * cell. cell_ is never null, though the handle in it may be, so handle() can read it without a
 * check. open fills the existing cell, while attach swaps in a new one. Both refuse a holder that
 * already has a store.
 */
#include "support/StoreHolder.h"

#include <new>

#include "support/LastErrorResult.h"

namespace {

std::shared_ptr<HCERTSTORE> NewCell(HCERTSTORE store) {
  return std::shared_ptr<HCERTSTORE>(new HCERTSTORE(store), [](HCERTSTORE* cell) {
    // Runs when the last holder lets go; an empty cell has nothing to close.
    if (*cell) CertCloseStore(*cell, 0);
    delete cell;
  });
}

}  // namespace

CStoreHolder::CStoreHolder() : cell_(NewCell(nullptr)) {}

CStoreHolder& CStoreHolder::operator=(const CStoreHolder& other) {
  if (this == &other) return *this;
  cell_ = other.cell_;
  // Existing members are assigned in place, missing ones appended, surplus ones destroyed.
  auto mine = members_.begin();
  auto theirs = other.members_.begin();
  // With three members here and one there, the first is assigned, two are erased and nothing is
  // inserted.
  for (; mine != members_.end() && theirs != other.members_.end(); ++mine, ++theirs) *mine = *theirs;
  members_.erase(mine, members_.end());
  members_.insert(members_.end(), theirs, other.members_.end());
  return *this;
}

void CStoreHolder::reset() { *this = CStoreHolder(); }

HRESULT CStoreHolder::open(LPCSTR provider, DWORD encodingType, const HCRYPTPROV* hCryptProv, DWORD flags,
                           DWORD locationFlags, const void* para) {
  if (handle()) return E_FAIL;
  HCERTSTORE store = CertOpenStore(provider, encodingType, hCryptProv ? *hCryptProv : 0, flags | locationFlags, para);
  if (!store) return LastErrorResult();
  *cell_ = store;
  return S_OK;
}

HRESULT CStoreHolder::attach(HCERTSTORE store) {
  if (handle()) return E_FAIL;
  std::shared_ptr<HCERTSTORE> cell;
  try {
    // The cell is allocated before the store is duplicated, so running out of memory leaves no
    // duplicate to close.
    cell = NewCell(nullptr);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *cell = CertDuplicateStore(store);
  if (!*cell) return LastErrorResult();
  cell_ = std::move(cell);
  return S_OK;
}

HRESULT CStoreHolder::addToCollection(const CStoreHolder& member) {
  if (!handle()) return E_FAIL;
  if (!CertAddStoreToCollection(handle(), member.handle(), 0, 0)) return LastErrorResult();
  try {
    members_.push_back(member);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
  return S_OK;
}
