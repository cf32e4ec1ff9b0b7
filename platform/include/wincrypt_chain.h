/* CryptoAPI: Certificate chain engines, chains and chain-policy verification. */
#ifndef TESSARIN_WINCRYPT_CHAIN_H
#define TESSARIN_WINCRYPT_CHAIN_H

#include "wincrypt_base.h"

#endif
