// The one walk of a document to be verified gives what the separate registrations and the default selection give:
// the same IDs table as wsu:Id registration followed by xmlsec's registration of "Id" from the root, and the same
// signatures as the default XPath expression.
#include <gtest/gtest.h>

#include <libxml/hash.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <xmlsec/xmltree.h>

#include <map>
#include <string>
#include <vector>

#include "support/CXMLDoc.h"
#include "support/CXMLXPathInternal.h"
#include "xades/CXMLDocPtrEx.h"
#include "xades/DocumentScan.h"
#include "xades/XmlInit.h"

namespace {

const std::string kWsu = kWsuNamespace;
const std::string kDs = "http://www.w3.org/2000/09/xmldsig#";

struct Parsed {
  CXmlDoc doc;
  explicit Parsed(const std::string& xml) {
    libxml2_init();
    EXPECT_EQ(doc.Import(xml.data(), DWORD(xml.size())), S_OK) << xml;
  }
};

// Each ID of the document: its value and the path of the element that carries it, with the attribute's name.
std::map<std::string, std::string> Ids(xmlDocPtr doc) {
  std::map<std::string, std::string> ids;
  if (!doc->ids) return ids;
  xmlHashScan(
      static_cast<xmlHashTablePtr>(doc->ids),
      [](void* payload, void* data, const xmlChar* name) {
        auto* id = static_cast<xmlIDPtr>(payload);
        std::string owner = "(no attribute)";
        if (id->attr) {
          xmlChar* path = xmlGetNodePath(id->attr->parent);
          owner = std::string(reinterpret_cast<const char*>(path)) + "/@" +
                  reinterpret_cast<const char*>(id->attr->name);
          xmlFree(path);
        }
        (*static_cast<std::map<std::string, std::string>*>(data))[reinterpret_cast<const char*>(name)] = owner;
      },
      &ids);
  return ids;
}

std::vector<std::string> Paths(const std::vector<xmlNodePtr>& nodes) {
  std::vector<std::string> paths;
  for (xmlNodePtr node : nodes) {
    xmlChar* path = xmlGetNodePath(node);
    paths.emplace_back(reinterpret_cast<const char*>(path));
    xmlFree(path);
  }
  return paths;
}

TEST(DocumentScan, RegistersAndSelectsWhatTheSeparateStepsDo) {
  const std::string kDocuments[] = {
      "<r/>",
      // a plain Id before a wsu:Id of the same value: the wsu one is registered first and wins
      "<r xmlns:wsu='" + kWsu + "'><a Id='x'/><b wsu:Id='x'/><c Id='y'/><d Id='y'/><e Id=''/></r>",
      // Id in a foreign namespace counts for xmlsec; one element with both; an ID declared by the DTD
      "<!DOCTYPE r [<!ATTLIST s own ID #IMPLIED>]><r xmlns:o='urn:o' xmlns:wsu='" + kWsu + "'>"
      "<s own='d'/><t o:Id='f'/><u Id='both' wsu:Id='both'/><v Id='d'/><w wsu:Id='w' Id='w2'/></r>",
      // nodes outside the root element, an entity whose content carries an Id, text made of a character reference
      "<!-- c --><!DOCTYPE r [<!ENTITY e '<x Id=\"ent\"/>'>]><?pi?><r>&e;<y Id='&#65;b'/></r><!-- after -->",
      // signatures at several depths, nested, and a Signature element of another namespace
      "<r xmlns:ds='" + kDs + "'><ds:Signature Id='s1'><ds:Object><ds:Signature Id='s2'/></ds:Object>"
      "</ds:Signature><a><Signature xmlns='urn:other' Id='o'/><Signature xmlns='" + kDs + "' Id='s3'/></a></r>",
  };
  for (const std::string& xml : kDocuments) {
    Parsed separate(xml), scanned(xml);
    ASSERT_TRUE(separate.doc.document && scanned.doc.document) << xml;

    EXPECT_EQ(CXMLDocPtrEx::RegisterWsuIds(separate.doc), S_OK);
    xmlXPathContextPtr context = xmlXPathNewContext(separate.doc.document);
    xmlXPathObjectPtr selected = xmlXPathEval(reinterpret_cast<const xmlChar*>(kDefaultSignatureXPath), context);
    ASSERT_TRUE(selected) << xml;
    std::vector<xmlNodePtr> expected;
    if (selected->nodesetval)
      expected.assign(selected->nodesetval->nodeTab, selected->nodesetval->nodeTab + selected->nodesetval->nodeNr);
    const xmlChar* names[] = {reinterpret_cast<const xmlChar*>("Id"), nullptr};
    xmlSecAddIDs(separate.doc.document, xmlDocGetRootElement(separate.doc.document), names);

    const DocumentScan scan(scanned.doc.document);
    for (xmlNodePtr element : scan.wsuElements) CXMLDocPtrEx::RegisterWsuId(scanned.doc.document, element);
    RegisterIdAttributes(scanned.doc.document, scan.idAttributes);

    EXPECT_EQ(Ids(scanned.doc.document), Ids(separate.doc.document)) << xml;
    EXPECT_EQ(Paths(scan.signatures), Paths(expected)) << xml;
    xmlXPathFreeObject(selected);
    xmlXPathFreeContext(context);
  }
}

}  // namespace
