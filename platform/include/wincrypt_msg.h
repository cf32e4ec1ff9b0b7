/* CryptoAPI: CMS messages (decoding, parameters, controls, signer lookup). Layouts are those of Windows x64. */
#ifndef TESSARIN_WINCRYPT_MSG_H
#define TESSARIN_WINCRYPT_MSG_H

#include "wincrypt_cert.h"

/* Message types (CMSG_DATA, 1, is left out: <sys/socket.h> defines a macro of that name) */
#define CMSG_SIGNED                 2u
#define CMSG_ENVELOPED              3u
#define CMSG_SIGNED_AND_ENVELOPED   4u
#define CMSG_HASHED                 5u
#define CMSG_ENCRYPTED              6u

/* CryptMsgGetParam parameter types */
#define CMSG_TYPE_PARAM                  1u
#define CMSG_CONTENT_PARAM               2u
#define CMSG_BARE_CONTENT_PARAM          3u
#define CMSG_INNER_CONTENT_TYPE_PARAM    4u
#define CMSG_SIGNER_COUNT_PARAM          5u
#define CMSG_SIGNER_INFO_PARAM           6u
#define CMSG_SIGNER_CERT_INFO_PARAM      7u
#define CMSG_SIGNER_HASH_ALGORITHM_PARAM 8u
#define CMSG_SIGNER_AUTH_ATTR_PARAM      9u
#define CMSG_SIGNER_UNAUTH_ATTR_PARAM    10u
#define CMSG_CERT_COUNT_PARAM            11u
#define CMSG_CERT_PARAM                  12u
#define CMSG_CRL_COUNT_PARAM             13u
#define CMSG_CRL_PARAM                   14u
#define CMSG_ENCRYPTED_DIGEST            27u
#define CMSG_ENCODED_SIGNER              28u
#define CMSG_ENCODED_MESSAGE             29u
#define CMSG_VERSION_PARAM               30u
#define CMSG_SIGNER_CERT_ID_PARAM        38u
#define CMSG_CMS_SIGNER_INFO_PARAM       39u

/* CryptMsgControl control types */
#define CMSG_CTRL_VERIFY_SIGNATURE       1u
#define CMSG_CTRL_DECRYPT                2u
#define CMSG_CTRL_VERIFY_HASH            5u
#define CMSG_CTRL_ADD_SIGNER             6u
#define CMSG_CTRL_DEL_SIGNER             7u
#define CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR 8u
#define CMSG_CTRL_DEL_SIGNER_UNAUTH_ATTR 9u
#define CMSG_CTRL_ADD_CERT               10u
#define CMSG_CTRL_DEL_CERT               11u
#define CMSG_CTRL_ADD_CRL                12u
#define CMSG_CTRL_DEL_CRL                13u
#define CMSG_CTRL_KEY_TRANS_DECRYPT      16u
#define CMSG_CTRL_VERIFY_SIGNATURE_EX    19u

/* Signer kinds of CMSG_CTRL_VERIFY_SIGNATURE_EX */
#define CMSG_VERIFY_SIGNER_PUBKEY 1u
#define CMSG_VERIFY_SIGNER_CERT   2u
#define CMSG_VERIFY_SIGNER_CHAIN  3u
#define CMSG_VERIFY_SIGNER_NULL   4u

/* CryptMsgOpenToDecode flags */
#define CMSG_DETACHED_FLAG 0x00000004u

/* CryptMsgGetAndVerifySigner flags */
#define CMSG_TRUSTED_SIGNER_FLAG   0x00000001u
#define CMSG_SIGNER_ONLY_FLAG      0x00000002u
#define CMSG_USE_SIGNER_INDEX_FLAG 0x00000004u


typedef struct _CMSG_SIGNER_INFO {
  DWORD dwVersion;
  CERT_NAME_BLOB Issuer;
  CRYPT_INTEGER_BLOB SerialNumber; /* least significant byte first */
  CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
  CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
  CRYPT_DATA_BLOB EncryptedHash;
  CRYPT_ATTRIBUTES AuthAttrs;
  CRYPT_ATTRIBUTES UnauthAttrs;
} CMSG_SIGNER_INFO, *PCMSG_SIGNER_INFO;

typedef struct _CMSG_CMS_SIGNER_INFO {
  DWORD dwVersion;
  CERT_ID SignerId;
  CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
  CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
  CRYPT_DATA_BLOB EncryptedHash;
  CRYPT_ATTRIBUTES AuthAttrs;
  CRYPT_ATTRIBUTES UnauthAttrs;
} CMSG_CMS_SIGNER_INFO, *PCMSG_CMS_SIGNER_INFO;

typedef BOOL(WINAPI* PFN_CMSG_STREAM_OUTPUT)(const void* pvArg, BYTE* pbData, DWORD cbData, BOOL fFinal);

typedef struct _CMSG_STREAM_INFO {
  DWORD cbContent;
  PFN_CMSG_STREAM_OUTPUT pfnStreamOutput;
  void* pvArg;
} CMSG_STREAM_INFO, *PCMSG_STREAM_INFO;

typedef struct _CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA {
  DWORD cbSize;
  HCRYPTPROV_LEGACY hCryptProv;
  DWORD dwSignerIndex;
  DWORD dwSignerType;
  void* pvSigner; /* CERT_PUBLIC_KEY_INFO*, PCCERT_CONTEXT or PCCERT_CHAIN_CONTEXT by dwSignerType */
} CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA, *PCMSG_CTRL_VERIFY_SIGNATURE_EX_PARA;

typedef struct _CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA {
  DWORD cbSize;
  DWORD dwSignerIndex;
  CRYPT_DATA_BLOB blob; /* one DER Attribute */
} CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA, *PCMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA;

typedef struct _CMSG_CTRL_DEL_SIGNER_UNAUTH_ATTR_PARA {
  DWORD cbSize;
  DWORD dwSignerIndex;
  DWORD dwUnauthAttrIndex;
} CMSG_CTRL_DEL_SIGNER_UNAUTH_ATTR_PARA, *PCMSG_CTRL_DEL_SIGNER_UNAUTH_ATTR_PARA;

TESSARIN_BEGIN_DECLS

/* Decoding of DER-encoded ContentInfo messages. Only signed-data messages can be opened (dwMsgType 0 or CMSG_SIGNED);
 * the whole encoding is taken by CryptMsgUpdate calls, the last one with fFinal TRUE. Streaming and detached content
 * (CMSG_DETACHED_FLAG) are not offered. */
WINPLATFORMAPI HCRYPTMSG WINAPI CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                                   HCRYPTPROV_LEGACY hCryptProv, PCERT_INFO pRecipientInfo,
                                                   PCMSG_STREAM_INFO pStreamInfo);
WINPLATFORMAPI BOOL WINAPI CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal);
WINPLATFORMAPI BOOL WINAPI CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData,
                                            DWORD* pcbData);
WINPLATFORMAPI BOOL WINAPI CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType,
                                           const void* pvCtrlPara);
/* Adds a reference: the duplicate is the same message, edits through either handle are seen by both. */
WINPLATFORMAPI HCRYPTMSG WINAPI CryptMsgDuplicate(HCRYPTMSG hCryptMsg);
WINPLATFORMAPI BOOL WINAPI CryptMsgClose(HCRYPTMSG hCryptMsg);
WINPLATFORMAPI BOOL WINAPI CryptMsgGetAndVerifySigner(HCRYPTMSG hCryptMsg, DWORD cSignerStore,
                                                      HCERTSTORE* rghSignerStore, DWORD dwFlags,
                                                      PCCERT_CONTEXT* ppSigner, DWORD* pdwSignerIndex);

TESSARIN_END_DECLS

#endif
