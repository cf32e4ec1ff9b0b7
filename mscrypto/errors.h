/* The engine's error reports: every failure goes to xmlsec's error reporter with the function, the klass name as
 * object, the failed call or condition as subject and a reason code. A failed CryptoAPI call carries the text
 * "MSCrypto error: %ld: 0x%08lx: %s" (the last error as a signed 32-bit decimal, as hexadecimal, and its text). */
#ifndef TESSARIN_MSCRYPTO_ERRORS_H
#define TESSARIN_MSCRYPTO_ERRORS_H

#include <xmlsec/errors.h>

#include "mscrypto/crypto.h"

TESSARIN_BEGIN_DECLS

/* Reports the calling thread's last error as a failed CryptoAPI call; detailFormat (may be NULL) is printed
 * directly before the "MSCrypto error" text. Reads GetLastError before anything else. */
void xmlSecMSCryptoReportLastError(const char* file, int line, const char* func, const xmlChar* errorObject,
                                   const char* errorSubject, const char* detailFormat, ...)
    __attribute__((format(printf, 6, 7)));

TESSARIN_END_DECLS

/* Reports name the engine function that failed, not the helper that noticed it. A helper that reports on behalf of
 * its caller takes `const char* xmlSecMSCryptoReportAs` as its first parameter and is called with
 * XMLSEC_MSCRYPTO_FUNC; the parameter hides the global below, so every report and assertion in the helper carries
 * the caller's name (a helper's helper passes the same name on). */
inline constexpr const char* xmlSecMSCryptoReportAs = nullptr;
#undef __XMLSEC_FUNCTION__
#define __XMLSEC_FUNCTION__ (xmlSecMSCryptoReportAs != nullptr ? xmlSecMSCryptoReportAs : __func__)
#define XMLSEC_MSCRYPTO_FUNC __XMLSEC_FUNCTION__

#define xmlSecMSCryptoErrorObject(obj) ((const char*)(obj))

/* A failed CryptoAPI call (reason 4). */
#define xmlSecMSCryptoError(subject, obj) \
  xmlSecMSCryptoReportLastError(XMLSEC_ERRORS_HERE, (const xmlChar*)(obj), (subject), NULL)
#define xmlSecMSCryptoError2(subject, obj, ...) \
  xmlSecMSCryptoReportLastError(XMLSEC_ERRORS_HERE, (const xmlChar*)(obj), (subject), __VA_ARGS__)

/* A failed xmlsec or engine call (reason 1). */
#define xmlSecMSCryptoInternalError(subject, obj)                                                         \
  xmlSecError(XMLSEC_ERRORS_HERE, xmlSecMSCryptoErrorObject(obj), (subject), XMLSEC_ERRORS_R_XMLSEC_FAILED, \
              XMLSEC_ERRORS_NO_MESSAGE)
#define xmlSecMSCryptoInternalError2(subject, obj, ...) \
  xmlSecError(XMLSEC_ERRORS_HERE, xmlSecMSCryptoErrorObject(obj), (subject), XMLSEC_ERRORS_R_XMLSEC_FAILED, __VA_ARGS__)

/* A failed allocation (reason 2) and string duplication (reason 3). */
#define xmlSecMSCryptoMallocError(size, obj)                                                            \
  xmlSecError(XMLSEC_ERRORS_HERE, xmlSecMSCryptoErrorObject(obj), "xmlMalloc", XMLSEC_ERRORS_R_MALLOC_FAILED, \
              "size=%lu", (unsigned long)(size))
#define xmlSecMSCryptoStrdupError(obj)                                                                  \
  xmlSecError(XMLSEC_ERRORS_HERE, xmlSecMSCryptoErrorObject(obj), "xmlStrdup", XMLSEC_ERRORS_R_STRDUP_FAILED, \
              XMLSEC_ERRORS_NO_MESSAGE)

/* Any other reason, with a message. */
#define xmlSecMSCryptoOtherError(reason, obj, subject, ...) \
  xmlSecError(XMLSEC_ERRORS_HERE, xmlSecMSCryptoErrorObject(obj), (subject), (reason), __VA_ARGS__)

#endif
