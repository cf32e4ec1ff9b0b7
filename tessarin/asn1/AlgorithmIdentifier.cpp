/*
 * Builds, checks and converts an algorithm OID with optional parameters. The setters validate text
 * or DER before storing it, and encoding writes the two stored fields into one SEQUENCE. Both
 * decode overloads end in the one taking a reader, which parses into locals first.
 */
#include "tessarin/asn1/AlgorithmIdentifier.h"

#include <utility>

#include "tessarin/asn1/DerCodec.h"
#include "tessarin/base/Error.h"

namespace Tessarin::ASN1 {

CAlgorithmIdentifier::CAlgorithmIdentifier(const char* oid) { CAlgorithmIdentifier::put_algorithm(oid); }

void CAlgorithmIdentifier::put_algorithm(const char* oid) {
  if (!oid) ThrowHResult(E_INVALIDARG);
  Der::OidContent(oid);  // validates the text
  algorithm_ = oid;
}

void CAlgorithmIdentifier::put_parameters(const CBlob& parameters) {
  // Empty parameters skip the check and clear what was stored. Otherwise decoding errors become
  // E_INVALIDARG, since the fault lies in the argument, and the old parameters stay.
  if (parameters.cbData() != 0) {
    try {
      CDerReader reader(parameters);
      Der::ValidateNested(reader.read());
      reader.expectEnd();
    } catch (const CHResultException&) {
      ThrowHResult(E_INVALIDARG);
    }
  }
  parameters_ = parameters;
}

void CAlgorithmIdentifier::swap(CAlgorithmIdentifier& other) noexcept {
  algorithm_.swap(other.algorithm_);
  std::swap(parameters_, other.parameters_);
}

CBlob CAlgorithmIdentifier::encode() const {
  if (algorithm_.empty()) ThrowHResult(CRYPT_E_ASN1_BADARGS);
  CDerWriter content;
  content.oid(algorithm_).raw(parameters_);
  return CDerWriter().element(der::kSequence, content).bytes();
}

void CAlgorithmIdentifier::decode(const CBlob& der) { Der::DecodeWhole(*this, der); }

void CAlgorithmIdentifier::decode(CDerReader& reader) {
  const CDerElement sequence = reader.read(der::kSequence);
  CDerReader fields = reader.enter(sequence);
  std::string algorithm = Der::ReadOid(fields);
  CBlob parameters;
  if (!fields.atEnd()) {
    const CDerElement p = fields.read();
    Der::ValidateNested(p, fields.rules());
    parameters = p.whole;
  }
  fields.expectEnd();
  // Assigned only after the last check, so a decode that throws leaves the identifier unchanged.
  algorithm_ = std::move(algorithm);
  parameters_ = std::move(parameters);
}

}  // namespace Tessarin::ASN1
