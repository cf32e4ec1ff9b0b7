// Encryption for one, two and three GOST recipients and decryption by each of them alone, the written document's
// recipients, the argument and algorithm checks, and documents that must not decrypt.
#include <gtest/gtest.h>

#include <xades.h>

#include <string>
#include <vector>

#include "support/CXMLDoc.h"
#include "tests/common/trace_capture.h"
#include "tests/platform_crypt32/pki.h"
#include "tests/xades_encrypt/encryption.h"
#include "tests/xades_encrypt/machine.h"

namespace tessarin::test {
namespace {

const std::string kTransport = "urn:ietf:params:xml:ns:qvxmlsec:algorithms:transport-";

// The URI ends in the family name with a hyphen for the underscore: gost2012_256 gives
// "transport-gost2012-256". Every family not named here gets the gost2001 URI, so the result is
// meaningful for the three GOST families only.
std::string TransportOf(const std::string& family) {
  if (family == "gost2012_256") return kTransport + "gost2012-256";
  if (family == "gost2012_512") return kTransport + "gost2012-512";
  return kTransport + "gost2001";
}

// Gives the recipient certificate's SHA-1 hash as 40 lower-case hex digits. The tests expect
// exactly this spelling in the KeyName of an EncryptedKey, so the case of the digits matters.
std::string Thumbprint(const std::string& family) {
  Cert cert(LoadCert(family, "recipient"));
  BYTE hash[20];
  DWORD size = sizeof hash;
  CertGetCertificateContextProperty(cert.ctx, CERT_SHA1_HASH_PROP_ID, hash, &size);
  std::string text;
  for (BYTE b : hash) {
    text += "0123456789abcdef"[b >> 4];
    text += "0123456789abcdef"[b & 15];
  }
  return text;
}

// A machine whose only key is the family's recipient key.
void OnlyRecipientKeyOf(const std::string& family) {
  // The fresh tree has to come first: it leaves behind the keys of earlier calls, and the import
  // then adds the single key that decryption may find.
  UseFreshUserTree();
  ImportIntoMy(family, "recipient");
}

// About 1 MiB of text in elements.
std::string LargeElement() {
  // The loop adds whole lines and stops at the first one that reaches 1 MiB. Each line holds an
  // escaped ampersand, which must come back in its escaped form.
  std::string body = "<big>";
  while (body.size() < (1u << 20)) body += "<line n=\"x\">0123456789 abcdefghijklmnopqrstuvwxyz &amp; more</line>";
  return body + "</big>";
}

TEST(XmlEncryption, EachRecipientAloneDecryptsByteForByte) {
  struct Case {
    std::vector<std::string> recipients;
    std::string element;
    bool base64;
  };
  const std::string small = "<doc xmlns=\"urn:test\" a=\"1\"><item>secret text</item><!-- c --></doc>";
  // The recipient lists vary in length and in order, so the later check of the key order cannot
  // pass by a fixed ordering of the families. The elements range from an empty one to one that
  // spans very many cipher blocks.
  const Case cases[] = {
      {{"gost2001"}, small, false},
      {{"gost2012_256"}, "<empty/>", true},
      {{"gost2012_512"}, small, true},
      {{"gost2012_256", "gost2001"}, small, false},
      {{"gost2001", "gost2012_256", "gost2012_512"}, small, false},
      {{"gost2001", "gost2012_256", "gost2012_512"}, "<empty/>", false},
      {{"gost2012_512", "gost2001", "gost2012_256"}, LargeElement(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipients.size());
    // Only the first 20 characters go into the message, which keeps the large element out of the
    // test output.
    SCOPED_TRACE(c.element.substr(0, 20) + (c.base64 ? " (Base64)" : ""));
    // Holds the exact bytes handed to encryption, in Base64 where the case asks for it. Decryption
    // is compared with the same string, so it must restore the outer coding as well as the XML.
    const std::string plain = c.base64 ? Base64(Serialised(c.element)) : Serialised(c.element);
    const Outcome encrypted = EncryptFor(c.recipients, plain);
    ASSERT_TRUE(encrypted.ok) << std::hex << encrypted.error;
    CXmlDoc written;
    ASSERT_EQ(written.Import(encrypted.output.data(), static_cast<DWORD>(encrypted.output.size())), S_OK);
    // The form of the input decides the form of the output: a Base64 document is encrypted into a
    // Base64 document.
    EXPECT_EQ(written.base64, c.base64);
    std::string text;
    // Clearing the flag makes the export plain XML in the Base64 cases too; the searches below
    // look for literal tags.
    written.base64 = false;
    {
      CStringA xml;
      written.Export(xml);
      text = xml.GetString();
    }
    EXPECT_EQ(text.find("secret text"), std::string::npos);
    EXPECT_NE(text.find("<EncryptedData xmlns=\"http://www.w3.org/2001/04/xmlenc#\" "
                        "Type=\"http://www.w3.org/2001/04/xmlenc#Element\">"),
              std::string::npos);
    // One EncryptedKey per recipient, in the order given, each naming its recipient and its transport.
    size_t at = 0;
    for (const std::string& r : c.recipients) {
      // Each search starts where the previous key ended. A key written out of order therefore
      // fails the checks of its position, even if it is present elsewhere in the document.
      at = text.find("<EncryptedKey", at);
      ASSERT_NE(at, std::string::npos) << r;
      const size_t end = text.find("</EncryptedKey>", at);
      const std::string key = text.substr(at, end - at);
      EXPECT_NE(key.find("Algorithm=\"" + TransportOf(r) + "\""), std::string::npos) << r;
      EXPECT_NE(key.find("<KeyName>" + Thumbprint(r) + "</KeyName>"), std::string::npos) << r;
      EXPECT_EQ(key.find("<X509Certificate/>"), std::string::npos) << r;
      at = end;
    }
    // Nothing may follow the last expected key, so there are exactly as many keys as recipients.
    EXPECT_EQ(text.find("<EncryptedKey", at), std::string::npos);

    for (const std::string& r : c.recipients) {
      SCOPED_TRACE(r);
      // The same encrypted document is decrypted once per recipient, each time with no other
      // recipient's key on the machine. Success thus cannot come from a neighbour's EncryptedKey.
      OnlyRecipientKeyOf(r);
      const Outcome decrypted = Decrypt(encrypted.output);
      ASSERT_TRUE(decrypted.ok) << std::hex << decrypted.error;
      // Comparing inside EXPECT_TRUE keeps a mismatch in the large case from printing both
      // documents.
      EXPECT_TRUE(decrypted.output == plain);
    }
  }
}

TEST(XmlEncryption, RecipientNotAddressedCannotDecrypt) {
  const Outcome encrypted = EncryptFor({"gost2001", "gost2012_512"}, Serialised("<a>x</a>"));
  ASSERT_TRUE(encrypted.ok);
  // One outsider is a GOST key of a family that was not addressed, the other a key of a different
  // kind. Both must fail in the same way.
  for (const char* other : {"gost2012_256", "rsa"}) {
    SCOPED_TRACE(other);
    OnlyRecipientKeyOf(other);
    TraceCapture trace;
    const Outcome decrypted = Decrypt(encrypted.output);
    EXPECT_FALSE(decrypted.ok);
    EXPECT_EQ(decrypted.error, 0x800705BAu);
    EXPECT_FALSE(decrypted.touched);
    EXPECT_TRUE(trace.Has("Error: decryption failed.\n"));
  }
}

TEST(XmlEncryption, ArgumentsAndAlgorithmsAreChecked) {
  const std::string doc = Serialised("<a>x</a>");
  const auto* bytes = reinterpret_cast<const BYTE*>(doc.data());
  const DWORD size = static_cast<DWORD>(doc.size());
  Cert gost(LoadCert("gost2012_256", "recipient"));
  Cert rsa(LoadCert("rsa", "recipient"));
  PCCERT_CONTEXT one[] = {gost.ctx};
  // The valid certificate stands first in this list and in the next, so the bad entry is met only
  // if the check goes beyond the first recipient.
  PCCERT_CONTEXT withNull[] = {gost.ctx, nullptr};
  PCCERT_CONTEXT withRsa[] = {gost.ctx, rsa.ctx};
  CRYPT_ENCRYPT_MESSAGE_PARA para{};
  para.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>("1.2.643.2.2.21");
  // Zero initialisation leaves the algorithm's identifier null, which is the fault that this
  // parameter block is meant to carry.
  CRYPT_ENCRYPT_MESSAGE_PARA noOid{};
  CRYPT_ENCRYPT_MESSAGE_PARA aes{};
  aes.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>("2.16.840.1.101.3.4.1.42");
  CRYPT_DATA_BLOB* out = nullptr;
  struct Case {
    const char* name;
    CRYPT_ENCRYPT_MESSAGE_PARA* para;
    DWORD count;
    PCCERT_CONTEXT* certs;
    const BYTE* data;
    DWORD size;
    CRYPT_DATA_BLOB** out;
    DWORD error;
  };
  // The element b is never closed, so this is text that cannot be parsed as XML. Its case passes
  // the size without the terminating NUL.
  const BYTE garbage[] = "<a><b></a>";
  // Each row spoils one thing and keeps the rest valid, so the expected code points to a single
  // check. Missing arguments give E_INVALIDARG, while a document that cannot be parsed gives
  // 0x800705B9. An empty document counts as the latter here, but as an invalid argument in the
  // decryption cases below.
  const Case cases[] = {
      {"no parameters", nullptr, 1, one, bytes, size, &out, DWORD(E_INVALIDARG)},
      {"no content algorithm", &noOid, 1, one, bytes, size, &out, DWORD(E_INVALIDARG)},
      {"no recipients", &para, 0, one, bytes, size, &out, DWORD(E_INVALIDARG)},
      {"recipients without an array", &para, 1, nullptr, bytes, size, &out, DWORD(E_INVALIDARG)},
      {"no document", &para, 1, one, nullptr, size, &out, DWORD(E_INVALIDARG)},
      {"no out-pointer", &para, 1, one, bytes, size, nullptr, DWORD(E_INVALIDARG)},
      {"content algorithm not GOST 28147-89", &aes, 1, one, bytes, size, &out, DWORD(CRYPT_E_UNKNOWN_ALGO)},
      {"a missing recipient certificate", &para, 2, withNull, bytes, size, &out,
       DWORD(CRYPT_E_RECIPIENT_NOT_FOUND)},
      {"an RSA recipient", &para, 2, withRsa, bytes, size, &out, 0x800705BAu},
      {"not XML", &para, 1, one, garbage, sizeof garbage - 1, &out, 0x800705B9u},
      {"empty document", &para, 1, one, bytes, 0, &out, 0x800705B9u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the error and the out-pointer before each call keeps a value left by the previous
    // row from satisfying the checks.
    SetLastError(0);
    out = nullptr;
    EXPECT_FALSE(CryptEncryptXml(c.para, c.count, c.certs, c.data, c.size, c.out));
    EXPECT_EQ(GetLastError(), c.error) << std::hex << GetLastError();
    EXPECT_EQ(out, nullptr);
  }

  HCERTSTORE* noStores = nullptr;
  CRYPT_DECRYPT_MESSAGE_PARA decryptPara{};
  CRYPT_DECRYPT_MESSAGE_PARA storesWithoutArray{};
  // The count claims one store while the array is null. The zeroed decryptPara claims none, so its
  // null array is consistent, and the rows that use it fail for another reason.
  storesWithoutArray.cCertStore = 1;
  storesWithoutArray.rghCertStore = noStores;
  struct DecryptCase {
    const char* name;
    CRYPT_DECRYPT_MESSAGE_PARA* para;
    const BYTE* data;
    DWORD size;
    CRYPT_DATA_BLOB** out;
  };
  // The document passed here is not encrypted, yet E_INVALIDARG is expected and not the decryption
  // error, because the arguments themselves are at fault in each row.
  const DecryptCase decryptCases[] = {
      {"no parameters", nullptr, bytes, size, &out},
      {"stores without an array", &storesWithoutArray, bytes, size, &out},
      {"no document", &decryptPara, nullptr, size, &out},
      {"empty document", &decryptPara, bytes, 0, &out},
      {"no out-pointer", &decryptPara, bytes, size, nullptr},
  };
  for (const DecryptCase& c : decryptCases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_FALSE(CryptDecryptXml(c.para, c.data, c.size, c.out));
    EXPECT_EQ(GetLastError(), DWORD(E_INVALIDARG));
    EXPECT_EQ(out, nullptr);
  }
}

// Replaces the first occurrence of from, which must be there.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // A missing text is reported as a test failure above, and the document is then returned
  // unchanged.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The text of the nth CipherValue (0: the first EncryptedKey's, last: the content's).
std::pair<size_t, size_t> CipherValue(const std::string& doc, int nth) {
  // Returns the offset and length of the text, so that callers can edit a copy of the document in
  // place. The 13 is the length of the opening tag, which puts each further search behind the tag
  // just found. The document must hold more than nth such elements.
  size_t at = 0;
  for (int i = 0; i <= nth; ++i) at = doc.find("<CipherValue>", at) + 13;
  return {at, doc.find("</CipherValue>", at) - at};
}

TEST(XmlEncryption, MalformedDocumentsFailWithoutOutput) {
  const std::string family = "gost2012_256";
  const Outcome encrypted = EncryptFor({family}, Serialised("<a>plain text</a>"));
  ASSERT_TRUE(encrypted.ok);
  const std::string& doc = encrypted.output;
  OnlyRecipientKeyOf(family);
  // The untouched document decrypts with this key, so each failure below is due to the change made
  // to it.
  ASSERT_TRUE(Decrypt(doc).ok);

  // With a single recipient, the first value is the wrapped session key and the second is the
  // content.
  const auto [keyAt, keyLength] = CipherValue(doc, 0);
  const auto [dataAt, dataLength] = CipherValue(doc, 1);
  std::string truncated = doc;
  // Twelve Base64 characters are three groups of four, so at most nine bytes of ciphertext are
  // lost.
  truncated.erase(dataAt + dataLength - 12, 12);
  // A bit of the wrapped session key itself, near the start of the key-transport structure.
  std::string damagedKey = doc;
  {
    const std::string text = doc.substr(keyAt, keyLength);
    DWORD size = 0;
    // The first call has no buffer and only reports the decoded size; the second one fills a
    // string of that size.
    CryptStringToBinaryA(text.data(), DWORD(text.size()), CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr);
    std::string der(size, '\0');
    CryptStringToBinaryA(text.data(), DWORD(text.size()), CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(der.data()),
                         &size, nullptr, nullptr);
    // Flipping one bit keeps the length, and the result is encoded again. The text thus stays
    // well-formed Base64, and only the decoded structure is damaged.
    der[12] ^= 0x10;
    damagedKey.replace(keyAt, keyLength, Base64(der));
  }
  std::string lastBlock = doc;
  // The new character always differs from the old one, as A becomes B and anything else becomes A,
  // and it remains within the Base64 alphabet.
  lastBlock[dataAt + dataLength - 3] = lastBlock[dataAt + dataLength - 3] == 'A' ? 'B' : 'A';
  // Another certificate of the same family whose key the machine holds as well.
  ImportIntoMy(family, "signer");
  const std::string recipientCert = [&] {
    // The 17 skips the opening tag, leaving the certificate's Base64 text exactly as the document
    // holds it, so that it can be searched for and replaced.
    const size_t at = doc.find("<X509Certificate>") + 17;
    return doc.substr(at, doc.find("</X509Certificate>") - at);
  }();
  const std::string signerCert = Base64(std::string(
      [&] {
        std::vector<BYTE> der = ReadBytes(PkiFile(family, "signer.cer"));
        return std::string(der.begin(), der.end());
      }()));
  // Both references to the recipient have to change. With the certificate alone replaced, the
  // KeyName would still identify the right key by its thumbprint. The signer's key is on the
  // machine, so it can be found, but the session key was not wrapped for it.
  std::string wrongCert = Replaced(doc, recipientCert, signerCert);
  wrongCert = Replaced(wrongCert, "<KeyName>" + Thumbprint(family) + "</KeyName>", "<KeyName>elsewhere</KeyName>");
  const std::string gost = "urn:ietf:params:xml:ns:qvxmlsec:algorithms:gost28147";
  // The first KeyName is the one in the EncryptedKey, so the inline key lands just in front of it.
  // The correct KeyName stays in place, and the document must be refused all the same.
  const std::string inlineKey = Replaced(
      doc, "<KeyName>", "<KeyValue><AESKeyValue xmlns=\"http://www.aleksey.com/xmlsec/2002\">"
                        "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=</AESKeyValue></KeyValue><KeyName>");

  struct Case {
    const char* name;
    std::string document;
  };
  // Most rows swap one identifier or add one element. For the ciphertext by reference, the offsets
  // 13 and 14 are the lengths of the opening and closing CipherValue tags: the whole element is
  // cut out, and a CipherReference takes its place in the emptied CipherData.
  const Case cases[] = {
      {"truncated ciphertext", truncated},
      {"damaged last block", lastBlock},
      {"damaged key transport", damagedKey},
      {"another recipient certificate", wrongCert},
      {"unknown content algorithm", Replaced(doc, gost, "urn:unknown")},
      {"AES content", Replaced(doc, gost, "http://www.w3.org/2001/04/xmlenc#aes256-cbc")},
      {"RSA-OAEP key transport", Replaced(doc, TransportOf(family), "http://www.w3.org/2001/04/xmlenc#rsa-oaep-mgf1p")},
      {"unknown key transport", Replaced(doc, TransportOf(family), "urn:unknown")},
      {"EncryptedKey with an inline key", inlineKey},
      {"content key named outside an EncryptedKey",
       Replaced(doc, "<EncryptedKey", "<KeyName>" + Thumbprint(family) + "</KeyName><EncryptedKey")},
      {"ciphertext by reference",
       Replaced(doc.substr(0, dataAt - 13) + doc.substr(dataAt + dataLength + 14), "</CipherData>\n</EncryptedData>",
                "<CipherReference URI=\"file:///etc/passwd\"/></CipherData>\n</EncryptedData>")},
      {"no Type", Replaced(doc, " Type=\"http://www.w3.org/2001/04/xmlenc#Element\"", "")},
      {"no EncryptedData", Serialised("<a>plain</a>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture trace;
    const Outcome decrypted = Decrypt(c.document);
    EXPECT_FALSE(decrypted.ok);
    // All these changes end in the same code, whichever stage rejects the document, so a caller
    // cannot tell from the error which part was wrong.
    EXPECT_EQ(decrypted.error, 0x800705BAu) << std::hex << decrypted.error;
    EXPECT_FALSE(decrypted.touched);
  }
}

TEST(XmlEncryption, CipherTextAboveTheParserTextLimitDecrypts) {
  // 8 MiB of content is more than 10,000,000 characters of Base64 in one CipherValue.
  std::string element = "<big>";
  while (element.size() < (8u << 20)) element += "<r>0123456789abcdefghijklmnopqrstuvwxyz</r>";
  element += "</big>";
  const Outcome encrypted = EncryptFor({"gost2012_256"}, Serialised(element));
  ASSERT_TRUE(encrypted.ok) << std::hex << encrypted.error;
  // Makes sure that the test reaches the limit at all: Base64 turns 8 MiB, or 8,388,608 bytes,
  // into about 11.2 million characters. Index 1 is the content, since there is one recipient.
  ASSERT_GT(CipherValue(encrypted.output, 1).second, 10000000u);
  OnlyRecipientKeyOf("gost2012_256");
  const Outcome decrypted = Decrypt(encrypted.output);
  ASSERT_TRUE(decrypted.ok) << std::hex << decrypted.error;
  EXPECT_TRUE(decrypted.output == Serialised(element));
  // Without the parser's limits, entity declarations are what could make a document expand: they are refused.
  const std::string declaration = "<?xml version=\"1.0\"?>\n";
  // Apart from the inserted DOCTYPE, this is the document that has just been decrypted, so the
  // declaration alone causes the refusal. The code expected is the one for unparsable input, not
  // the one for failed decryption.
  const Outcome withEntity = Decrypt(
      Replaced(encrypted.output, declaration, declaration + "<!DOCTYPE EncryptedData [<!ENTITY e \"x\">]>\n"));
  EXPECT_FALSE(withEntity.ok);
  EXPECT_EQ(withEntity.error, 0x800705B9u) << std::hex << withEntity.error;
  EXPECT_FALSE(withEntity.touched);
}

TEST(XmlEncryption, EncryptedDataBelowTheRootDecryptsInPlace) {
  const Outcome encrypted = EncryptFor({"gost2001"}, Serialised("<inner>v</inner>"));
  ASSERT_TRUE(encrypted.ok);
  // An XML declaration may stand only at the start of a document, so it is cut off before the
  // element is nested. The line below also drops the one character that follows the end tag.
  const std::string body = encrypted.output.substr(encrypted.output.find("<EncryptedData"));
  OnlyRecipientKeyOf("gost2001");
  const Outcome decrypted = Decrypt(Serialised("<outer><before/>" + body.substr(0, body.size() - 1) + "</outer>"));
  ASSERT_TRUE(decrypted.ok) << std::hex << decrypted.error;
  // Only the EncryptedData element is replaced by its content; the enclosing element and the
  // sibling in front stay as they were.
  EXPECT_EQ(decrypted.output, Serialised("<outer><before/><inner>v</inner></outer>"));
}

TEST(XmlEncryption, NoPlaintextReachesTheTrace) {
  const std::string marker = "PLAINTEXT-7f3a";
  // The capture is set up before the first call, so that encryption, decryption and the failed
  // parse are all covered by the one search at the end.
  TraceCapture trace;
  const Outcome encrypted = EncryptFor({"gost2012_512"}, Serialised("<a>" + marker + "</a>"));
  ASSERT_TRUE(encrypted.ok);
  OnlyRecipientKeyOf("gost2012_512");
  ASSERT_TRUE(Decrypt(encrypted.output).ok);
  // A document that does not parse is reported without quoting it.
  EXPECT_FALSE(EncryptFor({"gost2012_512"}, "<a><" + marker + "></a>").ok);
  // Without any records the search below would pass without having examined anything.
  EXPECT_FALSE(trace.records.empty());
  for (const Captured& r : trace.records) EXPECT_EQ(r.message.find(marker), std::string::npos) << r.message;
}

}  // namespace
}  // namespace tessarin::test
