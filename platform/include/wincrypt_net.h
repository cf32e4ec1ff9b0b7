/* CryptoAPI: URL retrieval of CRLs and certificates. */
#ifndef TESSARIN_WINCRYPT_NET_H
#define TESSARIN_WINCRYPT_NET_H

#include "wincrypt_base.h"

#endif
