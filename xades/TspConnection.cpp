/*
 * Copies the set fields of a caller's endpoint record onto a CRequest, once for the time-stamp
 * authority and once for the proxy. Both share the request's single client certificate, so the
 * authority's settings must be applied first: the proxy's certificate is taken only if none is
 * there yet.
 */
#include "xades/TspConnection.h"

#include "support/EndpointPara.h"

namespace {

using Tessarin::PKI::enumAuthTypes;
using Tessarin::PKI::TSP::Client::CRequest;
using namespace endpoint_para;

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
  // Runs even without an authentication record, so an earlier proxy type on the request is
  // overwritten with 0; the authority's type is left alone in that case.
  request.put_ProxyAuthType(HasAuthType(auth) ? static_cast<enumAuthTypes>(auth->dwAuthType) : enumAuthTypes{});
  if (LPCWSTR address = AddressOf(para)) request.put_ProxyAddress(address);
  const Credentials c = CredentialsOf(auth);
  if (c.userName) request.put_ProxyUserName(c.userName);
  if (c.password) request.put_ProxyPassword(c.password);
  if (c.clientCertificate && !request.has_ClientCertificate()) request.put_ClientCertificate(c.clientCertificate);
}
