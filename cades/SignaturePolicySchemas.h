// The schemas of policy documents (XML Signature core, XAdES 1.1.1, ETSI TR 102 038 1.1.1), carried in the library
// and compiled once per process into one schema set.
#ifndef TESSARIN_CADES_SIGNATURE_POLICY_SCHEMAS_H
#define TESSARIN_CADES_SIGNATURE_POLICY_SCHEMAS_H

#include <windows.h>

#include <libxml/xmlschemas.h>

#include <cstddef>

// The compiled schema set (read-only, shared by every validation), or nullptr when the schemas do not compile.
xmlSchemaPtr PolicySchemas();

// HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT): the compiled-in schemas cannot be loaded.
constexpr HRESULT kPolicySchemasCorrupt = static_cast<HRESULT>(0x80070570u);

// The schema files as the build embeds them from cades/schemas: each by its file name, by which the others import
// it. The first is the policy schema that imports the other two.
struct PolicySchemaFile {
  const char* name;
  const unsigned char* data;
  size_t size;
};
extern const PolicySchemaFile kPolicySchemaFiles[];
extern const size_t kPolicySchemaFileCount;

#endif
