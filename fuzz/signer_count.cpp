// XadesGetSignerCount over any document and selection. The input is "XPATH\0DOCUMENT"; an input without a NUL
// byte is a document counted with the default selection.
#include <xades.h>

#include <cstring>
#include <string>


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  std::string xpath;
  const uint8_t* doc = data;
  if (nul) {
    xpath.assign(reinterpret_cast<const char*>(data), nul - data);
    doc = nul + 1;
  }
  // libFuzzer hands the input over in a buffer of its exact size, so a read past the document's end is caught.
  XadesGetSignerCount(nul ? xpath.c_str() : nullptr, doc, static_cast<DWORD>(data + size - doc));
  return 0;
}
