// The caller's time-stamp authority and proxy settings applied to a time-stamp request. A field of a record is read
// only when the record is given, its own cbSize reaches past the field and, for a pointer, the field is set.
#ifndef TESSARIN_XADES_TSP_CONNECTION_H
#define TESSARIN_XADES_TSP_CONNECTION_H

#include <xades.h>

#include "tessarin/tsp/TspClient.h"

// The authority's address and, from its authentication record, the authentication type (a zero type is never set),
// user name, password and TLS client certificate.
void ApplyTsaConnectionPara(Tessarin::PKI::TSP::Client::CRequest& request, const XADES_ENDPOINT_PARA* para);

// The proxy in front of the authority: its authentication type (always set, 0 when the record names none), address,
// user name and password. A client certificate of the proxy record is used only when the request has none: the
// request presents one certificate, to the authority, and the authority's own is never replaced.
void ApplyTspProxyPara(Tessarin::PKI::TSP::Client::CRequest& request, const XADES_ENDPOINT_PARA* para);

#endif
