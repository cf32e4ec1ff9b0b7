// The canonical form of one element of a signature (each time-stamped element is canonicalised on its own) and the
// hash of time-stamped bytes under a stamp's hash algorithm.
#ifndef TESSARIN_XADES_CANONICALIZATION_H
#define TESSARIN_XADES_CANONICALIZATION_H

#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <xmlsec/nodeset.h>
#include <xmlsec/transforms.h>

#include "platform/atl/CStringA.h"
#include "support/CXMLDoc.h"
#include "tessarin/base/Blob.h"

// The element and its whole subtree without comments, canonicalised by the canonicalisation method that the URI
// names (NULL: exclusive C14N without comments), into out. 1 on success, 0 on a traced failure. The text is taken
// by its length, so a canonical form holding a NUL character is kept whole.
int CanonicalizeXmlNode(xmlNodePtr node, CXmlDoc* document, const char* methodUri, CStringA& out);

// Runs libxml2's canonicaliser of the mode that the transform klass stands for over the nodes of the set; the
// canonicaliser's result (negative on failure, -1 for a klass that is no canonicalisation method).
int ExecuteCN14(xmlSecTransformId klass, xmlDocPtr document, xmlSecNodeSetPtr nodes, xmlOutputBufferPtr out);

// The hash of data under the hash algorithm algId, computed by a provider that implements it. FALSE (traced) for an
// ALG_ID that is not a known hash algorithm and for every failing provider call.
BOOL CalculateTimeStampImprint(ALG_ID algId, const Tessarin::CBlob& data, Tessarin::CBlob& hash);

#endif
