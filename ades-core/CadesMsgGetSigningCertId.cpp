/*
 * Builds certificate identifiers from a hash and, on request, the issuer and serial number,
 * compares them with a reference, and turns an issuer and serial into a CERT_ID block. Both
 * GetOtherCertID overloads go through MakeOtherCertID, which takes the hash from GetCertHash and
 * the rest from the GetIssuerSerial overload that fits the form of the certificate.
 * CheckOtherCertID rebuilds the identifier the way the reference was made and compares the two.
 * Failed CryptoAPI calls become exceptions made from the thread's last error.
 */
#include "ades-core/CadesMsgGetSigningCertId.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

#include "support/OidInfo.h"
#include "support/Results.h"
#include "support/Trace.h"

using Tessarin::CBlob;
using namespace Tessarin::ASN1;

namespace {

// Reads the thread's last error, so no other API call may come between the failure and this one.
[[noreturn]] void ThrowLastError() { AtlThrowLastWin32(); }

// CryptoAPI's two calls (size, then the bytes) into a blob; false when either fails.
template <class Call>
bool TwoCalls(CBlob& out, Call call) {
  DWORD size = 0;
  if (!call(nullptr, &size)) return false;
  CBlob bytes(size);
  if (!call(bytes.pbData(), &size)) return false;
  // The second call sets size to the bytes really written, which can be fewer than the first call
  // announced.
  bytes.resize_to(size);
  // out is assigned only after both calls succeed, so a failed attempt leaves it untouched for the
  // next one.
  out = bytes;
  return true;
}

// The last certificate hashes this thread computed, keyed by the certificate's encoding and the hash OID: one
// signature hashes its signer's certificate more than once, and a host signs with the same certificate again and
// again. Per thread, so that no lock stands in the way of threads signing together.
class RecentCertHashes {
 public:
  // The whole encoding is compared, so a hit cannot come from a different certificate. The size
  // test comes first because memcmp would otherwise read past a shorter entry.
  bool Find(const CBlob& certificate, const std::string& hashOid, CBlob& hash) const {
    for (const Entry& entry : entries_) {
      if (entry.oid == hashOid && entry.der.size() == certificate.cbData() &&
          std::memcmp(entry.der.data(), certificate.pbData(), certificate.cbData()) == 0) {
        hash = entry.hash;
        return true;
      }
    }
    return false;
  }
  void Add(const CBlob& certificate, const std::string& hashOid, const CBlob& hash) {
    Entry& entry = entries_[next_];
    // The entries form a ring: next_ runs 0, 1, 2, 3, 0, so the fifth Add overwrites the first. A
    // hit in Find does not renew an entry; the one added longest ago goes first, however often it
    // was used.
    next_ = (next_ + 1) % entries_.size();
    entry.oid = hashOid;
    entry.der.assign(reinterpret_cast<const char*>(certificate.pbData()), certificate.cbData());
    entry.hash = hash;
  }

 private:
  struct Entry {
    std::string oid, der;
    CBlob hash;
  };
  std::array<Entry, 4> entries_;
  size_t next_ = 0;
};

void ComputeCertHash(CBlob& hash, const CBlob& certificate, const std::string& hashOid) {
  // The CNG entry is asked for, as on every Windows release that has CNG.
  PCCRYPT_OID_INFO info =
      FindOidInfo(CRYPT_OID_INFO_OID_KEY, hashOid.c_str(), CRYPT_HASH_ALG_OID_GROUP_ID | CRYPT_OID_PREFER_CNG_ALGID_FLAG);
  if (!info) ThrowLastError();
  // pwszCNGAlgid lies late in the structure and may be read only when cbSize covers it, so the
  // size test must stay in front. A missing or empty name, or a failed CNG hash, leads on to the
  // ALG_ID call below.
  if (info->cbSize >= offsetof(CRYPT_OID_INFO, pwszCNGAlgid) + sizeof info->pwszCNGAlgid && info->pwszCNGAlgid &&
      *info->pwszCNGAlgid &&
      TwoCalls(hash, [&](BYTE* out, DWORD* size) {
        return CryptHashCertificate2(info->pwszCNGAlgid, 0, nullptr, certificate.pbData(), certificate.cbData(), out,
                                     size);
      }))
    return;
  // When this call fails too, its error is the one thrown; that of the CNG attempt is lost.
  if (!TwoCalls(hash, [&](BYTE* out, DWORD* size) {
        return CryptHashCertificate(0, info->Algid, 0, certificate.pbData(), certificate.cbData(), out, size);
      }))
    ThrowLastError();
}

}  // namespace

void GetCertHash(CBlob& hash, const CBlob& certificate, const std::string& hashOid) {
  thread_local RecentCertHashes recent;
  // An empty encoding bypasses the cache, because an entry not yet filled has an empty der too and
  // only the OID would tell them apart.
  if (certificate.cbData() == 0) return ComputeCertHash(hash, certificate, hashOid);
  if (recent.Find(certificate, hashOid, hash)) return;
  ComputeCertHash(hash, certificate, hashOid);
  // Reached only when the computation did not throw, so failures are not remembered and the next
  // call tries again.
  recent.Add(certificate, hashOid, hash);
}

void GetIssuerSerial(CIssuerSerial& issuerSerial, PCCERT_CONTEXT certificate) {
  CGeneralName issuer;
  const CERT_INFO& info = *certificate->pCertInfo;
  issuer.put_directoryName(CBlob(info.Issuer.pbData, info.Issuer.cbData));
  CBlob serialDer;
  // CERT_INFO holds the serial number least significant byte first. Encoding it as a DER INTEGER
  // and decoding that gives CBigInteger the right order: bytes 34 12 become 02 02 12 34, which is
  // 0x1234.
  if (!TwoCalls(serialDer, [&](BYTE* out, DWORD* size) {
        return CryptEncodeObject(X509_ASN_ENCODING, X509_MULTI_BYTE_INTEGER, &info.SerialNumber, out, size);
      }))
    ThrowLastError();
  CBigInteger serial;
  serial.decode(serialDer);
  issuerSerial.put_issuer(CGeneralNames(issuer));
  issuerSerial.put_serialNumber(serial);
}

void GetIssuerSerial(CIssuerSerial& issuerSerial, const CBlob& certificate) {
  PCCERT_CONTEXT cert =
      CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, certificate.pbData(), certificate.cbData());
  if (!cert) ThrowLastError();
  try {
    GetIssuerSerial(issuerSerial, cert);
  } catch (...) {
    // Freeing the context may change the last error, so it is saved and restored for a handler
    // further up that reads it.
    const DWORD error = GetLastError();
    CertFreeCertificateContext(cert);
    SetLastError(error);
    throw;
  }
  CertFreeCertificateContext(cert);
}

namespace {

// The identifier of a certificate given by its encoding or by a decoded context (the issuer and serial are read
// from the one given).
template <class Certificate>
void MakeOtherCertID(COtherCertID& id, const CBlob& encoded, const Certificate& certificate,
                     const CAlgorithmIdentifier& algorithm, bool withIssuerSerial) {
  CBlob hash;
  GetCertHash(hash, encoded, algorithm.get_algorithm());
  COtherCertID result;
  // The algorithm goes in with its parameters, although the hash was computed from its OID alone.
  result.put_otherCertHash(COtherHash(COtherHashAlgAndValue(hash, algorithm)));
  if (withIssuerSerial) {
    CIssuerSerial issuerSerial;
    // The type of certificate picks the overload: a blob is decoded first, a context is read
    // directly.
    GetIssuerSerial(issuerSerial, certificate);
    result.put_issuerSerial(&issuerSerial);
  }
  // Assigned last, so id keeps its old value when a step above throws.
  id = result;
}

}  // namespace

void GetOtherCertID(COtherCertID& id, const CBlob& certificate, const CAlgorithmIdentifier& algorithm,
                    bool withIssuerSerial) {
  MakeOtherCertID(id, certificate, certificate, algorithm, withIssuerSerial);
}

void GetOtherCertID(COtherCertID& id, PCCERT_CONTEXT certificate, const CAlgorithmIdentifier& algorithm,
                    bool withIssuerSerial) {
  MakeOtherCertID(id, CBlob(certificate->pbCertEncoded, certificate->cbCertEncoded), certificate, algorithm,
                  withIssuerSerial);
}

bool CheckOtherCertID(const COtherCertID& reference, const CBlob& certificate) {
  const COtherHash& hash = reference.get_otherCertHash();
  // A reference without an otherHash names no algorithm; its hash is then taken as SHA-1.
  const CAlgorithmIdentifier algorithm =
      hash.get_otherHash() ? hash.get_otherHash()->get_hashAlgorithm() : CAlgorithmIdentifier(kOidSha1);
  COtherCertID computed;
  // Issuer and serial are computed only when the reference has them, so that both sides of the
  // comparison have the same parts.
  GetOtherCertID(computed, certificate, algorithm, reference.get_issuerSerial() != nullptr);
  return computed == reference;
}

void CadesMsgGetSigningCertIdNamespace::GetCertIDFromIssuerSerial(const CIssuerSerial& issuerSerial,
                                                                   CRYPT_DATA_BLOB** blob) {
  constexpr char kSite[] = "CadesMsgGetSigningCertIdNamespace::GetCertIDFromIssuerSerial";
  // The size is 40 in a 64-bit build, where the blobs hold 8-byte pointers; a 32-bit build stops
  // here.
  static_assert(sizeof(CERT_ID) == 40, "the byte strings follow the CERT_ID at offset 40");
  QV_ASSERT(kSite, blob);
  const CGeneralNames& names = issuerSerial.get_issuer();
  if (names.size() != 1) {
    QV_TRACE(kSite, "Zero or multiple GeneralNames");
    AtlThrow(CRYPT_E_ISSUER_SERIALNUMBER);
  }
  const CBlob* issuer = names.front().get_directoryName();
  if (!issuer || issuer->cbData() == 0) {
    QV_TRACE(kSite, "GeneralName is not directoryName");
    AtlThrow(CRYPT_E_ISSUER_SERIALNUMBER);
  }
  const CBlob& serial = issuerSerial.get_serialNumber().get_value();  // most significant byte first
  // Everything goes into one block. With an issuer of 100 bytes and a serial of 8, total is 148,
  // the issuer starts at offset 40 and the serial at 140.
  const DWORD total = static_cast<DWORD>(sizeof(CERT_ID)) + issuer->cbData() + serial.cbData();

  CAutoBlob out(AllocateResultArray<CRYPT_DATA_BLOB>(1));
  out->pbData = static_cast<BYTE*>(AllocateResult(total));
  out->cbData = total;
  BYTE* block = out->pbData;
  BYTE* issuerBytes = block + sizeof(CERT_ID);
  BYTE* serialBytes = issuerBytes + issuer->cbData();
  std::memcpy(issuerBytes, issuer->pbData(), issuer->cbData());
  // CryptoAPI expects the serial least significant byte first, so the bytes are reversed: 12 34 56
  // is stored as 56 34 12.
  for (DWORD i = 0; i < serial.cbData(); ++i) serialBytes[i] = serial.pbData()[serial.cbData() - 1 - i];
  CERT_ID id{};
  id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
  // Both pointers lead into the block itself, so a bytewise copy of the block would still point
  // into the original.
  id.IssuerSerialNumber.Issuer = {issuer->cbData(), issuerBytes};
  id.IssuerSerialNumber.SerialNumber = {serial.cbData(), serialBytes};
  std::memcpy(block, &id, sizeof id);
  // The caller's pointer is set only here, so an exception on the way leaves it as it was.
  out.HandOver(blob);
}
