// The builder objects: each makes a chain validation process of one kind over its parameter record, which must
// outlive it. The OCSP check holds one for the responder's chain; the time-stamp checks hold the stamp builders.
#ifndef TESSARIN_CADES_CHAIN_VALIDATION_BUILDERS_H
#define TESSARIN_CADES_CHAIN_VALIDATION_BUILDERS_H

#include "cades/ChainValidationProcess.h"

// Signing time: the basic process, no revocation check of the end certificate, OCSP-authorised off.
class CChainValidationBuilder : public IChainValidationBuilder {
 public:
  explicit CChainValidationBuilder(const CChainValidationParams* params) : params_(params) {}
  CChainValidationBuilder* clone() const override { return new CChainValidationBuilder(*this); }
  void build(std::unique_ptr<CChainValidationProcess>& process, const IInitialValidation& initial,
             const IEvidenceSink& sink, BYTE requestFlag) const override;

 private:
  const CChainValidationParams* params_;
};

// Verification time: the policy process with the policy's signer trust points, no revocation check of the end
// certificate, OCSP-authorised and time synchronisation off.
class CNestedChainValidationBuilder : public IChainValidationBuilder {
 public:
  explicit CNestedChainValidationBuilder(const CPolicyValidationParams* params) : params_(params) {}
  CNestedChainValidationBuilder* clone() const override { return new CNestedChainValidationBuilder(*this); }
  void build(std::unique_ptr<CChainValidationProcess>& process, const IInitialValidation& initial,
             const IEvidenceSink& sink, BYTE requestFlag) const override;

 private:
  const CPolicyValidationParams* params_;
};

// The base of the two stamp builders, whose stamp time is set before each build.
class CStampValidationBuilderBase : public IChainValidationBuilder {
 public:
  void setParam(const FILETIME* stampTime) { stampTime_ = *stampTime; }

 protected:
  FILETIME stampTime_{};
};

// The SigAndRefs time-stamp authority's chain: the stamp process at the stamp time.
class CSigAndRefsStampValidationBuilder : public CStampValidationBuilderBase {
 public:
  explicit CSigAndRefsStampValidationBuilder(const CChainValidationParams* params) : params_(params) {}
  CSigAndRefsStampValidationBuilder* clone() const override { return new CSigAndRefsStampValidationBuilder(*this); }
  void build(std::unique_ptr<CChainValidationProcess>& process, const IInitialValidation& initial,
             const IEvidenceSink& sink, BYTE requestFlag) const override;

 private:
  const CChainValidationParams* params_;
};

// The signature time-stamp authority's chain at verification: the policy process with the policy's TSA trust
// points and TSA revocation requirement, then the time-stamp authority's chain policy at the stamp time.
class CSignatureStampValidationBuilder : public CStampValidationBuilderBase {
 public:
  explicit CSignatureStampValidationBuilder(const CPolicyValidationParams* params) : params_(params) {}
  CSignatureStampValidationBuilder* clone() const override { return new CSignatureStampValidationBuilder(*this); }
  void build(std::unique_ptr<CChainValidationProcess>& process, const IInitialValidation& initial,
             const IEvidenceSink& sink, BYTE requestFlag) const override;

 private:
  const CPolicyValidationParams* params_;
};

#endif
