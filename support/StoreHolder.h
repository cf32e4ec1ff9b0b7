// CStoreHolder: a certificate store shared by value. Copies share one cell holding the store handle, and the store
// is closed when the cell's last sharer goes. A collection store also keeps copies of the holders of its members,
// so that the members stay open as long as the collection does.
#ifndef TESSARIN_SUPPORT_STORE_HOLDER_H
#define TESSARIN_SUPPORT_STORE_HOLDER_H

#include <windows.h>
#include <wincrypt.h>

#include <list>
#include <memory>

class CStoreHolder {
 public:
  CStoreHolder();
  CStoreHolder(const CStoreHolder& other) = default;
  CStoreHolder& operator=(const CStoreHolder& other);
  ~CStoreHolder() = default;

  // Leaves the shared cell (other sharers keep the store) and drops the members.
  void reset();

  HCERTSTORE handle() const { return *cell_; }
  operator HCERTSTORE() const { return handle(); }

  // CertOpenStore(provider, encodingType, *hCryptProv, flags | locationFlags, para) into the shared cell, so every
  // holder sharing it sees the store. E_FAIL when a store is already held; the last error's HRESULT on failure.
  HRESULT open(LPCSTR provider, DWORD encodingType, const HCRYPTPROV* hCryptProv, DWORD flags, DWORD locationFlags,
               const void* para);
  // Holds a duplicate of the caller's store in a fresh cell: holders that shared the old, empty cell do not see it.
  HRESULT attach(HCERTSTORE store);
  // Adds member's store to this collection store (no update flags, priority 0) and keeps a copy of member.
  HRESULT addToCollection(const CStoreHolder& member);

  const std::list<CStoreHolder>& members() const { return members_; }

 private:
  std::shared_ptr<HCERTSTORE> cell_;
  std::list<CStoreHolder> members_;
};

#endif
