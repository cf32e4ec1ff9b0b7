#include "cades/SignaturePolicySchemas.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "support/Trace.h"

namespace {

// Set while this thread compiles the schemas: only then does the entity loader below serve the embedded files.
thread_local bool compilingSchemas = false;
xmlExternalEntityLoader previousLoader = nullptr;

const PolicySchemaFile* FindSchemaFile(std::string_view url) {
  const size_t slash = url.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
  for (size_t i = 0; i < kPolicySchemaFileCount; ++i)
    if (name == kPolicySchemaFiles[i].name) return &kPolicySchemaFiles[i];
  return nullptr;
}

// While the schemas compile, their imports are served from memory and every other resource is refused, so that
// nothing is read from the file system or the network. Other threads keep the loader that was installed before.
xmlParserInputPtr LoadSchemaImport(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  if (!compilingSchemas) return previousLoader ? previousLoader(url, id, ctxt) : nullptr;
  const PolicySchemaFile* file = url ? FindSchemaFile(url) : nullptr;
  if (!file) return nullptr;
  xmlParserInputBufferPtr buffer = xmlParserInputBufferCreateMem(
      reinterpret_cast<const char*>(file->data), static_cast<int>(file->size), XML_CHAR_ENCODING_NONE);
  if (!buffer) return nullptr;
  xmlParserInputPtr input = xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_NONE);
  if (!input) {
    xmlFreeParserInputBuffer(buffer);
    return nullptr;
  }
  input->filename = reinterpret_cast<char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(url)));
  return input;
}

void TraceSchemaError(void*, xmlErrorPtr error) {
  if (error && error->message) QV_TRACE_DETAIL("PolicySchemas", "%s", error->message);
}

struct SchemaParserDeleter {
  void operator()(xmlSchemaParserCtxtPtr ctxt) const { xmlSchemaFreeParserCtxt(ctxt); }
};

xmlSchemaPtr CompileSchemas() {
  // The base name under which the imports resolve to names of the embedded files.
  const std::string url = std::string("tessarin-policy-schemas/") + kPolicySchemaFiles[0].name;
  previousLoader = xmlGetExternalEntityLoader();
  xmlSetExternalEntityLoader(LoadSchemaImport);
  compilingSchemas = true;
  xmlSchemaPtr schemas = nullptr;
  // The compiled schemas keep referring to their document, which therefore lives as long as the process.
  static xmlDocPtr doc = nullptr;
  if ((doc = xmlReadMemory(reinterpret_cast<const char*>(kPolicySchemaFiles[0].data),
                                    static_cast<int>(kPolicySchemaFiles[0].size), url.c_str(), nullptr,
                                    XML_PARSE_NONET))) {
    std::unique_ptr<xmlSchemaParserCtxt, SchemaParserDeleter> ctxt(xmlSchemaNewDocParserCtxt(doc));
    if (ctxt) {
      xmlSchemaSetParserStructuredErrors(ctxt.get(), TraceSchemaError, nullptr);
      schemas = xmlSchemaParse(ctxt.get());
    }
  }
  compilingSchemas = false;
  xmlSetExternalEntityLoader(previousLoader);
  return schemas;
}

}  // namespace

xmlSchemaPtr PolicySchemas() {
  static std::once_flag once;
  static xmlSchemaPtr schemas = nullptr;
  std::call_once(once, [] { schemas = CompileSchemas(); });
  return schemas;
}
