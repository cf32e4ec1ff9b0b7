/* CryptoAPI: Cryptographic service providers: provider contexts, keys, hashes, signatures, ciphers, the CMS OID-function mechanism. */
#ifndef TESSARIN_WINCRYPT_PROV_H
#define TESSARIN_WINCRYPT_PROV_H

#include "wincrypt_base.h"

#endif
