/* CryptoAPI as the Tessarin platform stand-in provides it. */
#ifndef TESSARIN_WINCRYPT_H
#define TESSARIN_WINCRYPT_H

#include "windows.h"
#include "wincrypt_base.h"
#include "wincrypt_prov.h"
#include "wincrypt_cert.h"
#include "wincrypt_msg.h"
#include "wincrypt_chain.h"
#include "wincrypt_net.h"

#endif
