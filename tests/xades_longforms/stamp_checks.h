// Independent checks of what the long-term forms write: canonical forms made by libxml2 alone, tokens verified and
// printed by the openssl command line, requests counted in the loopback servers' log.
#ifndef TESSARIN_TESTS_XADES_LONGFORMS_STAMP_CHECKS_H
#define TESSARIN_TESTS_XADES_LONGFORMS_STAMP_CHECKS_H

#include <windows.h>

#include <libxml/tree.h>

#include <string>
#include <vector>

namespace tessarin::test {

// The exclusive canonical form (no comments) of the element's subtree, by libxml2's C14N over an XPath node set.
std::string IndependentExcC14N(xmlNodePtr element);
// The element's text, Base64-decoded by the openssl command line.
std::vector<BYTE> DecodedText(xmlNodePtr element);
// The first child element of parent with that local name (any namespace), or NULL.
xmlNodePtr ChildNamed(xmlNodePtr parent, const char* name);
// The local names of parent's child elements, in order.
std::vector<std::string> ChildNames(xmlNodePtr parent);

// openssl ts -verify of the token over data, trusting the family's root, with the family's TSA and CA
// certificates as untrusted helpers; the command's output on failure (empty on success).
std::string VerifyToken(const std::string& family, const std::vector<BYTE>& token, const std::string& data);
// openssl cms -cmsout -print of the token.
std::string PrintToken(const std::vector<BYTE>& token);
// The hex digest of bytes under an openssl digest name.
std::string OpensslDigest(const std::string& digest, const std::vector<BYTE>& bytes);

// A query parameter that no other request carries, and how many requests in the servers' log carried it.
std::string UniqueTag();
int TaggedRequests(const std::string& tag);

// Adds the family's root to the current user's Root store.
void TrustRoot(const std::string& family);

}  // namespace tessarin::test

#endif
