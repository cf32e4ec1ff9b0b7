#include "xades/TspConnection.h"

#include <cstddef>

namespace {

using Tessarin::PKI::enumAuthTypes;
using Tessarin::PKI::TSP::Client::CRequest;

// Whether a record of the given cbSize holds the whole field that ends at `end` bytes.
template <class Record>
bool Reaches(const Record* record, size_t end) {
  return record && record->cbSize >= end;
}

// The authentication record of an endpoint, when the endpoint reaches it and it is set.
const XADES_AUTH_INFO* AuthOf(const XADES_ENDPOINT_PARA* para) {
  return Reaches(para, offsetof(XADES_ENDPOINT_PARA, pAuthInfo) + sizeof(para->pAuthInfo)) ? para->pAuthInfo
                                                                                             : nullptr;
}

LPCWSTR AddressOf(const XADES_ENDPOINT_PARA* para) {
  return Reaches(para, offsetof(XADES_ENDPOINT_PARA, wszAddress) + sizeof(para->wszAddress)) ? para->wszAddress
                                                                                              : nullptr;
}

bool HasAuthType(const XADES_AUTH_INFO* auth) {
  return Reaches(auth, offsetof(XADES_AUTH_INFO, dwAuthType) + sizeof(auth->dwAuthType));
}

// The credentials of an authentication record, each under the size rule: user name, password, client certificate.
struct Credentials {
  LPCWSTR userName = nullptr;
  LPCWSTR password = nullptr;
  PCCERT_CONTEXT clientCertificate = nullptr;
};

Credentials CredentialsOf(const XADES_AUTH_INFO* auth) {
  Credentials c;
  if (Reaches(auth, offsetof(XADES_AUTH_INFO, wszUserName) + sizeof(auth->wszUserName))) c.userName = auth->wszUserName;
  if (Reaches(auth, offsetof(XADES_AUTH_INFO, wszPassword) + sizeof(auth->wszPassword))) c.password = auth->wszPassword;
  if (Reaches(auth, offsetof(XADES_AUTH_INFO, pClientCert) + sizeof(auth->pClientCert)))
    c.clientCertificate = auth->pClientCert;
  return c;
}

}  // namespace

void ApplyTsaConnectionPara(CRequest& request, const XADES_ENDPOINT_PARA* para) {
  if (!para) return;
  if (LPCWSTR address = AddressOf(para)) request.put_TSAAddress(address);
  const XADES_AUTH_INFO* auth = AuthOf(para);
  if (!auth) return;
  if (HasAuthType(auth) && auth->dwAuthType != 0)
    request.put_TSAAuthType(static_cast<enumAuthTypes>(auth->dwAuthType));
  const Credentials c = CredentialsOf(auth);
  if (c.userName) request.put_TSAUserName(c.userName);
  if (c.password) request.put_TSAPassword(c.password);
  if (c.clientCertificate) request.put_ClientCertificate(c.clientCertificate);
}

void ApplyTspProxyPara(CRequest& request, const XADES_ENDPOINT_PARA* para) {
  if (!para) return;
  const XADES_AUTH_INFO* auth = AuthOf(para);
  request.put_ProxyAuthType(HasAuthType(auth) ? static_cast<enumAuthTypes>(auth->dwAuthType) : enumAuthTypes{});
  if (LPCWSTR address = AddressOf(para)) request.put_ProxyAddress(address);
  const Credentials c = CredentialsOf(auth);
  if (c.userName) request.put_ProxyUserName(c.userName);
  if (c.password) request.put_ProxyPassword(c.password);
  if (c.clientCertificate && !request.has_ClientCertificate()) request.put_ClientCertificate(c.clientCertificate);
}
