// Results handed to the caller: allocated with malloc (the caller's release functions use free) and kept in
// holders until they are handed over, so that a failure part-way releases everything.
#ifndef TESSARIN_SUPPORT_RESULTS_H
#define TESSARIN_SUPPORT_RESULTS_H

#include <windows.h>
#include <wincrypt.h>

#include <xades.h>

#include <cstdlib>
#include <cstring>

#include "tessarin/base/Blob.h"

// malloc that throws the memory exception instead of returning NULL (a size of 0 still returns a block).
void* AllocateResult(size_t size);
// A zeroed block of n objects of T.
template <class T>
T* AllocateResultArray(size_t n) {
  return static_cast<T*>(std::memset(AllocateResult(n * sizeof(T)), 0, n * sizeof(T)));
}

// Frees the blob's data, then the blob.
void FreeBlob(CRYPT_DATA_BLOB* blob);
// Releases the array at *holder (each entry's data, the entries, the array) and sets *holder to NULL.
void FreeBlobArray(XADES_BLOB_ARRAY** holder);
// Releases the array at *holder: per record the certificate and the four times that the record's cbSize covers
// (stride 56 whatever cbSize says), then the records and the array; sets *holder to NULL. Returns TRUE.
BOOL FreeVerificationInfoArray(XADES_VERIFICATION_INFO_ARRAY** holder);
// Appends a copy of blob as a new last entry of the array at *holder.
void AppendBlobToArray(XADES_BLOB_ARRAY** holder, const Tessarin::CBlob& blob);

// Holders: each owns one pointer (NULL when empty) and releases it on destruction; Detach hands it over.
template <class T, void (*Release)(T*)>
class CAutoResult {
 public:
  CAutoResult() = default;
  explicit CAutoResult(T* p) : p_(p) {}
  ~CAutoResult() { Release(p_); }
  CAutoResult(const CAutoResult&) = delete;
  CAutoResult& operator=(const CAutoResult&) = delete;

  T* get() const { return p_; }
  // The held pointer itself, for the release functions that take the holder's address.
  T*& ref() { return p_; }
  T* operator->() const { return p_; }
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  // Stores the result into the caller's out-parameter and empties the holder.
  void HandOver(T** out) { *out = Detach(); }

 private:
  T* p_ = nullptr;
};

namespace results_detail {
inline void ReleaseBlob(CRYPT_DATA_BLOB* p) { FreeBlob(p); }
inline void ReleaseBlobArray(XADES_BLOB_ARRAY* p) {
  FreeBlobArray(&p);
  std::free(p);
}
inline void ReleaseVerificationInfoArray(XADES_VERIFICATION_INFO_ARRAY* p) {
  if (p) FreeVerificationInfoArray(&p);
  std::free(p);
}
inline void ReleaseBlock(void* p) { std::free(p); }
}  // namespace results_detail

using CAutoBlob = CAutoResult<CRYPT_DATA_BLOB, results_detail::ReleaseBlob>;
using CAutoBlobArray = CAutoResult<XADES_BLOB_ARRAY, results_detail::ReleaseBlobArray>;
using CAutoVerificationInfoArray =
    CAutoResult<XADES_VERIFICATION_INFO_ARRAY, results_detail::ReleaseVerificationInfoArray>;
using CAutoPtrFree = CAutoResult<void, results_detail::ReleaseBlock>;

#endif
