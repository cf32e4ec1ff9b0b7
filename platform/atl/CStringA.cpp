/*
 * Implements the string over one std::string, text_. Lengths arrive as ints and pass through
 * CheckedLength, and most operations that may allocate run inside Guarded, so callers see the
 * class library's exceptions. Direct writing is a pair of calls: GetBuffer enlarges text_, then a
 * release call cuts it to the length really used.
 */
#include "platform/atl/CStringA.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "platform/atl/exceptions.h"

namespace {

// Rejects negatives before the cast, which would turn -1 into a huge size_t.
size_t CheckedLength(int length) {
  if (length < 0) AtlThrow(E_INVALIDARG);
  return static_cast<size_t>(length);
}

// Runs a string operation, turning the standard library's failures into the class library's exceptions.
template <class F>
auto Guarded(F&& f) -> decltype(f()) {
  // Neither handler returns a value, because both throw helpers are noreturn.
  try {
    return f();
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  } catch (const std::length_error&) {
    AtlThrow(E_INVALIDARG);
  }
}

}  // namespace

CStringA::CStringA(const char* data, int length) {
  const size_t n = CheckedLength(length);
  if (n && !data) AtlThrow(E_INVALIDARG);
  Guarded([&] { text_.assign(data ? data : "", n); });
}

char* CStringA::GetBuffer(int minLength) {
  const size_t n = CheckedLength(minLength);
  Guarded([&] {
    // Only ever grows, filling with NULs, and GetLength reports the enlarged size until release.
    // With "abc", GetBuffer(10) gives size 10; after the caller writes "hello" and a NUL,
    // ReleaseBuffer() cuts it to 5.
    if (text_.size() < n) text_.resize(n);
  });
  return text_.data();
}

void CStringA::ReleaseBuffer(int newLength) {
  if (newLength < 0) {
    text_.resize(std::char_traits<char>::length(text_.c_str()));
    return;
  }
  ReleaseBufferSetLength(newLength);
}

void CStringA::ReleaseBufferSetLength(int newLength) {
  const size_t n = CheckedLength(newLength);
  // Release can only shorten: a length past the current size would claim characters GetBuffer
  // never provided.
  if (n > text_.size()) AtlThrow(E_INVALIDARG);
  text_.resize(n);
}

CStringA& CStringA::Append(const char* data, int length) {
  const size_t n = CheckedLength(length);
  if (n && !data) AtlThrow(E_INVALIDARG);
  Guarded([&] { text_.append(data ? data : "", n); });
  return *this;
}

int CStringA::Insert(int index, const char* text) {
  // On "abc", index -3 inserts at 0 and index 9 at 3.
  const size_t at = std::min(static_cast<size_t>(std::max(index, 0)), text_.size());
  Guarded([&] { text_.insert(at, text ? text : ""); });
  return GetLength();
}

int CStringA::Remove(char c) {
  const auto end = std::remove(text_.begin(), text_.end(), c);
  // Counted before erase, which invalidates end. Removing '-' from "a-b-c" gives 2.
  const int removed = static_cast<int>(text_.end() - end);
  text_.erase(end, text_.end());
  return removed;
}

int CStringA::Find(char c, int start) const {
  if (start < 0) return -1;
  const size_t pos = text_.find(c, static_cast<size_t>(start));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CStringA::Find(const char* text, int start) const {
  if (start < 0 || !text) return -1;
  const size_t pos = text_.find(text, static_cast<size_t>(start));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

CStringA& CStringA::MakeLower() {
  // tolower is undefined for negative values other than EOF, hence the unsigned char cast.
  for (char& c : text_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return *this;
}

CStringA& CStringA::MakeUpper() {
  for (char& c : text_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return *this;
}

CStringA CStringA::Left(int count) const {
  return count <= 0 ? CStringA() : CStringA(text_.substr(0, static_cast<size_t>(count)));
}

CStringA CStringA::Mid(int first, int count) const {
  // Clamped because substr throws when the start is past the end; Mid(9) on "abc" is empty.
  const size_t from = std::min(static_cast<size_t>(std::max(first, 0)), text_.size());
  const size_t n = count < 0 ? std::string::npos : static_cast<size_t>(count);
  return CStringA(text_.substr(from, n));
}

void CStringA::Format(const char* format, ...) {
  text_.clear();
  va_list args;
  va_start(args, format);
  AppendFormatV(format, args);
  va_end(args);
}

void CStringA::AppendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatV(format, args);
  va_end(args);
}

void CStringA::AppendFormatV(const char* format, va_list args) {
  va_list copy;
  // Measuring consumes a va_list, so it runs on a copy and args stays fresh for the real write.
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed < 0) AtlThrow(E_INVALIDARG);
  const size_t old = text_.size();
  Guarded([&] { text_.resize(old + static_cast<size_t>(needed)); });
  // The extra 1 is for the NUL, which lands on the string's own terminator. With old 3 and needed
  // 2, text fills indexes 3 and 4 and the NUL goes to 5.
  std::vsnprintf(text_.data() + old, static_cast<size_t>(needed) + 1, format, args);
}
