/* CryptoAPI: CMS messages. */
#ifndef TESSARIN_WINCRYPT_MSG_H
#define TESSARIN_WINCRYPT_MSG_H

#include "wincrypt_base.h"

#endif
