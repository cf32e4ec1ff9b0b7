// CCertTrustPoint: a trust point of a signature policy, a certificate that a chain must end in together with the
// extended key usages (OIDs) that the chain's end certificate may carry to be accepted under it.
#ifndef TESSARIN_CADES_CERT_TRUST_POINT_H
#define TESSARIN_CADES_CERT_TRUST_POINT_H

#include <windows.h>
#include <wincrypt.h>

#include <list>
#include <string>
#include <vector>

class CCertTrustPoint {
 public:
  // No certificate and no usages.
  CCertTrustPoint() = default;
  // Keeps a duplicate of certificate (NULL: none).
  explicit CCertTrustPoint(PCCERT_CONTEXT certificate, std::vector<std::string> usages = {});
  CCertTrustPoint(const CCertTrustPoint& other);
  CCertTrustPoint(CCertTrustPoint&& other) noexcept;
  CCertTrustPoint& operator=(const CCertTrustPoint& other);
  CCertTrustPoint& operator=(CCertTrustPoint&& other) noexcept;
  ~CCertTrustPoint();

  // The certificate (owned by the trust point), or NULL.
  PCCERT_CONTEXT certificate() const { return certificate_; }
  // Replaces the certificate by a duplicate of the given one (NULL: none).
  void setCertificate(PCCERT_CONTEXT certificate);
  // Replaces the certificate by the given one, whose reference the trust point takes over.
  void adoptCertificate(PCCERT_CONTEXT certificate);

  // The extended-key-usage OIDs in dotted form; empty: any usage.
  const std::vector<std::string>& usages() const { return usages_; }
  std::vector<std::string>& usages() { return usages_; }

 private:
  PCCERT_CONTEXT certificate_ = nullptr;
  std::vector<std::string> usages_;
};

// A policy's list of trust points, in the order of its document.
using CCertTrustPointList = std::list<CCertTrustPoint>;

#endif
