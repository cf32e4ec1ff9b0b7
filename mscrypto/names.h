/* Algorithm URIs of the engine's key data and transforms; those of the digests are in the platform's digest table
 * (platform/core/digests.h). */
#ifndef TESSARIN_MSCRYPTO_NAMES_H
#define TESSARIN_MSCRYPTO_NAMES_H

#include <libxml/xmlstring.h>

#define XMLSEC_MSCRYPTO_DS "http://www.w3.org/2000/09/xmldsig#"
#define XMLSEC_MSCRYPTO_DSMORE "http://www.w3.org/2001/04/xmldsig-more#"
#define XMLSEC_MSCRYPTO_URN "urn:ietf:params:xml:ns:qvxmlsec:algorithms:"

/* Signatures */
#define xmlSecMSCryptoHrefDsaSha1 BAD_CAST XMLSEC_MSCRYPTO_DS "dsa-sha1"
#define xmlSecMSCryptoHrefRsaMd5 BAD_CAST XMLSEC_MSCRYPTO_DSMORE "rsa-md5"
#define xmlSecMSCryptoHrefRsaSha1 BAD_CAST XMLSEC_MSCRYPTO_DS "rsa-sha1"
#define xmlSecMSCryptoHrefRsaSha256 BAD_CAST XMLSEC_MSCRYPTO_DSMORE "rsa-sha256"
#define xmlSecMSCryptoHrefRsaSha384 BAD_CAST XMLSEC_MSCRYPTO_DSMORE "rsa-sha384"
#define xmlSecMSCryptoHrefRsaSha512 BAD_CAST XMLSEC_MSCRYPTO_DSMORE "rsa-sha512"
#define xmlSecMSCryptoHrefGost2001GostR3411_94 BAD_CAST XMLSEC_MSCRYPTO_DSMORE "gostr34102001-gostr3411"
/* Same suffix as the constant above under the URN prefix, so one GOST 2001 signature algorithm
   answers to two URIs. */
#define xmlSecMSCryptoHrefGost2001GostR3411_94Urn BAD_CAST XMLSEC_MSCRYPTO_URN "gostr34102001-gostr3411"
#define xmlSecMSCryptoHrefGostR3410_2012GostR3411_2012_256 BAD_CAST XMLSEC_MSCRYPTO_URN "gostr34102012-gostr34112012-256"
#define xmlSecMSCryptoHrefGostR3410_2012GostR3411_2012_512 BAD_CAST XMLSEC_MSCRYPTO_URN "gostr34102012-gostr34112012-512"

/* Ciphers (the AES and Triple DES URIs are xmlsec's) */
#define xmlSecMSCryptoHrefGost28147 BAD_CAST XMLSEC_MSCRYPTO_URN "gost28147"

/* Key transport */
#define xmlSecMSCryptoHrefKtGost2001 BAD_CAST XMLSEC_MSCRYPTO_URN "transport-gost2001"
#define xmlSecMSCryptoHrefKtGost2012_256 BAD_CAST XMLSEC_MSCRYPTO_URN "transport-gost2012-256"
#define xmlSecMSCryptoHrefKtGost2012_512 BAD_CAST XMLSEC_MSCRYPTO_URN "transport-gost2012-512"

/* Key data */
#define xmlSecMSCryptoHrefRsaKeyValue BAD_CAST XMLSEC_MSCRYPTO_DS "RSAKeyValue"
#define xmlSecMSCryptoHrefDsaKeyValue BAD_CAST XMLSEC_MSCRYPTO_DS "DSAKeyValue"
/* Expands to the same string as xmlSecMSCryptoHrefGost2001GostR3411_94, so this URI alone does not
   tell a key value from a signature method. */
#define xmlSecMSCryptoHrefGost2001KeyValue BAD_CAST XMLSEC_MSCRYPTO_DSMORE "gostr34102001-gostr3411"
#define xmlSecMSCryptoHrefX509Data BAD_CAST XMLSEC_MSCRYPTO_DS "X509Data"
#define xmlSecMSCryptoHrefRawX509Cert BAD_CAST XMLSEC_MSCRYPTO_DS "rawX509Certificate"

#endif
