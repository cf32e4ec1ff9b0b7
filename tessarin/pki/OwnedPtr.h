// Ownership of a C library object (OpenSSL, libcurl) through the library's own free function.
#ifndef TESSARIN_PKI_OWNED_PTR_H
#define TESSARIN_PKI_OWNED_PTR_H

#include <memory>

namespace Tessarin::PKI::Detail {

template <auto Free>
struct CFreeWith {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

// For example COwnedPtr<OCSP_RESPONSE, OCSP_RESPONSE_free>.
template <typename T, auto Free>
using COwnedPtr = std::unique_ptr<T, CFreeWith<Free>>;

}  // namespace Tessarin::PKI::Detail

#endif
