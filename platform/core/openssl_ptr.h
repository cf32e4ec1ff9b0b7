// Owning pointers to OpenSSL objects, each freed with OpenSSL's own function for its type. Every layer holds
// OpenSSL objects through these; OwnedPtr also serves any other C library whose objects have a free function.
#ifndef TESSARIN_PLATFORM_CORE_OPENSSL_PTR_H
#define TESSARIN_PLATFORM_CORE_OPENSSL_PTR_H

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>

namespace tessarin::core {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};

// For example OwnedPtr<OCSP_RESPONSE, OCSP_RESPONSE_free>.
template <class T, auto Free>
using OwnedPtr = std::unique_ptr<T, FreeWith<Free>>;

inline void FreeX509Stack(STACK_OF(X509) * certs) { sk_X509_pop_free(certs, X509_free); }

using PkeyPtr = OwnedPtr<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = OwnedPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = OwnedPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using CipherCtxPtr = OwnedPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using ParamBldPtr = OwnedPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
// Wiped before it is freed: the numbers may be parts of a private key.
using BnPtr = OwnedPtr<BIGNUM, BN_clear_free>;
using BioPtr = OwnedPtr<BIO, BIO_free>;
using X509Ptr = OwnedPtr<X509, X509_free>;
using X509NamePtr = OwnedPtr<X509_NAME, X509_NAME_free>;
using X509StackPtr = OwnedPtr<STACK_OF(X509), FreeX509Stack>;  // the certificates are freed with the stack
using Pkcs12Ptr = OwnedPtr<PKCS12, PKCS12_free>;

// A new reference to key (nullptr for nullptr).
inline PkeyPtr ShareKey(EVP_PKEY* key) {
  if (key) EVP_PKEY_up_ref(key);
  return PkeyPtr(key);
}

}  // namespace tessarin::core

#endif
