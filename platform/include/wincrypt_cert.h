/* CryptoAPI: Certificates, CRLs, stores, properties, names, encoding and decoding, OID information, PFX import. */
#ifndef TESSARIN_WINCRYPT_CERT_H
#define TESSARIN_WINCRYPT_CERT_H

#include "wincrypt_base.h"

#endif
