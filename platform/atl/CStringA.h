// CStringA: the class library's narrow string as this library uses it, both as text and as a byte buffer (it may
// hold NUL bytes). Positions and lengths are ints, as in the class library; a negative or out-of-range length
// throws E_INVALIDARG, an allocation failure the memory exception.
#ifndef TESSARIN_PLATFORM_ATL_CSTRINGA_H
#define TESSARIN_PLATFORM_ATL_CSTRINGA_H

#include <windows.h>

#include <cstdarg>
#include <string>
#include <string_view>

class CStringA {
 public:
  CStringA() = default;
  CStringA(const char* text) : text_(text ? text : "") {}
  CStringA(const char* data, int length);
  explicit CStringA(std::string text) : text_(std::move(text)) {}

  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  void Empty() { text_.clear(); }
  const char* GetString() const { return text_.c_str(); }
  operator const char*() const { return text_.c_str(); }
  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }

  // A writable buffer of at least minLength characters (plus a terminating NUL); the string's content is kept.
  // ReleaseBuffer(-1) takes the length up to the first NUL, ReleaseBufferSetLength(n) sets it to n.
  char* GetBuffer(int minLength);
  void ReleaseBuffer(int newLength = -1);
  void ReleaseBufferSetLength(int newLength);

  CStringA& Append(const char* data, int length);
  CStringA& operator+=(const char* text) {
    return Append(text, text ? static_cast<int>(std::char_traits<char>::length(text)) : 0);
  }
  CStringA& operator+=(const CStringA& other) { return Append(other.text_.data(), other.GetLength()); }
  CStringA& operator+=(char c) { return Append(&c, 1); }
  CStringA& operator=(const char* text) {
    text_.assign(text ? text : "");
    return *this;
  }

  // Inserts before position index (clamped to the end); returns the new length.
  int Insert(int index, const char* text);
  int Insert(int index, char c) { return Insert(index, std::string(1, c).c_str()); }
  // Removes every occurrence of c; returns how many were removed.
  int Remove(char c);
  int Find(char c, int start = 0) const;
  int Find(const char* text, int start = 0) const;
  CStringA& MakeLower();
  CStringA& MakeUpper();
  CStringA Left(int count) const;
  CStringA Mid(int first, int count = -1) const;

  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void AppendFormatV(const char* format, va_list args);

  friend bool operator==(const CStringA& a, const CStringA& b) { return a.text_ == b.text_; }
  friend bool operator==(const CStringA& a, const char* b) { return a.text_ == (b ? b : ""); }
  friend bool operator!=(const CStringA& a, const CStringA& b) { return !(a == b); }

 private:
  std::string text_;
};

#endif
