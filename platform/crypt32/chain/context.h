// The memory behind a CERT_CHAIN_CONTEXT: one block owning the simple chain, its elements,
// their certificate references, revocation records and usage lists. Handed-out contexts are registered (with
// their references: CertDuplicateCertificateChain, CertFreeCertificateChain), so a pointer that is not a live
// context is refused rather than followed.
#ifndef TESSARIN_PLATFORM_CRYPT32_CHAIN_CONTEXT_H
#define TESSARIN_PLATFORM_CRYPT32_CHAIN_CONTEXT_H

#include <wincrypt.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarin::platform::chain {

struct ElementData {
  PCCERT_CONTEXT cert = nullptr;  // a reference owned by the block
  CERT_TRUST_STATUS status{};
  std::optional<CERT_REVOCATION_INFO> revocation;
  CERT_REVOCATION_CRL_INFO crlInfo{};
  std::optional<std::vector<std::string>> applicationUsage;  // nullopt: every usage
};

struct ChainBlock {
  CERT_CHAIN_CONTEXT context{};
  CERT_SIMPLE_CHAIN simple{};
  PCERT_SIMPLE_CHAIN simplePointer = nullptr;
  std::vector<CERT_CHAIN_ELEMENT> elements;
  std::vector<PCERT_CHAIN_ELEMENT> elementPointers;
  std::vector<ElementData> data;
  std::vector<std::vector<LPSTR>> usagePointers;
  std::vector<CERT_ENHKEY_USAGE> usages;

  ~ChainBlock();
};

// Lays the structures out from data (which the block takes over) and registers the context.
PCCERT_CHAIN_CONTEXT Publish(std::unique_ptr<ChainBlock> block, CERT_TRUST_STATUS chainStatus);

}  // namespace tessarin::platform::chain

#endif
