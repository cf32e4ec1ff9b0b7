// Reading the caller's endpoint records (XADES_ENDPOINT_PARA and its XADES_AUTH_INFO) field by field: a field is
// read only when the record is given and its own cbSize reaches past the field; a pointer field must also be set.
#ifndef TESSARIN_SUPPORT_ENDPOINT_PARA_H
#define TESSARIN_SUPPORT_ENDPOINT_PARA_H

#include <xades.h>

#include <cstddef>

namespace endpoint_para {

// Whether a record of the given cbSize holds the whole field that ends at `end` bytes.
template <class Record>
bool Reaches(const Record* record, size_t end) {
  return record && record->cbSize >= end;
}

// The authentication record of an endpoint, when the endpoint reaches it and it is set.
inline const XADES_AUTH_INFO* AuthOf(const XADES_ENDPOINT_PARA* para) {
  return Reaches(para, offsetof(XADES_ENDPOINT_PARA, pAuthInfo) + sizeof(para->pAuthInfo)) ? para->pAuthInfo
                                                                                             : nullptr;
}

inline LPCWSTR AddressOf(const XADES_ENDPOINT_PARA* para) {
  return Reaches(para, offsetof(XADES_ENDPOINT_PARA, wszAddress) + sizeof(para->wszAddress)) ? para->wszAddress
                                                                                              : nullptr;
}

inline bool HasAuthType(const XADES_AUTH_INFO* auth) {
  return Reaches(auth, offsetof(XADES_AUTH_INFO, dwAuthType) + sizeof(auth->dwAuthType));
}

// The credentials of an authentication record, each under the size rule: user name, password, client certificate.
struct Credentials {
  LPCWSTR userName = nullptr;
  LPCWSTR password = nullptr;
  PCCERT_CONTEXT clientCertificate = nullptr;
};

inline Credentials CredentialsOf(const XADES_AUTH_INFO* auth) {
  Credentials c;
  if (Reaches(auth, offsetof(XADES_AUTH_INFO, wszUserName) + sizeof(auth->wszUserName))) c.userName = auth->wszUserName;
  if (Reaches(auth, offsetof(XADES_AUTH_INFO, wszPassword) + sizeof(auth->wszPassword))) c.password = auth->wszPassword;
  if (Reaches(auth, offsetof(XADES_AUTH_INFO, pClientCert) + sizeof(auth->pClientCert)))
    c.clientCertificate = auth->pClientCert;
  return c;
}

}  // namespace endpoint_para

#endif
