/*
 * Copies an endpoint record's proxy settings onto an OCSP request; a missing address or credential
 * leaves the request's own value as it was, while the authentication type is overwritten whenever
 * there is a record.
 */
#include "cades/OcspCheck.h"

#include "support/EndpointPara.h"

void ApplyOcspConnectionPara(Tessarin::PKI::OCSP::Client::CRequest& request, const XADES_ENDPOINT_PARA* para) {
  using namespace endpoint_para;
  if (!para) return;
  const XADES_AUTH_INFO* auth = AuthOf(para);
  request.put_ProxyAuthType(HasAuthType(auth) ? static_cast<Tessarin::PKI::enumAuthTypes>(auth->dwAuthType)
                                              : Tessarin::PKI::AuthType_None);
  if (LPCWSTR address = AddressOf(para)) request.put_ProxyAddress(address);
  const Credentials c = CredentialsOf(auth);
  if (c.userName) request.put_ProxyUserName(c.userName);
  if (c.password) request.put_ProxyPassword(c.password);
  if (c.clientCertificate) request.put_ClientCertificate(c.clientCertificate);
}
