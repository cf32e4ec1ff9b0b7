// The encrypted document against an independent implementation, the openssl command line with the GOST engine:
// it recovers each recipient's session key from its EncryptedKey and decrypts the content with GOST 28147-89 CBC
// under S-box 1.2.643.7.1.2.5.1.1; and a document assembled from its building blocks decrypts here. A document that
// xmlsec1 encrypted (AES-256 content, RSA-OAEP key transport) is refused.
#include <gtest/gtest.h>

#include <xades.h>

#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/common/trace_capture.h"
#include "tests/platform_crypt32/pki.h"
#include "tests/xades_encrypt/encryption.h"
#include "tests/xades_encrypt/machine.h"

namespace tessarin::test {
namespace {

const char* const kGostFamilies[] = {"gost2001", "gost2012_256", "gost2012_512"};

// Single quotes keep the shell from splitting a path at spaces or expanding it. The path itself
// must contain no single quote.
std::string Q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// openssl with the test PKI's engine configuration and the S-box of new GOST 28147-89 keys; its exit status.
int Openssl(const std::string& arguments, std::string* output = nullptr) {
  // The assignments in front of the command hold for this one process. Error text is folded into
  // the output so that a failed expectation can print it.
  return RunCommand("CRYPT_PARAMS=1.2.643.7.1.2.5.1.1 OPENSSL_CONF=" + Q(SharedPkiDir() / "openssl.cnf") +
                        " openssl " + arguments + " 2>&1",
                    output);
}

std::string Hex(const std::string& bytes) {
  std::string text;
  // The bytes are taken as unsigned char: a signed 0xF0 would shift to a negative index. The high
  // half comes first, so 0x1F becomes "1f".
  for (unsigned char b : bytes) {
    text += "0123456789abcdef"[b >> 4];
    text += "0123456789abcdef"[b & 15];
  }
  return text;
}

std::string FromBase64(const std::string& text) {
  DWORD size = 0;
  // This call only measures; the second decodes into the buffer and sets size to the bytes
  // written.
  CryptStringToBinaryA(text.data(), DWORD(text.size()), CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr);
  std::string out(size, '\0');
  CryptStringToBinaryA(text.data(), DWORD(text.size()), CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(out.data()),
                       &size, nullptr, nullptr);
  out.resize(size);
  return out;
}

// The texts of every element of that name, in document order.
std::vector<std::string> Texts(const std::string& xml, const std::string& name) {
  std::vector<std::string> out;
  // The match is on the exact tag, so a prefixed name such as xenc:CipherValue or a tag with
  // attributes is not found. The 2 added below stands for the angle brackets. In "<a>xy</a>" the
  // tag is at 0, the text starts at 3 and the closing tag is at 5, which gives two characters,
  // "xy".
  for (size_t at = xml.find("<" + name + ">"); at != std::string::npos; at = xml.find("<" + name + ">", at)) {
    at += name.size() + 2;
    out.push_back(xml.substr(at, xml.find("</" + name + ">", at) - at));
  }
  return out;
}

// GOST 28147-89 CBC of IV || cipher text under the key, padding removed (its last byte counts it).
std::string OpensslDecryptContent(const std::filesystem::path& dir, const std::string& key, const std::string& data) {
  // The first 8 bytes, one cipher block, are the IV and go on the command line; the rest is the
  // cipher text. Data shorter than 8 bytes makes substr throw.
  WriteFile(dir / "content.bin", data.substr(8));
  std::string log;
  // With -nopad openssl hands back the padding untouched. Its own check wants all padding bytes
  // equal to the count, while here the last byte alone counts and the others may hold anything.
  EXPECT_EQ(Openssl("enc -d -gost89-cbc -nopad -K " + Hex(key) + " -iv " + Hex(data.substr(0, 8)) + " -in " +
                        Q(dir / "content.bin") + " -out " + Q(dir / "plain.bin"),
                    &log),
            0)
      << log;
  std::string plain = ReadFile(dir / "plain.bin");
  // Without the cast to unsigned char, a last byte of 0x80 or more would turn negative and then
  // into a huge size.
  const size_t pad = plain.empty() ? 0 : static_cast<unsigned char>(plain.back());
  EXPECT_TRUE(pad >= 1 && pad <= 8 && pad <= plain.size()) << pad;
  // A failed EXPECT_TRUE does not stop the function, so min keeps the subtraction from wrapping
  // when the padding byte exceeds the text.
  return plain.substr(0, plain.size() - std::min(pad, plain.size()));
}

TEST(XmlEncryptionInterop, OpensslRecoversEachSessionKeyAndTheContent) {
  const auto dir = MakeTempDir("interop");
  const std::string element = "<doc xmlns=\"urn:test\"><p>independently decrypted</p></doc>";
  const Outcome encrypted =
      EncryptFor(std::vector<std::string>(std::begin(kGostFamilies), std::end(kGostFamilies)), Serialised(element));
  ASSERT_TRUE(encrypted.ok) << std::hex << encrypted.error;
  const std::vector<std::string> values = Texts(encrypted.output, "CipherValue");
  ASSERT_EQ(values.size(), 4u);  // three EncryptedKeys, then the content
  const std::string content = FromBase64(values.back());
  // values[i] is paired with kGostFamilies[i], the order in which EncryptFor got the certificates.
  // The test therefore also fixes that the EncryptedKeys come out in the order of the recipients.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kGostFamilies[i]);
    WriteFile(dir / "kt.der", FromBase64(values[i]));
    std::string log;
    // An ASSERT, because key.bin is reused: after a failure the file of the previous family would
    // still be there and would be read as this one's key.
    ASSERT_EQ(Openssl("pkeyutl -decrypt -inkey " + Q(PkiFile(kGostFamilies[i], "recipient.key")) + " -in " +
                          Q(dir / "kt.der") + " -out " + Q(dir / "key.bin"),
                      &log),
              0)
        << log;
    const std::string key = ReadFile(dir / "key.bin");
    // GOST 28147-89 takes a 256-bit key, so the recovered file must be exactly 32 bytes.
    ASSERT_EQ(key.size(), 32u);
    // There is one content for three keys, so the recipients must all recover the same session
    // key. The comparison is with the bare element: the XML declaration and line feed that
    // Serialised added are not part of what was encrypted.
    EXPECT_EQ(OpensslDecryptContent(dir, key, content), element);
  }
}

// A document for one recipient made from the building blocks alone: a session key and IV of the test's own, the
// content encrypted and the key transported by openssl.
std::string Assembled(const std::filesystem::path& dir, const std::string& family, const std::string& element) {
  // These 32 characters are the raw key bytes, not hex digits; Hex turns them into the 64 digits
  // that openssl expects.
  const std::string key = "0123456789abcdef0123456789ABCDEF";
  // The IV contains no zero byte, which would end the string early when it is built from a
  // literal.
  const std::string iv = "\x11\x22\x33\x44\x55\x66\x77\x88";
  std::string padded = element;
  // The padding is 1 to 8 bytes, with a full extra block when the length is already a multiple of
  // 8, so the last byte is a count in either case. An element of 13 bytes gets 3: two fillers and
  // the byte 3, 16 in all.
  const size_t pad = 8 - padded.size() % 8;
  // The filler differs from the count on purpose of the format: a reader has to take the length
  // from the last byte and ignore the others.
  padded.append(pad - 1, '\x5A');
  padded.push_back(static_cast<char>(pad));
  WriteFile(dir / "plain.bin", padded);
  WriteFile(dir / "key.bin", key);
  std::string log;
  EXPECT_EQ(Openssl("enc -e -gost89-cbc -nopad -K " + Hex(key) + " -iv " + Hex(iv) + " -in " + Q(dir / "plain.bin") +
                        " -out " + Q(dir / "cipher.bin"),
                    &log),
            0)
      << log;
  // The key is transported to the public key inside the recipient's certificate, the same
  // certificate that is embedded in the document below.
  EXPECT_EQ(Openssl("x509 -in " + Q(PkiFile(family, "recipient.pem")) + " -pubkey -noout -out " + Q(dir / "pub.pem"),
                    &log),
            0)
      << log;
  EXPECT_EQ(Openssl("pkeyutl -encrypt -pubin -inkey " + Q(dir / "pub.pem") + " -in " + Q(dir / "key.bin") +
                        " -out " + Q(dir / "kt.der"),
                    &log),
            0)
      << log;
  const std::vector<BYTE> cert = ReadBytes(PkiFile(family, "recipient.cer"));
  // The family names use an underscore where the algorithm names use a hyphen. A family other than
  // the first two is treated as gost2012_512.
  const std::string transport = family == "gost2001" ? "gost2001"
                                : family == "gost2012_256" ? "gost2012-256"
                                                           : "gost2012-512";
  const std::string urn = "urn:ietf:params:xml:ns:qvxmlsec:algorithms:";
  // The content's CipherValue holds the IV followed by the cipher text, the same layout that
  // OpensslDecryptContent splits. The type Element says that the plain text is an element which
  // takes the place of EncryptedData.
  return Serialised(
      "<xenc:EncryptedData xmlns:xenc=\"http://www.w3.org/2001/04/xmlenc#\" "
      "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Type=\"http://www.w3.org/2001/04/xmlenc#Element\">"
      "<xenc:EncryptionMethod Algorithm=\"" + urn + "gost28147\"/><ds:KeyInfo><xenc:EncryptedKey>"
      "<xenc:EncryptionMethod Algorithm=\"" + urn + "transport-" + transport + "\"/>"
      "<ds:KeyInfo><ds:X509Data><ds:X509Certificate>" + Base64(std::string(cert.begin(), cert.end())) +
      "</ds:X509Certificate></ds:X509Data></ds:KeyInfo>"
      "<xenc:CipherData><xenc:CipherValue>" + Base64(ReadFile(dir / "kt.der")) + "</xenc:CipherValue></xenc:CipherData>"
      "</xenc:EncryptedKey></ds:KeyInfo><xenc:CipherData><xenc:CipherValue>" + Base64(iv + ReadFile(dir / "cipher.bin")) +
      "</xenc:CipherValue></xenc:CipherData></xenc:EncryptedData>");
}

TEST(XmlEncryptionInterop, DocumentAssembledFromBuildingBlocksDecrypts) {
  const auto dir = MakeTempDir("assembled");
  for (const char* family : kGostFamilies) {
    SCOPED_TRACE(family);
    const std::string element = "<doc><p>assembled for " + std::string(family) + "</p></doc>";
    const std::string document = Assembled(dir, family, element);
    // A new tree for each family leaves just this recipient's key in the store, so no key of an
    // earlier round can help. It must come before the import, which fills the current tree.
    UseFreshUserTree();
    ImportIntoMy(family, "recipient");
    const Outcome decrypted = Decrypt(document);
    ASSERT_TRUE(decrypted.ok) << std::hex << decrypted.error;
    EXPECT_EQ(decrypted.output, Serialised(element));
  }
  // Decrypted text that is not XML fails, and the trace quotes none of it.
  const std::string marker = "PLAINTEXT-91c2";
  const std::string broken = Assembled(dir, "gost2012_256", "<doc>" + marker + "</wrong>");
  TraceCapture trace;
  const Outcome decrypted = Decrypt(broken);
  EXPECT_FALSE(decrypted.ok);
  EXPECT_EQ(decrypted.error, 0x800705BAu);
  EXPECT_FALSE(decrypted.touched);
  EXPECT_TRUE(trace.Has("Error: decryption failed.\n"));
  for (const Captured& r : trace.records) EXPECT_EQ(r.message.find(marker), std::string::npos) << r.message;
}

TEST(XmlEncryptionInterop, Xmlsec1DocumentWithRsaRecipientIsRefused) {
  const auto dir = MakeTempDir("xmlsec1");
  WriteFile(dir / "data.xml", Serialised("<doc>rsa</doc>"));
  // The empty CipherValue and X509Certificate elements are slots that xmlsec1 fills in while
  // encrypting.
  WriteFile(dir / "template.xml",
            Serialised("<EncryptedData xmlns=\"http://www.w3.org/2001/04/xmlenc#\" "
                       "Type=\"http://www.w3.org/2001/04/xmlenc#Element\">"
                       "<EncryptionMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#aes256-cbc\"/>"
                       "<KeyInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><EncryptedKey "
                       "xmlns=\"http://www.w3.org/2001/04/xmlenc#\"><EncryptionMethod "
                       "Algorithm=\"http://www.w3.org/2001/04/xmlenc#rsa-oaep-mgf1p\"/>"
                       "<KeyInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><X509Data><X509Certificate/>"
                       "</X509Data></KeyInfo><CipherData><CipherValue/></CipherData></EncryptedKey></KeyInfo>"
                       "<CipherData><CipherValue/></CipherData></EncryptedData>"));
  std::string log;
  ASSERT_EQ(RunCommand("xmlsec1 --encrypt --pubkey-cert-pem " + Q(PkiFile("rsa", "recipient.pem")) +
                           " --session-key aes-256 --xml-data " + Q(dir / "data.xml") + " --output " +
                           Q(dir / "encrypted.xml") + " " + Q(dir / "template.xml") + " 2>&1",
                       &log),
            0)
      << log;
  UseFreshUserTree();
  // The recipient's key is imported, so that the refusal below is not explained by a key absent
  // from the store.
  ImportIntoMy("rsa", "recipient");
  const Outcome decrypted = Decrypt(ReadFile(dir / "encrypted.xml"));
  EXPECT_FALSE(decrypted.ok);
  EXPECT_EQ(decrypted.error, 0x800705BAu);
  // A refusal must leave the out-pointer at its sentinel, so that a caller has no blob to read or
  // free.
  EXPECT_FALSE(decrypted.touched);
}

}  // namespace
}  // namespace tessarin::test
