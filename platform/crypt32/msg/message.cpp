// Decoding and re-encoding of CMS signed-data messages at the DER level, and the message handle table.
#include "platform/crypt32/msg/message.h"

#include <memory>

#include "platform/core/handle_registry.h"
#include "platform/core/never_destroyed.h"

namespace tessarin::platform::msg {
namespace {

constexpr const char* kSignedDataOid = "1.2.840.113549.1.7.2";

bool SmallInteger(const der::Tlv& t, DWORD& value) {
  if (t.tag != der::tag::kInteger || t.value.empty() || t.value.size() > 4) return false;
  value = 0;
  for (uint8_t b : t.value) value = (value << 8) | b;
  return true;
}

bool OidOf(const der::Tlv& t, std::string& text) { return t.tag == der::tag::kOid && der::OidToText(t.value, text); }

bool DecodeSigner(const der::Tlv& seq, SignerInfo& s) {
  if (seq.tag != der::tag::kSequence) return false;
  std::vector<der::Tlv> f;
  if (!der::ReadAll(seq.value, f) || f.size() < 5) return false;
  size_t i = 0;
  if (!SmallInteger(f[i++], s.version)) return false;
  if (f[i].tag != der::tag::kSequence && f[i].tag != der::tag::kImplicit0) return false;
  s.sid = der::Copy(f[i++].whole);
  if (f[i].tag != der::tag::kSequence) return false;
  s.digestAlgorithm = der::Copy(f[i++].whole);
  if (f[i].tag == der::tag::kContext0) s.signedAttrs = der::Copy(f[i++].whole);
  if (i + 2 > f.size() || f[i].tag != der::tag::kSequence) return false;
  s.signatureAlgorithm = der::Copy(f[i++].whole);
  if (f[i].tag != der::tag::kOctetString) return false;
  s.signature = der::Copy(f[i].value);
  const uint8_t* headEnd = f[i].whole.data() + f[i].whole.size();
  s.head.assign(seq.value.data(), headEnd);
  ++i;
  if (i < f.size()) {
    if (f[i].tag != der::tag::kContext1) return false;
    std::vector<der::Tlv> attrs;
    if (!der::ReadAll(f[i].value, attrs)) return false;
    for (const der::Tlv& a : attrs) {
      if (a.tag != der::tag::kSequence) return false;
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
  if (t.tag == der::tag::kImplicit0) {
    out.byKeyId = true;
    out.keyId = der::Copy(t.value);
    return true;
  }
  std::vector<der::Tlv> f;
  if (t.tag != der::tag::kSequence || !der::ReadAll(t.value, f) || f.size() != 2 ||
      f[0].tag != der::tag::kSequence || f[1].tag != der::tag::kInteger || f[1].value.empty())
    return false;
  out.byKeyId = false;
  out.issuer = der::Copy(f[0].whole);
  out.serial = der::Copy(f[1].value);
  return true;
}

der::Bytes SignerInfo::Encode() const {
  der::Bytes content = head;
  if (!unsignedAttrs.empty()) {
    der::Bytes set;
    for (const der::Bytes& a : unsignedAttrs) set.insert(set.end(), a.begin(), a.end());
    der::AppendEncoded(content, der::tag::kContext1, der::ViewOf(set));
  }
  return der::Encode(der::tag::kSequence, der::ViewOf(content));
}

bool SignedMessage::Decode(der::View encoded) {
  der::Tlv ci;
  if (!der::ReadOne(encoded, ci) || ci.tag != der::tag::kSequence) return false;
  std::vector<der::Tlv> top;
  std::string oid;
  if (!der::ReadAll(ci.value, top) || top.size() != 2 || !OidOf(top[0], oid) || oid != kSignedDataOid ||
      top[1].tag != der::tag::kContext0)
    return false;
  der::Tlv sd;
  if (!der::ReadOne(top[1].value, sd) || sd.tag != der::tag::kSequence) return false;
  std::vector<der::Tlv> f;
  if (!der::ReadAll(sd.value, f) || f.size() < 4) return false;
  size_t i = 0;
  if (!SmallInteger(f[i], version)) return false;
  versionTlv = der::Copy(f[i++].whole);
  if (f[i].tag != der::tag::kSet) return false;
  digestAlgorithms = der::Copy(f[i++].whole);
  if (f[i].tag != der::tag::kSequence) return false;
  encapContentInfo = der::Copy(f[i].whole);
  std::vector<der::Tlv> encap;
  if (!der::ReadAll(f[i++].value, encap) || encap.empty() || encap.size() > 2 || !OidOf(encap[0], contentType))
    return false;
  if (encap.size() == 2) {
    der::Tlv octets;
    if (encap[1].tag != der::tag::kContext0 || !der::ReadOne(encap[1].value, octets) ||
        octets.tag != der::tag::kOctetString)
      return false;
    content = der::Copy(octets.value);
  }
  auto collect = [&](uint8_t tagByte, std::vector<der::Bytes>& into) {
    if (i < f.size() && f[i].tag == tagByte) {
      std::vector<der::Tlv> items;
      if (!der::ReadAll(f[i].value, items)) return false;
      for (const der::Tlv& t : items) into.push_back(der::Copy(t.whole));
      ++i;
    }
    return true;
  };
  if (!collect(der::tag::kContext0, certificates) || !collect(der::tag::kContext1, crls)) return false;
  if (i + 1 != f.size() || f[i].tag != der::tag::kSet) return false;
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
  if (!edited) return original;
  der::Bytes sd = versionTlv;
  sd.insert(sd.end(), digestAlgorithms.begin(), digestAlgorithms.end());
  sd.insert(sd.end(), encapContentInfo.begin(), encapContentInfo.end());
  auto appendSet = [&](uint8_t tagByte, const std::vector<der::Bytes>& items) {
    if (items.empty()) return;
    der::Bytes all;
    for (const der::Bytes& b : items) all.insert(all.end(), b.begin(), b.end());
    der::AppendEncoded(sd, tagByte, der::ViewOf(all));
  };
  appendSet(der::tag::kContext0, certificates);
  appendSet(der::tag::kContext1, crls);
  der::Bytes signerSet;
  for (const SignerInfo& s : signers) {
    const der::Bytes e = s.Encode();
    signerSet.insert(signerSet.end(), e.begin(), e.end());
  }
  der::AppendEncoded(sd, der::tag::kSet, der::ViewOf(signerSet));

  der::Bytes oid;
  der::OidFromText(kSignedDataOid, oid);
  der::Bytes ci = der::Encode(der::tag::kOid, der::ViewOf(oid));
  const der::Bytes sdSeq = der::Encode(der::tag::kSequence, der::ViewOf(sd));
  der::AppendEncoded(ci, der::tag::kContext0, der::ViewOf(sdSeq));
  return der::Encode(der::tag::kSequence, der::ViewOf(ci));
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

bool Release(HCRYPTMSG h) { return Handles().Release(h); }

}  // namespace tessarin::platform::msg
