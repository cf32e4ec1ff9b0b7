// FormatMessageA/W over the system's message table, and the local-memory allocator of their allocated results.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

// Turns system error codes into English text and supplies the LocalAlloc and LocalFree pair that
// carries allocated results. Both public forms pass their arguments to one template, which checks
// flags and language, looks the code up in a constant table and copies the text with its line end
// into the caller's buffer or a new block. An allocated block belongs to the caller, who gives it
// back with LocalFree. The result is a count of characters, or 0 with the reason left in the last
// error.
struct MessageText {
  DWORD code;
  const char* text;
};

// The system's message table: the texts of the codes in winerror.h, without the "\r\n" that FormatMessage appends.
constexpr MessageText kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_BAD_ARGUMENTS, "One or more arguments are not correct."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_BAD_SETTING_TYPE,
     "The volume for a file has been externally altered so that the opened file is no longer valid."},
    {ERROR_NO_TOKEN, "An attempt was made to reference a token that does not exist."},
    {ERROR_BADKEY, "The configuration registry key is invalid."},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    {ERROR_CANTREAD, "The configuration registry key could not be read."},
    {ERROR_REGISTRY_CORRUPT,
     "The registry is corrupted. The structure of one of the files containing registry data is corrupted, or the "
     "system's memory image of the file is corrupted, or the file could not be recovered because the alternate copy "
     "or log was absent or corrupted."},
    {ERROR_NOT_FOUND, "Element not found."},
    {ERROR_CANCELLED, "The operation was canceled by the user."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_XML_PARSE_ERROR, "Windows was unable to parse the requested XML data."},
    {ERROR_XMLDSIG_ERROR, "An error was encountered while processing an XML digital signature."},
    {ERROR_INVALID_DATATYPE, "The specified datatype is invalid."},
    {ERROR_INTERNET_TIMEOUT, "The operation timed out."},
    {ERROR_INTERNET_CANNOT_CONNECT, "A connection with the server could not be established."},

    {0x8000FFFFu, "Catastrophic failure"},
    {0x80004001u, "Not implemented"},
    {0x80004003u, "Invalid pointer"},
    {0x80004004u, "Operation aborted"},
    {0x80004005u, "Unspecified error"},

    {0x80090001u, "Bad UID."},
    {0x80090002u, "Bad Hash."},
    {0x80090003u, "Bad Key."},
    {0x80090004u, "Bad Length."},
    {0x80090005u, "Bad Data."},
    {0x80090006u, "Invalid Signature."},
    {0x80090007u, "Bad Version of provider."},
    {0x80090008u, "Invalid algorithm specified."},
    {0x80090009u, "Invalid flags specified."},
    {0x8009000Au, "Invalid type specified."},
    {0x8009000Bu, "Key not valid for use in specified state."},
    {0x8009000Cu, "Hash not valid for use in specified state."},
    {0x8009000Du, "Key does not exist."},
    {0x8009000Eu, "Insufficient memory available for the operation."},
    {0x8009000Fu, "Object already exists."},
    {0x80090010u, "Access denied."},
    {0x80090011u, "Object was not found."},
    {0x80090012u, "Data already encrypted."},
    {0x80090013u, "Invalid provider specified."},
    {0x80090014u, "Invalid provider type specified."},
    {0x80090015u, "Provider's public key is invalid."},
    {0x80090016u, "Keyset does not exist"},
    {0x80090017u, "Provider type not defined."},
    {0x80090018u, "Provider type as registered is invalid."},
    {0x80090019u, "The keyset is not defined."},
    {0x8009001Au, "Keyset as registered is invalid."},
    {0x8009001Bu, "Provider type does not match registered value."},
    {0x8009001Cu, "The digital signature file is corrupt."},
    {0x8009001Du, "Provider DLL failed to initialize correctly."},
    {0x8009001Eu, "Provider DLL could not be found."},
    {0x8009001Fu, "The Keyset parameter is invalid."},
    {0x80090020u, "An internal error occurred."},
    {0x80090021u, "A base error occurred."},
    {0x80090022u, "Provider could not perform the action since the context was acquired as silent."},
    {0x80090027u, "The parameter is incorrect."},
    {0x80090028u, "The buffer supplied to a function was too small."},
    {0x80090029u, "The requested operation is not supported."},

    {0x80091001u, "An error occurred while performing an operation on a cryptographic message."},
    {0x80091002u, "Unknown cryptographic algorithm."},
    {0x80091003u, "The object identifier is poorly formatted."},
    {0x80091004u, "Invalid cryptographic message type."},
    {0x80091005u, "Unexpected cryptographic message encoding."},
    {0x80091006u, "The cryptographic message does not contain an expected authenticated attribute."},
    {0x80091007u, "The hash value is not correct."},
    {0x80091008u, "The index value is not valid."},
    {0x80091009u, "The content of the cryptographic message has already been decrypted."},
    {0x8009100Au, "The content of the cryptographic message has not been decrypted yet."},
    {0x8009100Bu, "The enveloped-data message does not contain the specified recipient."},
    {0x8009100Cu, "Invalid control type."},
    {0x8009100Du, "Invalid issuer and/or serial number."},
    {0x8009100Eu, "Cannot find the original signer."},
    {0x8009100Fu, "The cryptographic message does not contain all of the requested attributes."},
    {0x80091010u, "The streamed cryptographic message is not ready to return data."},
    {0x80091011u, "The streamed cryptographic message requires more data to complete the decode operation."},
    {0x80092001u, "The length specified for the output data was insufficient."},
    {0x80092002u, "An error occurred during encode or decode operation."},
    {0x80092003u, "An error occurred while reading or writing to a file."},
    {0x80092004u, "Cannot find object or property."},
    {0x80092005u, "The object or property already exists."},
    {0x80092006u, "No provider was specified for the store or object."},
    {0x80092007u, "The specified certificate is self signed."},
    {0x80092008u, "The previous certificate or certificate revocation list (CRL) context was deleted."},
    {0x80092009u, "Cannot find the requested object."},
    {0x8009200Au, "The cryptographic message is not of the expected type."},
    {0x8009200Bu, "The certificate does not have a property that references a private key."},
    {0x8009200Cu, "Cannot find the certificate and private key for decryption."},
    {0x8009200Du, "Not a cryptographic message or the cryptographic message is not formatted correctly."},
    {0x8009200Eu, "The signed cryptographic message does not have a signer for the specified signer index."},
    {0x80092010u, "The certificate is revoked."},
    {0x80092011u, "No Dll or exported function was found to verify revocation."},
    {0x80092012u, "The revocation function was unable to check revocation for the certificate."},
    {0x80092013u, "The revocation function was unable to check revocation because the revocation server was offline."},
    {0x80092014u, "The certificate is not in the revocation server's database."},
    {0x80092020u, "The string contains a non-numeric character."},
    {0x80092021u, "The string contains a non-printable character."},
    {0x80092022u, "The string contains a character not in the 7 bit ASCII character set."},
    {0x80092023u, "The string contains an invalid X500 name attribute key, oid, value or delimiter."},
    {0x80092024u,
     "The dwValueType for the CERT_NAME_VALUE is not one of the character strings. Most likely it is either a "
     "CERT_RDN_ENCODED_BLOB or CERT_RDN_OCTET_STRING."},
    {0x80092025u,
     "The Put operation cannot continue. The file needs to be resized. However, there is already a signature "
     "present. A complete signing operation must be done."},
    {0x80092026u, "The cryptographic operation failed due to a local security option setting."},
    {0x80092027u, "No DLL or exported function was found to verify subject usage."},
    {0x80092028u, "The called function was unable to perform a usage check on the subject."},
    {0x80092029u, "Since the server was offline, the called function was unable to complete the usage check."},
    {0x8009202Au, "The subject was not found in a Certificate Trust List (CTL)."},
    {0x8009202Bu, "None of the signers of the cryptographic message or certificate trust list is trusted."},
    {0x8009202Cu, "The public key's algorithm parameters are missing."},
    {0x80093000u, "OSS Certificate encode/decode error code base."},
    {0x80093100u, "ASN1 Certificate encode/decode error code base."},
    {0x80093101u, "ASN1 internal encode or decode error."},
    {0x80093102u, "ASN1 unexpected end of data."},
    {0x80093103u, "ASN1 corrupted data."},
    {0x80093104u, "ASN1 value too large."},
    {0x80093105u, "ASN1 constraint violated."},
    {0x80093106u, "ASN1 out of memory."},
    {0x80093107u, "ASN1 buffer overflow."},
    {0x80093108u, "ASN1 function not supported for this PDU."},
    {0x80093109u, "ASN1 bad arguments to function call."},
    {0x8009310Au, "ASN1 bad real value."},
    {0x8009310Bu, "ASN1 bad tag value met."},
    {0x8009310Cu, "ASN1 bad choice value."},
    {0x8009310Du, "ASN1 bad encoding rule."},
    {0x8009310Eu, "ASN1 bad unicode (UTF8)."},
    {0x80093133u, "ASN1 bad PDU type."},
    {0x80093134u, "ASN1 not yet implemented."},

    {0x80096004u, "The signature of the certificate cannot be verified."},
    {0x80096010u, "The digital signature of the object did not verify."},
    {0x80096019u, "A certificate's basic constraint extension has not been observed."},
    {0x800B0100u, "No signature was present in the subject."},
    {0x800B0101u,
     "A required certificate is not within its validity period when verifying against the current system clock or "
     "the timestamp in the signed file."},
    {0x800B0102u, "The validity periods of the certification chain do not nest correctly."},
    {0x800B0103u, "A certificate that can only be used as an end-entity is being used as a CA or vice versa."},
    {0x800B0104u, "A path length constraint in the certification chain has been violated."},
    {0x800B0105u, "A certificate contains an unknown extension that is marked 'critical'."},
    {0x800B0106u, "A certificate being used for a purpose other than the ones specified by its CA."},
    {0x800B0107u, "A parent of a given certificate in fact did not issue that child certificate."},
    {0x800B0108u, "A certificate is missing or has an empty value for an important field, such as a subject or "
                  "issuer name."},
    {0x800B0109u,
     "A certificate chain processed, but terminated in a root certificate which is not trusted by the trust "
     "provider."},
    {0x800B010Au, "A certificate chain could not be built to a trusted root authority."},
    {0x800B010Bu, "Generic trust failure."},
    {0x800B010Cu, "A certificate was explicitly revoked by its issuer."},
    {0x800B010Du,
     "The certification path terminates with the test root which is not trusted with the current policy settings."},
    {0x800B010Eu, "The revocation process could not continue - the certificate(s) could not be checked."},
    {0x800B010Fu, "The certificate's CN name does not match the passed value."},
    {0x800B0110u, "The certificate is not valid for the requested usage."},
};

// A flag outside this mask makes the whole call fail, and so does a line width in the low byte.
// The two flags about inserts are accepted but change nothing: the table's texts contain no insert
// sequences, and the argument list is not read.
constexpr DWORD kServedFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                               FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER;
// As a string_view it has a size of 2, with no terminator counted, so it can be added to the text
// length directly.
constexpr std::string_view kLineEnd = "\r\n";

// The text of a code; a facility-Win32 HRESULT (0x8007xxxx) has the text of its Win32 code.
const char* FindText(DWORD code) {
  // Shared by the two lookups below, the full code first and then its low 16 bits. It returns null
  // when the table has no entry.
  auto find = [](DWORD c) -> const char* {
    // The scan is linear, so the table needs no particular order. If a code were listed twice, the
    // earlier entry would win.
    const auto it = std::find_if(std::begin(kMessages), std::end(kMessages),
                                 [c](const MessageText& m) { return m.code == c; });
    return it == std::end(kMessages) ? nullptr : it->text;
  };
  // The unreduced code goes first, so entries listed as full HRESULTs are found as they stand:
  // 0x80090005 gives "Bad Data." here and is never cut down to 5.
  if (const char* text = find(code)) return text;
  // 0x80070005 becomes 5, which is ERROR_ACCESS_DENIED, and gives "Access is denied." The upper
  // half must match exactly, so an unlisted code of another facility, such as 0x80090999, falls
  // through to null instead of borrowing an unrelated Win32 text.
  if ((code & 0xFFFF0000u) == 0x80070000u) return find(code & 0xFFFFu);
  return nullptr;
}

// Only the primary language decides, so every English sublanguage is served by the same texts.
// 0x0409 and 0x0809 both have primary language 0x09 and pass, 0 passes as neutral, and 0x0407 has
// primary language 0x07 and is refused.
bool IsServedLanguage(DWORD languageId) {
  // A language identifier has 16 bits and PRIMARYLANGID looks only at the low ten. Without this
  // test 0x10409 would pass as English.
  if (languageId > 0xFFFFu) return false;
  const DWORD primary = PRIMARYLANGID(languageId);
  return primary == LANG_NEUTRAL || primary == LANG_ENGLISH;
}

// The shared body of both forms: the text (ASCII, so every byte is one character of either width) with its line
// end, into the caller's buffer or a LocalAlloc block.
template <typename Char>
DWORD FormatSystemMessage(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, Char* lpBuffer,
                          DWORD nSize) {
  (void)lpSource;  // read only with FORMAT_MESSAGE_FROM_STRING or FROM_HMODULE, which are not served
  // The system table must be asked for explicitly, and combining it with another source is an
  // error, not a fallback. The buffer pointer is needed in both modes: it is either where the text
  // goes or where the address of the new block is stored.
  if ((dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || (dwFlags & ~kServedFlags) != 0 || lpBuffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Tested before the lookup, so an unknown code asked for in an unserved language reports the
  // language error, not the missing message.
  if (!IsServedLanguage(dwLanguageId)) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  const char* text = FindText(dwMessageId);
  // There is no substitute text for an unknown code. Callers have to handle a result of 0 and must
  // not read the buffer, which has not been written.
  if (text == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // The view points into the constant table, so nothing is copied or freed here, and the length is
  // measured once.
  const std::string_view body(text);
  // The terminator is left out of this length, which is why the size checks below add 1. "Access
  // is denied." has 17 characters, so length is 19 and the buffer must hold 20.
  const size_t length = body.size() + kLineEnd.size();

  // In allocate mode this start value is replaced before anything is written, because lpBuffer is
  // then the address of the caller's pointer and not a text buffer.
  Char* out = lpBuffer;
  if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // When allocating, nSize is a minimum number of characters and not a limit. For a length of
    // 19, an nSize of 0 gives 20 characters and an nSize of 64 gives 64. The explicit size_t is
    // needed because the two arguments have different types.
    const size_t chars = std::max<size_t>(length + 1, nSize);
    // The size is converted from characters to bytes here. The block is not zeroed, so anything
    // past the terminator is indeterminate when nSize asked for more than the text needs.
    out = static_cast<Char*>(LocalAlloc(LMEM_FIXED, chars * sizeof(Char)));
    // LocalAlloc has already set the last error, and the caller's pointer is left as it was.
    if (out == nullptr) return 0;
  } else if (nSize < length + 1) {
    // The text is never truncated: a buffer of 19 characters for a length of 19 fails before the
    // first character is written. The size needed is not reported, so a caller who cannot guess it
    // should use allocate mode.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Each byte is converted to one Char, which widens the text in the wide form without a code
  // page. This holds only while the table stays pure ASCII, since a multibyte character would come
  // out as several wrong ones.
  Char* end = std::copy(body.begin(), body.end(), out);
  // Continues where the text ended. Neither view supplies a terminator, so it is written
  // separately afterwards.
  end = std::copy(kLineEnd.begin(), kLineEnd.end(), end);
  *end = 0;
  // The address is published only once the text is complete. The caller passes the address of its
  // own pointer, cast to the buffer type, and the cast here undoes that.
  if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) *reinterpret_cast<Char**>(lpBuffer) = out;
  // The line end is counted and the terminator is not, so "Access is denied." returns 19. Success
  // leaves the last error untouched.
  return static_cast<DWORD>(length);
}

}  // namespace

extern "C" {

// Blocks come from the C heap and the returned handle is the address itself, so it can be used as
// a pointer without locking.
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  // With the zeroing bit masked out, only LMEM_FIXED may remain. Movable blocks are refused, since
  // their handle would have to be something other than the address.
  if ((uFlags & ~LMEM_ZEROINIT) != LMEM_FIXED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // An empty request is raised to one byte because malloc and calloc may return null for size 0,
  // which the next line would report as a lack of memory. Only the LMEM_ZEROINIT path clears the
  // block.
  void* block = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

// Takes only blocks from LocalAlloc, including those FormatMessage allocated, because it passes
// them straight to free. Null is accepted and does nothing. The null result is the Win32 sign of
// success.
HLOCAL WINAPI LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}

// The type of lpBuffer selects the char version of the template. Here nSize is the same in
// characters and bytes.
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                            DWORD nSize, va_list*) {
  return FormatSystemMessage(dwFlags, lpSource, dwMessageId, dwLanguageId, lpBuffer, nSize);
}

// The same steps with wide characters. nSize and the result count characters, not bytes, so
// callers must divide a buffer's byte size by the size of one character.
DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                            DWORD nSize, va_list*) {
  return FormatSystemMessage(dwFlags, lpSource, dwMessageId, dwLanguageId, lpBuffer, nSize);
}

}  // extern "C"
