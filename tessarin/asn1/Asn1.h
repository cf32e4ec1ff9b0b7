// Every value class of the ASN.1 library.
#ifndef TESSARIN_ASN1_ASN1_H
#define TESSARIN_ASN1_ASN1_H

#include "tessarin/asn1/AlgorithmIdentifier.h"
#include "tessarin/asn1/Attribute.h"
#include "tessarin/asn1/BigInteger.h"
#include "tessarin/asn1/CertificateValues.h"
#include "tessarin/asn1/Context.h"
#include "tessarin/asn1/DerCodec.h"
#include "tessarin/asn1/GeneralName.h"
#include "tessarin/asn1/IssuerSerial.h"
#include "tessarin/asn1/Name.h"
#include "tessarin/asn1/OtherCertID.h"
#include "tessarin/asn1/OtherHash.h"
#include "tessarin/asn1/SigningCertificate.h"

#endif
