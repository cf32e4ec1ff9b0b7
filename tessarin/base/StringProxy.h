// Tessarin::CStringProxy and CWStringProxy: text returned by the base library, valid while the proxy lives.
#ifndef TESSARIN_BASE_STRING_PROXY_H
#define TESSARIN_BASE_STRING_PROXY_H

#include <windows.h>

#include <string>

namespace Tessarin {

class CStringProxy {
 public:
  explicit CStringProxy(std::string text) : text_(std::move(text)) {}
  const char* c_str() const { return text_.c_str(); }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

class CWStringProxy {
 public:
  explicit CWStringProxy(std::u16string text) : text_(std::move(text)) {}
  const WCHAR* c_str() const { return text_.c_str(); }
  const std::u16string& str() const { return text_; }

 private:
  std::u16string text_;
};

}  // namespace Tessarin

#endif
