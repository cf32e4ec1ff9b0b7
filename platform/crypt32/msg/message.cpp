// Decoding and re-encoding of CMS signed-data messages at the DER level, and the message handle table.
#include "platform/crypt32/msg/message.h"

#include <memory>

#include "platform/core/handle_registry.h"
#include "platform/core/never_destroyed.h"
#include "platform/core/oid.h"

namespace tessarin::platform::msg {
namespace {

// Takes a signed-data ContentInfo apart into encoded pieces and puts it together again.
// SignedMessage::Decode walks the outer layers, hands each signer to DecodeSigner and keeps the
// input in original; Encode returns that input until edited is set, and from then on joins the
// stored pieces. Fields are read strictly in order with an index that moves past each accepted
// element, so an unexpected tag or a leftover element fails the parse. Messages live in one handle
// table as shared pointers, so a Message obtained from Find outlives a concurrent Release.
constexpr const char* kSignedDataOid = "1.2.840.113549.1.7.2";

// Folds up to four content bytes, most significant first: 01 00 gives 1, then 1 * 256 + 0 = 256.
// Longer integers are refused because they would not fit a DWORD.
bool SmallInteger(const der::Tlv& t, DWORD& value) {
  if (t.tag != der::kInteger || t.value.empty() || t.value.size() > 4) return false;
  value = 0;
  for (uint8_t b : t.value) value = (value << 8) | b;
  return true;
}

bool OidOf(const der::Tlv& t, std::string& text) { return t.tag == der::kOid && der::OidToText(t.value, text); }

bool DecodeSigner(const der::Tlv& seq, SignerInfo& s) {
  if (seq.tag != der::kSequence) return false;
  std::vector<der::Tlv> f;
  // Version, sid, digest algorithm, signature algorithm and signature are mandatory, hence five;
  // this also keeps the reads up to f[3] in range.
  if (!der::ReadAll(seq.value, f) || f.size() < 5) return false;
  size_t i = 0;
  if (!SmallInteger(f[i++], s.version)) return false;
  if (f[i].tag != der::kSequence && f[i].tag != der::kImplicit0) return false;
  s.sid = der::Copy(f[i++].whole);
  if (f[i].tag != der::kSequence) return false;
  s.digestAlgorithm = der::Copy(f[i++].whole);
  if (f[i].tag == der::kContext0) s.signedAttrs = der::Copy(f[i++].whole);
  // With signed attributes present i is now 4, so a signer of exactly five elements stops here
  // instead of reading past the end for its signature.
  if (i + 2 > f.size() || f[i].tag != der::kSequence) return false;
  s.signatureAlgorithm = der::Copy(f[i++].whole);
  if (f[i].tag != der::kOctetString) return false;
  s.signature = der::Copy(f[i].value);
  // head is one unbroken run of the input, from the version to the last signature byte, which
  // Encode can repeat unchanged.
  const uint8_t* headEnd = f[i].whole.data() + f[i].whole.size();
  s.head.assign(seq.value.data(), headEnd);
  ++i;
  if (i < f.size()) {
    if (f[i].tag != der::kContext1) return false;
    std::vector<der::Tlv> attrs;
    if (!der::ReadAll(f[i].value, attrs)) return false;
    for (const der::Tlv& a : attrs) {
      if (a.tag != der::kSequence) return false;
      s.unsignedAttrs.push_back(der::Copy(a.whole));
    }
    ++i;
  }
  return i == f.size();
}

using MessageRegistry = core::HandleRegistry<std::shared_ptr<Message>, HCRYPTMSG>;

// Never destroyed, like every handle registry: a host may close a message while the process exits.
MessageRegistry& Handles() {
  static core::NeverDestroyed<MessageRegistry> handles;
  return *handles;
}

}  // namespace

bool ParseSignerId(der::View sid, SignerId& out) {
  der::Tlv t;
  if (!der::ReadOne(sid, t)) return false;
  // The key identifier form is a bare tagged string whose contents are the identifier; the other
  // form must be exactly an issuer name and a serial.
  if (t.tag == der::kImplicit0) {
    out.byKeyId = true;
    out.keyId = der::Copy(t.value);
    return true;
  }
  std::vector<der::Tlv> f;
  if (t.tag != der::kSequence || !der::ReadAll(t.value, f) || f.size() != 2 ||
      f[0].tag != der::kSequence || f[1].tag != der::kInteger || f[1].value.empty())
    return false;
  out.byKeyId = false;
  // The issuer keeps its tag and length for comparison with an encoded name, while the serial is
  // contents only.
  out.issuer = der::Copy(f[0].whole);
  out.serial = der::Copy(f[1].value);
  return true;
}

der::Bytes SignerInfo::Encode() const {
  der::Bytes content = head;
  if (!unsignedAttrs.empty()) {
    der::Bytes set;
    for (const der::Bytes& a : unsignedAttrs) set.insert(set.end(), a.begin(), a.end());
    der::AppendElement(content, der::kContext1, der::View(set));
  }
  return der::Encode(der::kSequence, der::View(content));
}

// Appends to the lists and fills members as it goes, so it needs a fresh object, and one that
// returned false is not to be used.
bool SignedMessage::Decode(der::View encoded) {
  der::Tlv ci;
  if (!der::ReadOne(encoded, ci) || ci.tag != der::kSequence) return false;
  std::vector<der::Tlv> top;
  std::string oid;
  if (!der::ReadAll(ci.value, top) || top.size() != 2 || !OidOf(top[0], oid) || oid != kSignedDataOid ||
      top[1].tag != der::kContext0)
    return false;
  der::Tlv sd;
  if (!der::ReadOne(top[1].value, sd) || sd.tag != der::kSequence) return false;
  std::vector<der::Tlv> f;
  if (!der::ReadAll(sd.value, f) || f.size() < 4) return false;
  size_t i = 0;
  if (!SmallInteger(f[i], version)) return false;
  versionTlv = der::Copy(f[i++].whole);
  if (f[i].tag != der::kSet) return false;
  digestAlgorithms = der::Copy(f[i++].whole);
  if (f[i].tag != der::kSequence) return false;
  encapContentInfo = der::Copy(f[i].whole);
  std::vector<der::Tlv> encap;
  if (!der::ReadAll(f[i++].value, encap) || encap.empty() || encap.size() > 2 || !OidOf(encap[0], contentType))
    return false;
  if (encap.size() == 2) {
    der::Tlv octets;
    if (encap[1].tag != der::kContext0 || !der::ReadOne(encap[1].value, octets) ||
        octets.tag != der::kOctetString)
      return false;
    content = der::Copy(octets.value);
  }
  // Consumes the element at i only if it has the wanted tag; a missing optional field is success
  // with i unchanged.
  auto collect = [&](uint8_t tagByte, std::vector<der::Bytes>& into) {
    if (i < f.size() && f[i].tag == tagByte) {
      std::vector<der::Tlv> items;
      if (!der::ReadAll(f[i].value, items)) return false;
      for (const der::Tlv& t : items) into.push_back(der::Copy(t.whole));
      ++i;
    }
    return true;
  };
  if (!collect(der::kContext0, certificates) || !collect(der::kContext1, crls)) return false;
  // Exactly one element, the signer set, may remain: CRLs placed before certificates leave two and
  // fail here.
  if (i + 1 != f.size() || f[i].tag != der::kSet) return false;
  std::vector<der::Tlv> signerTlvs;
  if (!der::ReadAll(f[i].value, signerTlvs)) return false;
  for (const der::Tlv& t : signerTlvs) {
    SignerInfo s;
    if (!DecodeSigner(t, s)) return false;
    signers.push_back(std::move(s));
  }
  original = der::Copy(encoded);
  return true;
}

der::Bytes SignedMessage::Encode() const {
  // A change to the parts shows up here only once edited is set.
  if (!edited) return original;
  der::Bytes sd = versionTlv;
  sd.insert(sd.end(), digestAlgorithms.begin(), digestAlgorithms.end());
  sd.insert(sd.end(), encapContentInfo.begin(), encapContentInfo.end());
  auto appendSet = [&](uint8_t tagByte, const std::vector<der::Bytes>& items) {
    if (items.empty()) return;
    der::Bytes all;
    for (const der::Bytes& b : items) all.insert(all.end(), b.begin(), b.end());
    der::AppendElement(sd, tagByte, der::View(all));
  };
  appendSet(der::kContext0, certificates);
  appendSet(der::kContext1, crls);
  der::Bytes signerSet;
  for (const SignerInfo& s : signers) {
    const der::Bytes e = s.Encode();
    signerSet.insert(signerSet.end(), e.begin(), e.end());
  }
  // The signer set is written even when empty, since Decode requires it.
  der::AppendElement(sd, der::kSet, der::View(signerSet));

  der::Bytes ci;
  der::AppendOid(ci, kSignedDataOid);
  const der::Bytes sdSeq = der::Encode(der::kSequence, der::View(sd));
  der::AppendElement(ci, der::kContext0, der::View(sdSeq));
  return der::Encode(der::kSequence, der::View(ci));
}

HCRYPTMSG Register(std::shared_ptr<Message> m) { return Handles().Issue(std::move(m)); }

std::shared_ptr<Message> Find(HCRYPTMSG h) {
  std::shared_ptr<Message> m = Handles().Find(h);
  if (!m) SetLastError(ERROR_INVALID_HANDLE);
  return m;
}

bool Duplicate(HCRYPTMSG h) {
  if (Handles().Duplicate(h)) return true;
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

std::shared_ptr<Message> FindDecoded(HCRYPTMSG h) {
  std::shared_ptr<Message> m = Find(h);
  if (m && !m->final) {
    SetLastError(static_cast<DWORD>(CRYPT_E_STREAM_MSG_NOT_READY));
    return nullptr;
  }
  return m;
}

// Unlike Duplicate, sets no last error itself; CryptMsgClose does that.
bool Release(HCRYPTMSG h) { return Handles().Release(h); }

}  // namespace tessarin::platform::msg
