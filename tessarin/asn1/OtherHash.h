// Tessarin::ASN1::COtherHashAlgAndValue and COtherHash: OtherHashAlgAndValue and OtherHash of RFC 5126.
#ifndef TESSARIN_ASN1_OTHER_HASH_H
#define TESSARIN_ASN1_OTHER_HASH_H

#include "tessarin/asn1/AlgorithmIdentifier.h"

namespace Tessarin::ASN1 {

class COtherHashAlgAndValue {
 public:
  COtherHashAlgAndValue() = default;
  COtherHashAlgAndValue(const CBlob& hashValue, const CAlgorithmIdentifier& hashAlgorithm)
      : hashAlgorithm_(hashAlgorithm), hashValue_(hashValue) {}

  const CAlgorithmIdentifier& get_hashAlgorithm() const { return hashAlgorithm_; }
  void put_hashAlgorithm(const CAlgorithmIdentifier& hashAlgorithm) { hashAlgorithm_ = hashAlgorithm; }
  const CBlob& get_hashValue() const { return hashValue_; }
  void put_hashValue(const CBlob& hashValue) { hashValue_ = hashValue; }

  CBlob encode() const;
  void decode(const CBlob& der);
  void decode(CDerReader& reader);

  friend bool operator==(const COtherHashAlgAndValue& a, const COtherHashAlgAndValue& b) {
    return a.hashAlgorithm_ == b.hashAlgorithm_ && a.hashValue_ == b.hashValue_;
  }
  friend bool operator!=(const COtherHashAlgAndValue& a, const COtherHashAlgAndValue& b) { return !(a == b); }

 private:
  CAlgorithmIdentifier hashAlgorithm_;
  CBlob hashValue_;
};

// OtherHash ::= CHOICE { sha1Hash OCTET STRING, otherHash OtherHashAlgAndValue }.
//
// Equality compares the hashes, not the choice: a sha1Hash equals an otherHash under SHA-1 ("1.3.14.3.2.26")
// without parameters or with NULL parameters when the values agree.
class COtherHash {
 public:
  enum Type : int { sha1Hash = 1, otherHash = 2 };

  // A sha1Hash with an empty value.
  COtherHash() = default;
  explicit COtherHash(const COtherHashAlgAndValue& value) { put_otherHash(value); }
  // The sha1Hash choice.
  explicit COtherHash(const CBlob& sha1) { put_sha1Hash(sha1); }

  int get_type() const { return type_; }
  // The value of the sha1Hash choice; NULL when the choice is otherHash.
  const CBlob* get_sha1Hash() const { return type_ == sha1Hash ? &sha1_ : nullptr; }
  // The otherHash choice; NULL when the choice is sha1Hash.
  const COtherHashAlgAndValue* get_otherHash() const { return type_ == otherHash ? &other_ : nullptr; }
  void put_sha1Hash(const CBlob& sha1);
  void put_otherHash(const COtherHashAlgAndValue& value);

  // The hash algorithm's OID and the value, whatever the choice (SHA-1 for sha1Hash).
  const char* hashAlgorithmOid() const { return type_ == sha1Hash ? kOidSha1 : other_.get_hashAlgorithm().get_algorithm(); }
  const CBlob& hashValue() const { return type_ == sha1Hash ? sha1_ : other_.get_hashValue(); }
  // Equality that ignores the hash algorithm's parameters.
  bool equalsIgnoringParameters(const COtherHash& other) const;

  CBlob encode() const;
  void decode(const CBlob& der);
  void decode(CDerReader& reader);

  friend bool operator==(const COtherHash& a, const COtherHash& b);
  friend bool operator!=(const COtherHash& a, const COtherHash& b) { return !(a == b); }

 private:
  int type_ = sha1Hash;
  CBlob sha1_;
  COtherHashAlgAndValue other_;
};

}  // namespace Tessarin::ASN1

#endif
