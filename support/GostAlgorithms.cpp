/*
 * Translates between XML signature URIs, GOST OIDs and default methods by scanning small constant
 * tables from the top. Hash OIDs for digest URIs come from the engine's digest table through
 * FindDigestByUri, and kFamilies decides which of them count as GOST. No function changes shared
 * state, so calls may come in any order.
 */
#include "support/GostAlgorithms.h"

#include <string_view>

#include "platform/core/digests.h"

namespace {

// Joined to the string literal that follows it, so the tables hold complete URIs at compile time.
#define GOST_URN "urn:ietf:params:xml:ns:qvxmlsec:algorithms:"

struct SignatureMethod {
  const char* uri;
  const char* oid;
};
// Two URIs, the URN and the xmldsig-more form, lead to the same 2001 signature OID.
constexpr SignatureMethod kSignatureMethods[] = {
    {GOST_URN "gostr34102001-gostr3411", "1.2.643.2.2.3"},
    {"http://www.w3.org/2001/04/xmldsig-more#gostr34102001-gostr3411", "1.2.643.2.2.3"},
    {GOST_URN "gostr34102012-gostr34112012-256", "1.2.643.7.1.1.3.2"},
    {GOST_URN "gostr34102012-gostr34112012-512", "1.2.643.7.1.1.3.3"},
};

// Each family's OIDs (hash, signature, public key, key agreement); the first is the family's hash.
struct Family {
  const char* oids[4];
};
// The hash must stay first in each row, because IsGostHash tests only that entry and
// GetDigestAlgOidForAlgOid returns it.
constexpr Family kFamilies[] = {
    {{"1.2.643.2.2.9", "1.2.643.2.2.3", "1.2.643.2.2.19", "1.2.643.2.2.98"}},
    {{"1.2.643.7.1.1.2.2", "1.2.643.7.1.1.3.2", "1.2.643.7.1.1.1.1", "1.2.643.7.1.1.6.1"}},
    {{"1.2.643.7.1.1.2.3", "1.2.643.7.1.1.3.3", "1.2.643.7.1.1.1.2", "1.2.643.7.1.1.6.2"}},
};

struct Defaults {
  const char* publicKeyOid;
  const char* digestMethod;
  const char* signatureMethod;
};
constexpr Defaults kDefaults[] = {
    {"1.2.643.2.2.19", GOST_URN "gostr3411", GOST_URN "gostr34102001-gostr3411"},
    {"1.2.643.7.1.1.1.1", GOST_URN "gostr34112012-256", GOST_URN "gostr34102012-gostr34112012-256"},
    {"1.2.643.7.1.1.1.2", GOST_URN "gostr34112012-512", GOST_URN "gostr34102012-gostr34112012-512"},
};

#undef GOST_URN

bool IsGostHash(std::string_view oid) {
  for (const Family& f : kFamilies)
    if (oid == f.oids[0]) return true;
  return false;
}

}  // namespace

void GetDigestAlgOidFromDigestMethod(CStringA digestMethod, CStringA& hashOid) {
  // The digest table knows every URI under which the engine registers a digest; the signature layer takes the GOST
  // ones only.
  const tessarin::core::DigestAlgorithm* digest = tessarin::core::FindDigestByUri(digestMethod.view());
  if (digest && IsGostHash(digest->oid)) hashOid = digest->oid;
}

void GetSignatureAlgOidFromSignatureMethod(CStringA signatureMethod, CStringA& signatureOid) {
  for (const SignatureMethod& m : kSignatureMethods)
    if (signatureMethod.view() == m.uri) {
      signatureOid = m.oid;
      return;
    }
}

// The public key OID 1.2.643.7.1.1.1.1 is found in the second row and gives the hash
// 1.2.643.7.1.1.2.2; a hash OID gives itself.
void GetDigestAlgOidForAlgOid(CStringA oid, CStringA& hashOid) {
  for (const Family& f : kFamilies)
    for (const char* member : f.oids)
      if (oid.view() == member) {
        hashOid = f.oids[0];
        return;
      }
}

void GetDefaultMethodsForCertificate(PCCERT_CONTEXT certificate, CStringA& digestMethod, CStringA& signatureMethod) {
  const char* algorithm =
      certificate && certificate->pCertInfo ? certificate->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId : nullptr;
  // A certificate without an algorithm OID yields an empty string, which equals no row, so both
  // outputs keep their values.
  const CStringA oid(algorithm ? algorithm : "");
  for (const Defaults& d : kDefaults)
    if (oid.view() == d.publicKeyOid) {
      digestMethod = d.digestMethod;
      signatureMethod = d.signatureMethod;
      return;
    }
}

bool GetDigestMethodFromDigestAlgOid(CStringA hashOid, CStringA& digestMethod) {
  for (const Defaults& d : kDefaults) {
    // kDefaults holds no hash OIDs, so each row's digest URI is looked up and the OID found is
    // compared. A row whose URI the engine does not know is passed over.
    const tessarin::core::DigestAlgorithm* digest = tessarin::core::FindDigestByUri(d.digestMethod);
    if (digest && hashOid.view() == digest->oid) {
      digestMethod = d.digestMethod;
      return true;
    }
  }
  return false;
}
