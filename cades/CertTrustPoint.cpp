/*
 * Holds one certificate context reference by hand beside a vector of usages. A copy takes a
 * further reference, a move takes the pointer and leaves null behind, and the setters and
 * assignments go through adoptCertificate, which releases the old reference.
 */
#include "cades/CertTrustPoint.h"

#include <utility>

namespace {

PCCERT_CONTEXT Duplicate(PCCERT_CONTEXT certificate) {
  return certificate ? CertDuplicateCertificateContext(certificate) : nullptr;
}

}  // namespace

CCertTrustPoint::CCertTrustPoint(PCCERT_CONTEXT certificate, std::vector<std::string> usages)
    : certificate_(Duplicate(certificate)), usages_(std::move(usages)) {}

CCertTrustPoint::CCertTrustPoint(const CCertTrustPoint& other)
    : certificate_(Duplicate(other.certificate_)), usages_(other.usages_) {}

CCertTrustPoint::CCertTrustPoint(CCertTrustPoint&& other) noexcept
    : certificate_(std::exchange(other.certificate_, nullptr)), usages_(std::move(other.usages_)) {}

CCertTrustPoint& CCertTrustPoint::operator=(const CCertTrustPoint& other) {
  if (this != &other) {
    // Copying the usages can throw, so it comes first, while the certificate is still untouched.
    usages_ = other.usages_;
    setCertificate(other.certificate_);
  }
  return *this;
}

CCertTrustPoint& CCertTrustPoint::operator=(CCertTrustPoint&& other) noexcept {
  if (this != &other) {
    adoptCertificate(std::exchange(other.certificate_, nullptr));
    usages_ = std::move(other.usages_);
  }
  return *this;
}

CCertTrustPoint::~CCertTrustPoint() {
  if (certificate_) CertFreeCertificateContext(certificate_);
}

// The duplicate exists before the old reference is released, so passing the certificate already
// held works.
void CCertTrustPoint::setCertificate(PCCERT_CONTEXT certificate) { adoptCertificate(Duplicate(certificate)); }

// The caller must own the reference it passes, even for the pointer already held.
void CCertTrustPoint::adoptCertificate(PCCERT_CONTEXT certificate) {
  if (certificate_) CertFreeCertificateContext(certificate_);
  certificate_ = certificate;
}
