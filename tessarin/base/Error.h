// Tessarin::CHResultException: the one exception type of the base and ASN.1 libraries; it carries the HRESULT that
// the exported boundary hands to the caller.
#ifndef TESSARIN_BASE_ERROR_H
#define TESSARIN_BASE_ERROR_H

#include <windows.h>

#include <exception>

namespace Tessarin {

class CHResultException : public std::exception {
 public:
  explicit CHResultException(HRESULT code) : hr(code) {}
  const char* what() const noexcept override { return "Tessarin::CHResultException"; }

  HRESULT hr;
};

[[noreturn]] inline void ThrowHResult(HRESULT hr) { throw CHResultException(hr); }

}  // namespace Tessarin

#endif
