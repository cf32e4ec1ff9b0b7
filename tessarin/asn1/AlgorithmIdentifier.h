// Tessarin::ASN1::CAlgorithmIdentifier: AlgorithmIdentifier of RFC 5280 (an OID and optional parameters).
#ifndef TESSARIN_ASN1_ALGORITHM_IDENTIFIER_H
#define TESSARIN_ASN1_ALGORITHM_IDENTIFIER_H

#include <string>

#include "tessarin/asn1/DerCodec.h"
#include "tessarin/base/Blob.h"

namespace Tessarin::ASN1 {

class CAlgorithmIdentifier {
 public:
  CAlgorithmIdentifier() = default;
  // The algorithm in dotted OID text, without parameters; invalid text throws E_INVALIDARG.
  explicit CAlgorithmIdentifier(const char* oid);
  CAlgorithmIdentifier(const CAlgorithmIdentifier&) = default;
  CAlgorithmIdentifier& operator=(const CAlgorithmIdentifier&) = default;
  virtual ~CAlgorithmIdentifier() = default;

  // Dotted OID text; empty for a default-constructed identifier.
  const char* get_algorithm() const { return algorithm_.c_str(); }
  // Derived identifiers may keep state of their own across a change of algorithm.
  virtual void put_algorithm(const char* oid);
  // The parameters as one complete DER element; empty when absent.
  const CBlob& get_parameters() const { return parameters_; }
  // Empty for none; anything else must be exactly one DER element (E_INVALIDARG otherwise).
  void put_parameters(const CBlob& parameters);
  void swap(CAlgorithmIdentifier& other) noexcept;

  // Encoding an identifier without algorithm throws CRYPT_E_ASN1_BADARGS.
  CBlob encode() const;
  void decode(const CBlob& der);
  // Reads the next element of `reader` as an AlgorithmIdentifier.
  void decode(CDerReader& reader);

  friend bool operator==(const CAlgorithmIdentifier& a, const CAlgorithmIdentifier& b) {
    return a.algorithm_ == b.algorithm_ && a.parameters_ == b.parameters_;
  }
  friend bool operator!=(const CAlgorithmIdentifier& a, const CAlgorithmIdentifier& b) { return !(a == b); }
  friend bool operator<(const CAlgorithmIdentifier& a, const CAlgorithmIdentifier& b) {
    return a.algorithm_ != b.algorithm_ ? a.algorithm_ < b.algorithm_ : a.parameters_ < b.parameters_;
  }

 private:
  std::string algorithm_;
  CBlob parameters_;
};

// OIDs of the hash algorithms that the identifier classes name by default.
inline constexpr const char kOidSha1[] = "1.3.14.3.2.26";
inline constexpr const char kOidSha256[] = "2.16.840.1.101.3.4.2.1";

}  // namespace Tessarin::ASN1

#endif
