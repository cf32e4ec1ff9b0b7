/*
 * Collects the references and values carried by time-stamp tokens, adds those the caller passes,
 * and fills a record whose signer is the time-stamp authority. ExtractAttributes reads the
 * unsigned attributes of one token; ExtractReferencedValidationTimeStamp calls it for each token
 * and hands the merged lists to FillReferencedValidationData together with a CStampReader. The
 * reader takes certificate stores from all tokens but identifies the signer from the first alone,
 * by its signing-certificate attribute where one can be read and by the signer info otherwise.
 */
#include <cstring>

#include "ades-core/FindById.h"
#include "ades-core/RevocationValuesAppend.h"
#include "ades-core/SignerCertAttributes.h"
#include "ades-core/StampReferencedData.h"
#include "cades/CadesEncoding.h"
#include "cades/SignaturePolicy.h"
#include "platform/atl/exceptions.h"
#include "support/CertificateCopy.h"
#include "support/CryptoReaders.h"
#include "support/HandleHolders.h"
#include "support/LastErrorResult.h"
#include "support/Trace.h"
#include "tessarin/base/Error.h"

using Tessarin::CBlob;
using Tessarin::CBlobList;
using namespace Tessarin::ASN1;
using namespace Tessarin::PKI::CAdES;

namespace {

constexpr char kAttributesSite[] = "ExtractAttributes";
constexpr char kSite[] = "ExtractReferencedValidationTimeStamp";

// The four attributes, in the order of the table of their messages.
enum Attribute { kCertRefs, kRevRefs, kCertValues, kRevValues, kAttributeCount };
constexpr struct {
  const char* oid;
  const char* name;
} kAttributes[kAttributeCount] = {
    {"1.2.840.113549.1.9.16.2.21", "sz_id_aa_ets_certificateRefs"},
    {"1.2.840.113549.1.9.16.2.22", "sz_id_aa_ets_revocationRefs"},
    {"1.2.840.113549.1.9.16.2.23", "sz_id_aa_ets_certValues"},
    {"1.2.840.113549.1.9.16.2.24", "sz_id_aa_ets_revocationValues"},
};

template <class List>
void AppendAll(List& out, const List& added) {
  for (const auto& item : added) out.push_back(item);
}

// The certificate hash of the token signer's ESS attribute (V2 preferred) when it names no issuer and serial, as
// RFC 3161 authorities commonly write it: the hash alone identifies the certificate. NULL when there is none.
std::unique_ptr<COtherCertID> HashOnlySignerId(HCRYPTMSG token) {
  CStringA buffer;
  if (FAILED(GetMsgParamA(&token, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, buffer))) return nullptr;
  // attrs points into buffer, so buffer must stay alive and unchanged while attrs is used.
  const auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(buffer.GetString());
  try {
    // V1 is tried only when V2 returns null; an exception while reading V2 ends in a null result
    // without trying V1.
    std::unique_ptr<COtherCertID> id = Tessarin::PKI::GetSignCertAttrV2(attrs, false);
    return id ? std::move(id) : Tessarin::PKI::GetSignCertAttr(attrs, false);
  } catch (COleException* e) {
    e->Delete();
  } catch (const CAtlException&) {
  } catch (const Tessarin::CHResultException&) {
  }
  return nullptr;
}

// The time-stamp authority, the signer of the first token.
class CStampReader : public IReferencedDataReader {
 public:
  CStampReader(const std::vector<HCRYPTMSG>& tokens, const SignaturePolicy* policy)
      : tokens_(tokens), policy_(policy) {}

  void addSignerStores(ReferencedValidationData& record) override {
    for (HCRYPTMSG token : tokens_) {
      CStoreHolder messageStore;
      HRESULT hr = messageStore.open(CERT_STORE_PROV_MSG, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, nullptr, 0, 0,
                                     token);
      QV_CHECK_HR(kSite, hr);
      hr = record.signerStore.addToCollection(messageStore);
      QV_CHECK_HR(kSite, hr);
    }
  }

  void identifySigner(ReferencedValidationData& record, const CCachedCertIdList& candidates) override {
    // front needs a non-empty vector, which ExtractReferencedValidationTimeStamp asserts before it
    // makes the reader.
    HCRYPTMSG token = tokens_.front();
    const bool required = policy_->mandatedCertificateRef != kCertificatesNone;
    COtherCertID reference;
    bool haveReference = true;
    bool hashOnly = false;
    // Failure to read the attribute is not final: it only clears haveReference, which leads to the
    // hash-only attempt and then, if the policy allows, to the signer info.
    try {
      GetSignerCertId(reference, token, 0);
    } catch (COleException* e) {
      e->Delete();
      haveReference = false;
    } catch (const CAtlException&) {
      haveReference = false;
    } catch (const Tessarin::CHResultException&) {
      haveReference = false;
    }
    if (!haveReference) {
      if (std::unique_ptr<COtherCertID> id = HashOnlySignerId(token)) {
        reference = *id;
        // hashOnly lets FindCertById match without issuer and serial number, which this form of
        // the attribute does not give.
        haveReference = hashOnly = true;
      }
    }
    // No usable signing-certificate attribute: the signer info names the signer.
    if (!haveReference && required && !policy_->callerPolicy) {
      QV_TRACE(kSite, "Signer certificate reference not found\n");
      AtlThrow(CRYPT_E_NO_SIGNER);
    }
    PCCERT_CONTEXT signer = nullptr;
    if (haveReference) {
      record.signerFromReference = true;
      signer = FindCertById(candidates, reference, hashOnly);
      // Once a reference was read, a failed search is final; falling back to the signer info would
      // ignore what the token states.
      if (!signer) {
        QV_TRACE(kSite, "Signer certificate not found\n");
        AtlThrow(HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
      }
    } else {
      HCERTSTORE stores[] = {record.allStore.handle()};
      // CMSG_SIGNER_ONLY_FLAG finds the signer's certificate without verifying the message
      // signature, and CMSG_TRUSTED_SIGNER_FLAG confines the search to the stores passed.
      if (!CryptMsgGetAndVerifySigner(token, 1, stores,
                                      CMSG_TRUSTED_SIGNER_FLAG | CMSG_SIGNER_ONLY_FLAG | CMSG_USE_SIGNER_INDEX_FLAG,
                                      &signer, nullptr)) {
        HRESULT hr = LastErrorResult();
        // Reported as a missing signer, the same code that a required but absent reference gives.
        if (hr == CRYPT_E_INVALID_INDEX) hr = CRYPT_E_NO_SIGNER;
        QV_TRACE(kSite, "Signer certificate not found\n");
        AtlThrow(hr);
      }
      const HRESULT hr = CopyCertificateContext(&signer);
      if (FAILED(hr)) {
        // signer is still owned here when the copy fails, so it is released before the throw.
        CertFreeCertificateContext(signer);
        QV_TRACE(kSite, "Assert FAILED: SUCCEEDED(hr)\n");
        AtlThrow(hr);
      }
    }
    record.signerCertificate = signer;
    // Both routes end in this check against the token's own attributes; its last argument tells
    // whether the policy requires a certificate reference.
    if (!Tessarin::PKI::CheckSignerCertId(token, 0, CBlob(signer->pbCertEncoded, signer->cbCertEncoded),
                                          required ? 1 : 0)) {
      QV_TRACE(kSite, "Signer certificate does not match authenticated attributes\n");
      AtlThrow(CRYPT_E_SIGNER_NOT_FOUND);
    }
  }

  void addCrlSources(const ReferencedValidationData& record, CCachedCrlIdList& candidates) override {
    // Reads signerStore, so addSignerStores must have run first to bring in the tokens' embedded
    // CRLs. The enumeration frees the previous context at each step.
    for (PCCRL_CONTEXT crl = nullptr; (crl = CertEnumCRLsInStore(record.signerStore, crl)) != nullptr;)
      candidates.emplace_back(CBlob(crl->pbCrlEncoded, crl->cbCrlEncoded));
  }

 private:
  const std::vector<HCRYPTMSG>& tokens_;
  const SignaturePolicy* policy_;
};

}  // namespace

void ExtractAttributes(HCRYPTMSG token, DWORD, COtherCertIDList& certRefs, CCompleteRevocationRefs& revRefs,
                       CCertificateValues& certValues, CRevocationValues& revValues) {
  CCryptMsgHolder message(CryptMsgDuplicate(token));
  CStringA buffer;
  const HCRYPTMSG handle = message.get();
  // A token whose unsigned attributes cannot be obtained, such as one without them, adds nothing
  // and is not an error.
  if (FAILED(GetMsgParamA(&handle, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, buffer))) return;
  const auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(buffer.GetString());

  COtherCertIDList newCertRefs;
  CCompleteRevocationRefs newRevRefs;
  CCertificateValues newCertValues;
  CRevocationValues newRevValues;
  bool seen[kAttributeCount] = {};
  for (DWORD i = 0; i < attrs->cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attr = attrs->rgAttr[i];
    // kAttributeCount stands for no match, so attributes with other OIDs are skipped without
    // checks.
    int which = kAttributeCount;
    for (int k = 0; k < kAttributeCount; ++k)
      if (attr.pszObjId && std::strcmp(attr.pszObjId, kAttributes[k].oid) == 0) which = k;
    if (which == kAttributeCount) continue;
    // Exactly one value is demanded, which the read of rgValue[0] below relies on.
    if (attr.cValue != 1) {
      QV_TRACE(kAttributesSite, "%s: multiple or zero values\n", kAttributes[which].name);
      AtlThrow(CRYPT_E_BAD_MSG);
    }
    // seen is kept per token: two certificateRefs attributes in one token throw, while one in each
    // of two tokens are merged.
    if (seen[which]) {
      QV_TRACE(kAttributesSite, "%s: two or more occurences\n", kAttributes[which].name);
      AtlThrow(CRYPT_E_BAD_MSG);
    }
    seen[which] = true;
    const CBlob value(attr.rgValue[0].pbData, attr.rgValue[0].cbData);
    switch (which) {
      case kCertRefs: {
        CBlobList elements;
        DecodeBlobSeqOf(value, elements);  // CRYPT_E_ASN1_INTERNAL when it does not split
        for (const CBlob& element : elements) {
          COtherCertID id;
          id.decode(element);
          newCertRefs.push_back(id);
        }
        break;
      }
      case kRevRefs:
        DecodeCompleteRevocationRefs(value, newRevRefs);
        break;
      case kCertValues:
        newCertValues.decode(value);
        break;
      default:
        DecodeRevocationValues(value, newRevValues);
        break;
    }
  }
  // Every attribute is read: only now do the outputs change.
  AppendAll(certRefs, newCertRefs);
  AppendAll(certValues, newCertValues);
  AppendAll(revRefs, newRevRefs);
  AppendRevocationValues(revValues, newRevValues);
}

void ExtractReferencedValidationTimeStamp(std::unique_ptr<ReferencedValidationData>& record,
                                          const std::vector<HCRYPTMSG>& tokens, DWORD, DWORD* status,
                                          HCERTSTORE extraStore, const SignaturePolicy* policy,
                                          const COtherCertIDList& certRefs, const CCompleteRevocationRefs& revRefs,
                                          const CCertificateValues& certValues, const CRevocationValues& revValues) {
  QV_TRACE(kSite, "#start#\n");
  QV_ASSERT(kSite, status && policy && !tokens.empty());
  *status = 1;
  COtherCertIDList allCertRefs;
  CCompleteRevocationRefs allRevRefs;
  CCertificateValues allCertValues;
  CRevocationValues allRevValues;
  for (HCRYPTMSG token : tokens) ExtractAttributes(token, 0, allCertRefs, allRevRefs, allCertValues, allRevValues);
  // The caller's entries follow those from the tokens; duplicates are not removed here.
  AppendAll(allCertRefs, certRefs);
  AppendAll(allCertValues, certValues);
  AppendAll(allRevRefs, revRefs);
  AppendRevocationValues(allRevValues, revValues);

  CStampReader reader(tokens, policy);
  // record is replaced only after the fill returns; if it throws, the earlier record stays.
  record = FillReferencedValidationData(allCertRefs, allRevRefs, allCertValues, allRevValues, extraStore,
                                        &policy->signerTrustPoints, status, reader);
  QV_TRACE(kSite, "#success#\n");
}
