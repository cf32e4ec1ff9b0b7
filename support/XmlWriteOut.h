// Writing a parsed document out as text: exactly the bytes that libxml2's xmlDocDumpMemory writes, made in one
// pass straight into one malloc block that can be handed to the caller as a result. The documents that signing and
// verification write out (declared UTF-8 or no declared encoding; elements, attributes, text, CDATA sections,
// comments and processing instructions) are written here; any other document (a DTD, entity references, another
// encoding, text that is not UTF-8 in a document without a declaration, ...) is written by libxml2 and copied into
// the block.
#ifndef TESSARIN_SUPPORT_XMLWRITEOUT_H
#define TESSARIN_SUPPORT_XMLWRITEOUT_H

#include <windows.h>

#include <libxml/tree.h>

#include <cstddef>

// A growing malloc block of bytes. Running out of memory throws the memory exception, as AllocateResult does.
class CXmlOutput {
 public:
  CXmlOutput() = default;
  ~CXmlOutput();
  CXmlOutput(const CXmlOutput&) = delete;
  CXmlOutput& operator=(const CXmlOutput&) = delete;

  void Append(const char* bytes, size_t n) {
    if (capacity_ - size_ < n) Grow(n);
    if (n) __builtin_memcpy(data_ + size_, bytes, n);
    size_ += n;
  }
  void Append(char c) {
    if (size_ == capacity_) Grow(1);
    data_[size_++] = c;
  }
  void Clear() { size_ = 0; }

  const BYTE* data() const { return reinterpret_cast<const BYTE*>(data_); }
  size_t size() const { return size_; }
  // The block, trimmed to its size, for the caller to free with free(); the output is empty afterwards.
  BYTE* Release();

 private:
  void Grow(size_t more);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Writes the document into out (emptied first) as xmlDocDumpMemory would; false when nothing could be written.
bool WriteOutDocument(xmlDocPtr doc, CXmlOutput& out);

// The part of WriteOutDocument that does not call libxml2's writer: false (out left with partial text) when the
// document is not of the kinds written here. Exposed so that tests can hold its output against libxml2's.
bool WriteOutCommonDocument(xmlDocPtr doc, CXmlOutput& out);

#endif
