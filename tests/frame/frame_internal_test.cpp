// The frame's inner pieces, linked statically so that a capturing trace sink sees their records.
#include <xades.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/atl/exceptions.h"
#include "support/CXMLDoc.h"
#include "support/Results.h"
#include "support/Trace.h"
#include "tests/common/trace_capture.h"
#include "tessarin/base/Error.h"
#include "xades/ExportedCall.h"
#include "xades/GenerateGUID.h"

namespace {

using tessarin::test::Captured;
using tessarin::test::TraceCapture;

// Set before a call so that a last error left alone can be told from one that was written; no case
// below expects it as its error.
constexpr DWORD kSentinel = 0x0BADF00Du;

// The lengths of the "-"-separated groups of lower-case hex digits after prefix; empty when anything else appears.
std::vector<size_t> GroupLengths(const std::string& id, const std::string& prefix) {
  if (id.compare(0, prefix.size(), prefix) != 0) return {};
  // Starts with one open group, so "ab-c" gives {2, 1} and "ab--c" gives {2, 0, 1}: a doubled dash
  // shows up as a zero length.
  std::vector<size_t> groups{0};
  for (char c : id.substr(prefix.size())) {
    if (c == '-') {
      groups.push_back(0);
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      ++groups.back();
    } else {
      return {};
    }
  }
  return groups;
}

}  // namespace

// Runs each thrower inside RunExportedCall and checks the three traces it leaves: a zero result,
// the last error and the log. An HRESULT carried by an exception is passed on as it is, while
// E_OUTOFMEMORY through AtlThrow and the std exceptions all end as 0x8000FFFF (E_UNEXPECTED).
// Win32 error 1608 is 0x648, hence 0x80070648.
TEST(ExportedCall, EveryExceptionKindBecomesTheLastError) {
  struct Case {
    const char* name;
    void (*thrower)();
    DWORD lastError;
    const char* record;
  } cases[] = {
      {"CAtlException", [] { throw CAtlException(E_ACCESSDENIED); }, 0x80070005u, "CAtlException, m_hr=0x80070005\n"},
      {"base library", [] { Tessarin::ThrowHResult(CRYPT_E_NOT_FOUND); }, 0x80092004u,
       "CAtlException, m_hr=0x80092004\n"},
      {"COleException", [] { AtlThrow(NTE_BAD_SIGNATURE); }, 0x80090006u, "COleException, m_sc=0x80090006\n"},
      {"out of memory", [] { AtlThrow(E_OUTOFMEMORY); }, 0x8000FFFFu, "Unknown exception\n"},
      {"std::bad_alloc", [] { throw std::bad_alloc(); }, 0x8000FFFFu, "Unknown exception\n"},
      {"std::length_error", [] { throw std::length_error("list"); }, 0x8000FFFFu, "Unknown exception\n"},
      {"last Win32 error", [] { SetLastError(1608); AtlThrowLastWin32(); }, 0x80070648u,
       "COleException, m_sc=0x80070648\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture capture;
    SetLastError(kSentinel);
    const BOOL result = RunExportedCall<BOOL>("XadesTest", [&]() -> BOOL {
      c.thrower();
      return TRUE;
    });
    EXPECT_EQ(result, FALSE);
    EXPECT_EQ(GetLastError(), c.lastError);
    // Exactly two records, in this order: the exception, then the exit line. The assertion is
    // fatal because the indexing below relies on it.
    ASSERT_EQ(capture.records.size(), 2u);
    EXPECT_EQ(capture.records[0].message, c.record);
    char exitRecord[64];
    std::snprintf(exitRecord, sizeof exitRecord, "(res=0, GetLastError=0x%08x\n", c.lastError);
    EXPECT_EQ(capture.records[1].message, exitRecord);
    EXPECT_NE(capture.records[0].prefix.find(" /XadesTest/ "), std::string::npos);
  }
  // A soft failure and a success leave the last error as it was.
  TraceCapture capture;
  SetLastError(kSentinel);
  EXPECT_EQ(RunExportedCall<DWORD>("XadesTest", [] { return DWORD{7}; }), 7u);
  EXPECT_EQ(GetLastError(), kSentinel);
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"(res=7, GetLastError=0x0badf00d\n"});
}

TEST(ExportedCall, SignerCountTracesEntryFailureAndExit) {
  TraceCapture capture;
  // Malformed XML on purpose, with printf conversions in the tag name: they must come out in the
  // trace as text and not be taken as a format.
  const std::string doc = "<a><%s%n></a>";
  SetLastError(kSentinel);
  EXPECT_EQ(XadesGetSignerCount(nullptr, reinterpret_cast<const BYTE*>(doc.data()), static_cast<DWORD>(doc.size())),
            0u);
  const auto messages = capture.Messages();
  // Guards the fixed index and the front and back accesses below.
  ASSERT_GE(messages.size(), 5u);
  char entry[128];
  // The entry record holds the buffer's address, so the expected text has to be built from this
  // very document at run time.
  std::snprintf(entry, sizeof entry, "(pXPathString=(null), pbSignedBlob=%p, cbSignedBlob=%d)\n",
                static_cast<const void*>(doc.data()), static_cast<int>(doc.size()));
  EXPECT_EQ(messages.front(), entry);
  EXPECT_EQ(messages[1], "Input parameters checked.\n");
  EXPECT_TRUE(capture.Has("It is unable to parse the requested XML data\n"));
  EXPECT_TRUE(capture.Has("Exception thrown: _hr\n"));
  EXPECT_TRUE(capture.Has("COleException, m_sc=0x800705b9\n"));
  // 0x5b9 is 1465, the Win32 code for an XML parse error, here wrapped as an HRESULT.
  EXPECT_EQ(messages.back(), "(res=0, GetLastError=0x800705b9\n");
  // libxml2's own report reaches the trace as its text, "%" characters and all.
  bool libxmlReport = false;
  for (const Captured& c : capture.records)
    if (c.prefix.find("/C_VA_xmlErrorsHandler/") != std::string::npos && c.message.find("%s%n") != std::string::npos)
      libxmlReport = true;
  EXPECT_TRUE(libxmlReport);

  TraceCapture xpath;
  const std::string good = "<a/>";
  XadesGetSignerCount("//[", reinterpret_cast<const BYTE*>(good.data()), static_cast<DWORD>(good.size()));
  EXPECT_TRUE(xpath.Has("Error: unable to evaluate xpath expression \"//[\"\n"));

  // A fresh capture starts without records, so the count and positions below belong to this call
  // alone. The failed assertion must be logged before the exception it leads to, which carries
  // E_INVALIDARG.
  TraceCapture release;
  EXPECT_FALSE(XadesFreeBlob(nullptr));
  ASSERT_EQ(release.records.size(), 4u);
  EXPECT_EQ(release.records[1].message, "Assert FAILED: pBlob\n");
  EXPECT_NE(release.records[1].prefix.find("/XadesFreeBlobImpl/"), std::string::npos);
  EXPECT_EQ(release.records[2].message, "COleException, m_sc=0x80070057\n");
}

// The mismatched end tag makes libxml2 report the 3000-character name, far over the limit.
// Expecting exactly 1022 shows that the message is cut, not dropped: with no handler record at
// all, longest would stay 0.
TEST(ExportedCall, LongLibxmlReportsAreCutTo1022Characters) {
  TraceCapture capture;
  const std::string name(3000, 'n');
  const std::string doc = "<" + name + "></x>";
  XadesGetSignerCount(nullptr, reinterpret_cast<const BYTE*>(doc.data()), static_cast<DWORD>(doc.size()));
  size_t longest = 0;
  for (const Captured& c : capture.records)
    if (c.prefix.find("/C_VA_xmlErrorsHandler/") != std::string::npos) longest = std::max(longest, c.message.size());
  EXPECT_EQ(longest, 1022u);
}

TEST(TraceCallSite, PrefixNamesThreadFunctionAndFile) {
  TraceCapture capture;
  // The path mixes both separators, and only the part after the last one may remain in the prefix.
  CTraceCallSite("Fn", "C:\\src\\dir/File.cpp", 12)(0, 2, "x");
  CTraceCallSite("Fn", "plain.cpp", 13)(0, 2, "y");
  CTraceCallSite(std::string(400, 'f').c_str(), "f.cpp", 14)(0, 2, "z");
  ASSERT_EQ(capture.records.size(), 3u);
  unsigned tid = 0;
  void* stack = nullptr;
  char rest[64] = {};
  // The last conversion reads up to the end of the line, spaces included, and its width of 63
  // leaves room for the terminating NUL in rest.
  ASSERT_EQ(std::sscanf(capture.records[0].prefix.c_str(), "{%u:%p} %63[^\n]", &tid, &stack, rest), 3);
  EXPECT_EQ(tid, GetCurrentThreadId());
  EXPECT_EQ(stack, TessarinGetCurrentThreadStackBase());
  EXPECT_STREQ(rest, "/Fn/ File.cpp");
  EXPECT_TRUE(capture.records[1].prefix.ends_with("/Fn/ plain.cpp"));
  // A function name of 400 characters does not fit, so the prefix is cut to 259.
  EXPECT_EQ(capture.records[2].prefix.size(), 259u);
}

TEST(TraceCallSite, FailureFormsKeepTheLastErrorTheyReport) {
  TraceCapture capture;
  // A nonzero value that the tracing and throwing below must leave in place.
  errno = EAGAIN;
  // The macro logs the expression as it is written, so renaming this lambda also changes the
  // expected "failingCall()" text.
  auto failingCall = [] {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  };
  try {
    QV_CHECK_WIN32("Test", failingCall());
    ADD_FAILURE() << "no exception";
  } catch (COleException* e) {
    EXPECT_EQ(e->m_sc, E_ACCESSDENIED);
    // The exception is thrown by pointer, so whoever catches it has to release it.
    e->Delete();
  }
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(capture.Messages(),
            (std::vector<std::string>{"Expression FAILED: failingCall()\n", "Last win32 error thrown as exception\n"}));
  SetLastError(5);
  QV_TRACE_DETAIL("Test", "detail %d\n", 1);
  EXPECT_EQ(GetLastError(), 5u);
  EXPECT_EQ(capture.records.back().level, 4u);
  EXPECT_EQ(capture.records.back().message, "detail 1\n");
}

TEST(GenerateGUID, AppendsPrefixAndGroupedLowerCaseHex) {
  CStringA out("keep:");
  EXPECT_TRUE(GenerateGUID("Signature1", out));
  // The groups add up to 32 hex digits but are split 9-4-4-4-11, not in the usual 8-4-4-4-12 form.
  // The existing "keep:" must survive, because the function appends.
  EXPECT_EQ(GroupLengths(out.str(), "keep:Signature1-"), (std::vector<size_t>{9, 4, 4, 4, 11})) << out.str();
  CStringA bare;
  GenerateGUID(nullptr, bare);
  // Without a prefix the leading dash is still written: 1 dash, 32 digits and 4 inner dashes make
  // 37 characters.
  EXPECT_EQ(bare.GetLength(), 1 + 32 + 4);
  EXPECT_EQ(bare.GetString()[0], '-');
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    CStringA id;
    GenerateGUID("Object1", id);
    seen.insert(id.str());
  }
  EXPECT_EQ(seen.size(), 10000u);
}

TEST(Results, AppendedBlobsAreCopiedAndReleasedTogether) {
  CAutoBlobArray array(AllocateResultArray<XADES_BLOB_ARRAY>(1));
  const BYTE first[] = {1, 2, 3};
  AppendBlobToArray(&array.ref(), Tessarin::CBlob(first, 3));
  // An empty blob still takes an entry, so positions in the array match the order of the calls.
  AppendBlobToArray(&array.ref(), Tessarin::CBlob());
  AppendBlobToArray(&array.ref(), Tessarin::CBlob(1000));
  ASSERT_EQ(array->cBlob, 3u);
  EXPECT_EQ(array->rgBlob[0].cbData, 3u);
  EXPECT_EQ(array->rgBlob[0].pbData[2], 3);
  EXPECT_EQ(array->rgBlob[1].cbData, 0u);
  EXPECT_EQ(array->rgBlob[2].cbData, 1000u);
  // An array whose last entry never received its data (the copy failed) releases cleanly.
  XADES_BLOB_ARRAY* partial = AllocateResultArray<XADES_BLOB_ARRAY>(1);
  partial->cBlob = 1;
  partial->rgBlob = AllocateResultArray<CRYPT_DATA_BLOB>(1);
  FreeBlobArray(&partial);
  EXPECT_EQ(partial, nullptr);
  XADES_BLOB_ARRAY* handed = nullptr;
  // Ownership moves to handed and the holder is left empty, so the array is freed once, by the
  // explicit call below.
  array.HandOver(&handed);
  EXPECT_EQ(array.get(), nullptr);
  FreeBlobArray(&handed);
}

TEST(CXmlDoc, WritesTheDocumentBackInTheFormItCameIn) {
  const std::string xml = "<?xml version=\"1.0\"?>\n<doc a=\"1\">" + std::string(100, 'x') + "</doc>\n";
  CXmlDoc plain;
  ASSERT_EQ(plain.Import(Tessarin::CBlob(reinterpret_cast<const BYTE*>(xml.data()), static_cast<DWORD>(xml.size()))),
            S_OK);
  EXPECT_FALSE(plain.base64);
  CStringA text;
  plain.Export(text);
  EXPECT_EQ(text.str(), xml);
  CRYPT_DATA_BLOB* blob = nullptr;
  plain.Export(&blob);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(blob->pbData), blob->cbData), xml);
  FreeBlob(blob);

  DWORD size = 0;
  // The first call, without a buffer, asks for the size including the terminating NUL. The second
  // sets size to the length without it, which is why the string is resized afterwards.
  ASSERT_TRUE(CryptBinaryToStringA(reinterpret_cast<const BYTE*>(xml.data()), static_cast<DWORD>(xml.size()),
                                   CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &size));
  std::string oneLine(size, '\0');
  CryptBinaryToStringA(reinterpret_cast<const BYTE*>(xml.data()), static_cast<DWORD>(xml.size()),
                       CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, oneLine.data(), &size);
  oneLine.resize(size);
  CXmlDoc encoded;
  ASSERT_EQ(encoded.Import(oneLine.data(), static_cast<DWORD>(oneLine.size())), S_OK);
  EXPECT_TRUE(encoded.base64);
  CStringA base64;
  encoded.Export(base64);
  // The 140 bytes of XML encode to 188 characters, enough for more than one line. Export is
  // expected to break after 64 characters and to end with a line break, though the input had none.
  ASSERT_GT(base64.GetLength(), 66);
  EXPECT_EQ(base64.str().substr(64, 2), "\r\n");
  EXPECT_EQ(base64.str().substr(base64.str().size() - 2), "\r\n");
  // With the line breaks taken out, the text must equal the single line that was imported.
  CStringA decoded(base64.str());
  decoded.Remove('\r');
  decoded.Remove('\n');
  EXPECT_EQ(decoded.str(), oneLine);
  encoded.Export(&blob);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(blob->pbData), blob->cbData), base64.str());
  FreeBlob(blob);

  TraceCapture capture;
  // The cast selects the blob overload. A null target is reported in the trace and does not throw.
  encoded.Export(static_cast<CRYPT_DATA_BLOB**>(nullptr));
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Bad argument PCRYPT_DATA_BLOB* = 0\n"});
}

TEST(CStringA, HoldsBytesAndFollowsTheClassLibrarysRules) {
  // The explicit length keeps the embedded NUL; a plain literal would end at "a".
  CStringA s(std::string("a\0b", 3));
  s.Append("\0c", 2);
  EXPECT_EQ(s.GetLength(), 5);
  EXPECT_EQ(s.str(), std::string("a\0b\0c", 5));
  char* buffer = s.GetBuffer(8);
  buffer[5] = 'd';
  // The new byte sits at index 5, past the old length of 5, so the length has to be set to 6 for
  // it to count.
  s.ReleaseBufferSetLength(6);
  EXPECT_EQ(s.str(), std::string("a\0b\0cd", 6));
  s.ReleaseBuffer();  // up to the first NUL
  EXPECT_EQ(s.str(), "a");
  // An index past the end is brought back to the end, so "a" becomes "ayz" before the dash goes in
  // front.
  s.Insert(99, "yz");
  s.Insert(0, '-');
  EXPECT_EQ(s.str(), "-ayz");
  EXPECT_EQ(s.Remove('y'), 1);
  EXPECT_EQ(s.MakeUpper().str(), "-AZ");
  EXPECT_EQ(s.Find('Z'), 2);
  EXPECT_EQ(s.Mid(1).str(), "AZ");
  s.Format("%d-%s", 7, "x");
  EXPECT_EQ(s.str(), "7-x");
  // The unary plus turns each lambda into a plain function pointer, giving the list a single
  // element type. The cases are a negative length, a negative buffer size and a length of 3 set on
  // the two-character "ab".
  for (auto bad : {+[] { CStringA("x", -1); }, +[] { CStringA().GetBuffer(-2); },
                   +[] { CStringA("ab").ReleaseBufferSetLength(3); }}) {
    try {
      bad();
      ADD_FAILURE() << "no exception";
    } catch (COleException* e) {
      EXPECT_EQ(e->m_sc, E_INVALIDARG);
      e->Delete();
    }
  }
}
