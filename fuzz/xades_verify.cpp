// XadesVerify over any document with the default selection and no parameters: every signature found is checked
// as far as the document lets it get. The records are read and released as a host would.
#include <xades.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XADES_VERIFICATION_INFO_ARRAY* records = nullptr;
  XadesVerify(nullptr, nullptr, data, static_cast<DWORD>(size), &records);
  DWORD sum = 0;
  for (DWORD i = 0; records && i < records->cVerificationInfo; ++i) sum += records->rgVerificationInfo[i].dwStatus;
  XadesFreeVerificationInfoArray(records);
  return static_cast<int>(sum & 0);
}
