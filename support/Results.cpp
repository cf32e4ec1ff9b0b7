/*
 * Allocates, frees and extends the malloc-based results that go to the caller. The free functions
 * work from the inside out: data first, then any table, then the struct. The two array versions
 * then set the caller's pointer to NULL, so calling them again does nothing. AppendBlobToArray
 * keeps the array releasable at each point where it can throw.
 */
#include "support/Results.h"

#include <cstddef>
#include <cstring>

#include "platform/atl/exceptions.h"

namespace {

constexpr size_t kRecordStride = sizeof(XADES_VERIFICATION_INFO);

// A field of a record is present when the record's own size reaches the field's end.
bool Present(const XADES_VERIFICATION_INFO& record, size_t offset) { return record.cbSize >= offset + 8; }

}  // namespace

void* AllocateResult(size_t size) {
  // malloc(0) may return NULL, which would look like a failure.
  void* p = std::malloc(size ? size : 1);
  if (!p) AfxThrowMemoryException();
  return p;
}

void FreeBlob(CRYPT_DATA_BLOB* blob) {
  if (!blob) return;
  std::free(blob->pbData);
  std::free(blob);
}

void FreeBlobArray(XADES_BLOB_ARRAY** holder) {
  XADES_BLOB_ARRAY* array = *holder;
  if (!array) return;
  for (DWORD i = 0; i < array->cBlob; ++i) std::free(array->rgBlob[i].pbData);
  std::free(array->rgBlob);
  std::free(array);
  *holder = nullptr;
}

BOOL FreeVerificationInfoArray(XADES_VERIFICATION_INFO_ARRAY** holder) {
  XADES_VERIFICATION_INFO_ARRAY* array = *holder;
  if (!array) return TRUE;
  BYTE* records = reinterpret_cast<BYTE*>(array->rgVerificationInfo);
  for (DWORD i = 0; i < array->cVerificationInfo; ++i) {
    auto& record = *reinterpret_cast<XADES_VERIFICATION_INFO*>(records + kRecordStride * i);
    // A field at offset 16 is touched only when cbSize is at least 24, since a shorter record does
    // not contain it.
    if (Present(record, offsetof(XADES_VERIFICATION_INFO, pSignerCert)) && record.pSignerCert &&
        !CertFreeCertificateContext(record.pSignerCert))
      continue;
    FILETIME* XADES_VERIFICATION_INFO::*const times[] = {
        &XADES_VERIFICATION_INFO::pSigningTime, &XADES_VERIFICATION_INFO::pReserved,
        &XADES_VERIFICATION_INFO::pSignatureTimeStampTime, &XADES_VERIFICATION_INFO::pSigAndRefsTimeStampTime};
    // offsets[k] must describe the same field as times[k]; a new time goes in both lists, and the
    // loop's 4 changes too.
    const size_t offsets[] = {offsetof(XADES_VERIFICATION_INFO, pSigningTime),
                              offsetof(XADES_VERIFICATION_INFO, pReserved),
                              offsetof(XADES_VERIFICATION_INFO, pSignatureTimeStampTime),
                              offsetof(XADES_VERIFICATION_INFO, pSigAndRefsTimeStampTime)};
    for (size_t k = 0; k < 4; ++k)
      if (Present(record, offsets[k])) std::free(record.*times[k]);
  }
  std::free(array->rgVerificationInfo);
  std::free(array);
  *holder = nullptr;
  return TRUE;
}

void AppendBlobToArray(XADES_BLOB_ARRAY** holder, const Tessarin::CBlob& blob) {
  XADES_BLOB_ARRAY* array = *holder;
  if (!array) AtlThrow(E_INVALIDARG);
  if (array->cBlob == 0xFFFFFFFFu) AtlThrow(E_INVALIDARG);
  // The new table is allocated before the old one goes, so a failed allocation leaves the array as
  // it was.
  CRYPT_DATA_BLOB* entries = AllocateResultArray<CRYPT_DATA_BLOB>(size_t{array->cBlob} + 1);
  if (array->cBlob) std::memcpy(entries, array->rgBlob, sizeof(CRYPT_DATA_BLOB) * array->cBlob);
  CRYPT_DATA_BLOB* added = &entries[array->cBlob];
  std::free(array->rgBlob);
  array->rgBlob = entries;
  // The entry is counted while its pbData is still NULL; if the next allocation throws,
  // FreeBlobArray calls free on NULL for it, which does nothing.
  ++array->cBlob;
  added->pbData = static_cast<BYTE*>(AllocateResult(blob.cbData()));
  added->cbData = blob.cbData();
  if (blob.cbData()) std::memcpy(added->pbData, blob.pbData(), blob.cbData());
}
