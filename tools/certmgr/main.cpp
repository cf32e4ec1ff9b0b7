// tessarin-certmgr: fills and inspects the emulated machine's certificate stores and key containers.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "wincrypt.h"

namespace {

// Carries out one store command per run. ParseArgs turns the arguments into Options, and main
// picks the handler: ImportPfx, AddObject, List or ShowOrDelete. The handlers open system stores
// through OpenStore and print results to standard output and messages to standard error. Platform
// failures travel through the thread's last error, which Fail reads, so a failing call's code must
// still be in place when Fail runs. Each handler returns the process exit status.
constexpr int kOk = 0, kFailed = 1, kUsage = 2;

const char kHelp[] =
    "Usage: tessarin-certmgr COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  import-pfx FILE [--store NAME] [--machine] [--exportable] (--password-file F | --password-stdin)\n"
    "                       import the certificates of a PFX file into a store (default My) and its private\n"
    "                       keys into new key containers of the user (or, with --machine, of the machine);\n"
    "                       the chain certificates of the file go into the same store\n"
    "  add-cert FILE --store NAME [--machine]   add a certificate (DER or PEM)\n"
    "  add-crl FILE --store NAME [--machine]    add a CRL (DER or PEM)\n"
    "  list --store NAME [--machine]            list the certificates and CRLs of a store\n"
    "  show THUMBPRINT [--store NAME] [--machine]\n"
    "                       show one certificate (searched in My, CA, Root and AddressBook without --store)\n"
    "  delete THUMBPRINT --store NAME [--machine]  delete a certificate or CRL by its SHA-1 thumbprint\n"
    "  --help               this text\n"
    "\n"
    "Options:\n"
    "  --machine            the machine's stores and key containers instead of the current user's\n"
    "  --password-file F    read the PFX password from the first line of F\n"
    "  --password-stdin     read the PFX password from the first line of standard input\n"
    "  --password P         the PFX password on the command line (for tests only: other users can see it)\n"
    "\n"
    "The stores live under $TESSARIN_USER_DIR (or $TESSARIN_MACHINE_DIR with --machine).\n"
    "Exit status: 0 on success, 1 when the operation fails, 2 for a usage error.\n";

// The first free-standing argument becomes command and the later ones args. The optional fields
// tell an option that was not given from one given an empty value, which the checks on store and
// the password sources rely on.
struct Options {
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> store, passwordFile, password;
  bool machine = false, passwordStdin = false, exportable = false, help = false;
};

int Usage(const std::string& message) {
  std::cerr << "tessarin-certmgr: " << message << "\nTry 'tessarin-certmgr --help'.\n";
  return kUsage;
}

// Codes in the table get a phrase plus the number, others just the number, such as "error
// 0x80070005" for a code that is not listed. The hex form takes 10 characters and a terminator, so
// 16 bytes are enough.
std::string ErrorText(DWORD e) {
  struct Known {
    DWORD code;
    const char* text;
  };
  static const Known kKnown[] = {
      {DWORD(CRYPT_E_NOT_FOUND), "not found"},
      {DWORD(CRYPT_E_EXISTS), "already in the store"},
      {DWORD(E_ACCESSDENIED), "access denied"},
      {ERROR_ACCESS_DENIED, "access denied"},
      {86, "wrong password"},
      {DWORD(CRYPT_E_BAD_ENCODE), "the file's content cannot be read"},
      {DWORD(CRYPT_E_ASN1_BADTAG), "not valid DER"},
      {DWORD(CRYPT_E_ASN1_EOD), "truncated DER"},
      {DWORD(CRYPT_E_ASN1_CORRUPT), "damaged DER"},
      {DWORD(CRYPT_E_FILE_ERROR), "a file of the store could not be written"},
      {ERROR_FILE_NOT_FOUND, "no such store"},
      {DWORD(NTE_BAD_KEY), "unsupported private key"},
      {DWORD(NTE_EXISTS), "the key container exists"},
      {DWORD(E_INVALIDARG), "invalid argument"},
  };
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", unsigned(e));
  for (const Known& k : kKnown)
    if (k.code == e) return std::string(k.text) + " (" + hex + ")";
  return std::string("error ") + hex;
}

// Call it straight after the failing platform call, or restore that call's code first. The code is
// fetched before the message is written, so stream output cannot replace it.
int Fail(const std::string& what) {
  const DWORD e = GetLastError();
  std::cerr << "tessarin-certmgr: " << what << ": " << ErrorText(e) << "\n";
  return kFailed;
}

// Opened in binary mode so that DER and PFX bytes arrive unchanged. The previous content of out is
// replaced.
bool ReadFile(const std::string& path, std::vector<BYTE>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// DER as is; PEM (any "-----BEGIN" armour) decoded.
std::vector<BYTE> Der(const std::vector<BYTE>& file) {
  const std::string text(file.begin(), file.end());
  if (text.find("-----BEGIN") == std::string::npos) return file;
  // This call just measures: a null buffer makes the platform report the decoded size in cb. The
  // second call decodes and sets cb to the bytes written.
  DWORD cb = 0;
  if (!CryptStringToBinaryA(text.c_str(), DWORD(text.size()), CRYPT_STRING_BASE64HEADER, nullptr, &cb, nullptr,
                            nullptr))
    return file;
  std::vector<BYTE> der(cb);
  if (!CryptStringToBinaryA(text.c_str(), DWORD(text.size()), CRYPT_STRING_BASE64HEADER, der.data(), &cb, nullptr,
                            nullptr))
    return file;
  der.resize(cb);
  return der;
}

// Command-line text is UTF-8, the platform's narrow code page: converted by its code-page functions. Ill-formed
// input gives no wide text; what is shown is converted with U+FFFD for anything ill-formed.
std::optional<std::u16string> Wide(const std::string& s) {
  // The conversion function rejects a length of zero, so empty text is answered here. It is a
  // valid result and differs from nullopt, which stands for ill-formed input.
  if (s.empty()) return std::u16string();
  // The first call checks the input and counts UTF-16 units, the second fills the buffer. The
  // bytes C3 A9, for example, give n = 1. The length is passed explicitly, so n counts no
  // terminator.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::u16string w(size_t(n), u'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const std::u16string& w) {
  // As in Wide, a zero length would count as an error for the platform call, so empty text returns
  // early.
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Writes two uppercase digits per byte, high half first: 0x3F gives "3F". ShowOrDelete compares
// CRL thumbprints as text, so both sides have to come from this function.
std::string Hex(const BYTE* p, DWORD n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (DWORD i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

// SHA-1 is 20 bytes, hence the buffer size. A certificate whose hash cannot be obtained is shown
// as "?" and the listing goes on.
std::string Thumbprint(PCCERT_CONTEXT c) {
  BYTE h[20];
  DWORD cb = sizeof h;
  return CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, h, &cb) ? Hex(h, cb) : "?";
}

// The hash is computed over the encoded CRL. ShowOrDelete matches against the same function, so a
// value printed by list can be given to show or delete.
std::string CrlThumbprint(PCCRL_CONTEXT c) {
  BYTE h[20];
  DWORD cb = sizeof h;
  return CryptHashCertificate(0, CALG_SHA1, 0, c->pbCrlEncoded, c->cbCrlEncoded, h, &cb) ? Hex(h, cb) : "?";
}

std::string NameText(const CERT_NAME_BLOB* blob) {
  auto* name = const_cast<PCERT_NAME_BLOB>(blob);
  const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
  // The length returned includes the terminator, which the final resize removes: for "CN=A" n is 5
  // and the string ends up with 4 characters.
  const DWORD n = CertNameToStrA(X509_ASN_ENCODING, name, type, nullptr, 0);
  std::string s(n, '\0');
  CertNameToStrA(X509_ASN_ENCODING, name, type, s.data(), n);
  s.resize(n ? n - 1 : 0);
  return s;
}

// A time that cannot be converted is shown as "?". FILETIME counts in UTC and no zone shift is
// applied, which is why the text says UTC.
std::string TimeText(const FILETIME& ft) {
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&ft, &st)) return "?";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u UTC", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond);
  return buf;
}

// An empty result means that no key information is attached to the certificate. List and Show use
// that as their test for a private key, so a found key must give non-empty text.
std::string KeyText(PCCERT_CONTEXT c) {
  DWORD cb = 0;
  if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb)) return "";
  std::vector<BYTE> buf(cb);
  if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &cb)) return "";
  // The strings the structure points to lie in the same buffer, so buf has to live until the text
  // is built.
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buf.data());
  std::string s = "container \"" + (info->pwszContainerName ? Narrow(info->pwszContainerName) : "") + "\"";
  if (info->pwszProvName) s += ", provider \"" + Narrow(info->pwszProvName) + "\"";
  s += ", type " + std::to_string(info->dwProvType) + ((info->dwFlags & CRYPT_MACHINE_KEYSET) ? ", machine" : "");
  return s;
}

HCERTSTORE OpenStore(const Options& o, const std::string& name, bool write) {
  const std::optional<std::u16string> wide = Wide(name);
  if (!wide) {
    // No platform call sets an error for ill-formed text, so one is set here for the caller's Fail
    // to report.
    SetLastError(DWORD(E_INVALIDARG));
    return nullptr;
  }
  DWORD flags = (o.machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER);
  // Listing and showing open the store read-only; adding, importing and deleting pass write =
  // true.
  if (!write) flags |= CERT_STORE_READONLY_FLAG;
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flags, wide->c_str());
}

int ImportPfx(const Options& o) {
  if (o.args.size() != 1) return Usage("import-pfx takes one FILE");
  // Adding the three flags catches both no source and several: a file together with
  // --password-stdin gives 2 and is refused.
  const int sources = int(o.passwordFile.has_value()) + int(o.password.has_value()) + int(o.passwordStdin);
  if (sources != 1) return Usage("import-pfx needs exactly one of --password-file, --password-stdin, --password");
  std::string password;
  if (o.password) {
    password = *o.password;
  } else if (o.passwordStdin) {
    std::getline(std::cin, password);
  } else {
    std::ifstream in(*o.passwordFile);
    if (!in) {
      std::cerr << "tessarin-certmgr: cannot read the password file '" << *o.passwordFile << "'\n";
      return kFailed;
    }
    std::getline(in, password);
  }
  // getline strips just the '\n', so a password file with CRLF line ends leaves a '\r' that would
  // make the password wrong.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  std::vector<BYTE> file;
  if (!ReadFile(o.args[0], file)) {
    std::cerr << "tessarin-certmgr: cannot read '" << o.args[0] << "'\n";
    return kFailed;
  }
  CRYPT_DATA_BLOB blob{DWORD(file.size()), file.data()};
  // Checking the format first separates a file of the wrong kind from a wrong password or an
  // import failure.
  if (!PFXIsPFXBlob(&blob)) {
    SetLastError(DWORD(CRYPT_E_BAD_ENCODE));
    return Fail("'" + o.args[0] + "' is not a PFX file");
  }
  const std::optional<std::u16string> widePassword = Wide(password);
  if (!widePassword) {
    std::cerr << "tessarin-certmgr: the password is not valid UTF-8\n";
    return kFailed;
  }
  // The machine flag applies to the key containers here and, through OpenStore, to the target
  // store, so certificates and keys land on the same side.
  DWORD flags = (o.machine ? CRYPT_MACHINE_KEYSET : CRYPT_USER_KEYSET) | (o.exportable ? CRYPT_EXPORTABLE : 0);
  // The result is a temporary in-memory store holding the certificates of the file. They reach the
  // chosen system store through the loop below.
  HCERTSTORE pfx = PFXImportCertStore(&blob, widePassword->c_str(), flags);
  if (!pfx) return Fail("cannot import '" + o.args[0] + "'");
  const std::string storeName = o.store.value_or("My");
  HCERTSTORE store = OpenStore(o, storeName, true);
  if (!store) {
    CertCloseStore(pfx, 0);
    return Fail("cannot open the store " + storeName);
  }
  int result = kOk;
  // Passing c back to the enumeration releases it and returns the next certificate, so a normal
  // pass needs no release. Certificates added before a failure stay in the store.
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(pfx, c)) != nullptr;) {
    if (!CertAddCertificateContextToStore(store, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      result = Fail("cannot add " + Thumbprint(c) + " to " + storeName);
      // Leaving the loop early means the enumeration will not release this context, so it has to
      // be freed here.
      CertFreeCertificateContext(c);
      break;
    }
    std::cout << Thumbprint(c) << "  " << NameText(&c->pCertInfo->Subject);
    const std::string key = KeyText(c);
    if (!key.empty()) std::cout << "  [key: " << key << "]";
    std::cout << "\n";
  }
  CertCloseStore(store, 0);
  CertCloseStore(pfx, 0);
  return result;
}

// Handles both object kinds; crl chooses the calls. Der runs first, so a PEM file and its DER form
// lead to the same stored object.
int AddObject(const Options& o, bool crl) {
  if (o.args.size() != 1 || !o.store) return Usage(std::string(crl ? "add-crl" : "add-cert") + " takes FILE --store NAME");
  std::vector<BYTE> file;
  if (!ReadFile(o.args[0], file)) {
    std::cerr << "tessarin-certmgr: cannot read '" << o.args[0] << "'\n";
    return kFailed;
  }
  const std::vector<BYTE> der = Der(file);
  HCERTSTORE store = OpenStore(o, *o.store, true);
  if (!store) return Fail("cannot open the store " + *o.store);
  BOOL ok;
  std::string id;
  if (crl) {
    PCCRL_CONTEXT added = nullptr;
    // A matching CRL already in the store is replaced, as a newer list is meant to take over from
    // the old one.
    ok = CertAddEncodedCRLToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), DWORD(der.size()),
                                  CERT_STORE_ADD_REPLACE_EXISTING, &added);
    if (ok) id = CrlThumbprint(added) + "  CRL of " + NameText(&added->pCrlInfo->Issuer);
    CertFreeCRLContext(added);
  } else {
    PCCERT_CONTEXT added = nullptr;
    // A certificate already in the store counts as success: added then refers to the existing
    // entry and its thumbprint is printed as usual.
    ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                          DWORD(der.size()), CERT_STORE_ADD_USE_EXISTING, &added);
    if (ok) id = Thumbprint(added) + "  " + NameText(&added->pCertInfo->Subject);
    CertFreeCertificateContext(added);
  }
  // Closing the store can change the last error, so the add's code is saved around it for the Fail
  // below.
  const DWORD error = GetLastError();
  CertCloseStore(store, 0);
  SetLastError(error);
  if (!ok) return Fail("cannot add '" + o.args[0] + "' to " + *o.store);
  std::cout << id << "\n";
  return kOk;
}

int List(const Options& o) {
  if (!o.args.empty() || !o.store) return Usage("list takes --store NAME");
  HCERTSTORE store = OpenStore(o, *o.store, false);
  if (!store) return Fail("cannot open the store " + *o.store);
  // The enumeration releases the context passed in and ends with null, so nothing is left to free
  // after the loop.
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;) {
    std::cout << Thumbprint(c) << "  " << NameText(&c->pCertInfo->Subject);
    if (!KeyText(c).empty()) std::cout << "  [private key]";
    std::cout << "\n";
  }
  for (PCCRL_CONTEXT c = nullptr; (c = CertEnumCRLsInStore(store, c)) != nullptr;)
    std::cout << CrlThumbprint(c) << "  CRL of " << NameText(&c->pCrlInfo->Issuer) << "\n";
  CertCloseStore(store, 0);
  return kOk;
}

// Accepts the forms in which thumbprints are often copied, such as "AB CD" or "AB:CD", by dropping
// blanks and colons. 40 digits must remain for the 20 bytes. On failure out may be partly filled,
// so use it only after true.
bool ParseThumbprint(const std::string& text, std::vector<BYTE>& out) {
  std::string hex;
  for (char ch : text)
    if (ch != ' ' && ch != ':') hex.push_back(ch);
  if (hex.size() != 40) return false;
  out.clear();
  for (size_t i = 0; i < 40; i += 2) {
    char* end = nullptr;
    const std::string pair = hex.substr(i, 2);
    const long v = std::strtol(pair.c_str(), &end, 16);
    // strtol stops at the first character it cannot use: for "4G" end points at 'G' and the text
    // is refused, while "3F" gives 63.
    if (*end) return false;
    out.push_back(BYTE(v));
  }
  return true;
}

void Show(PCCERT_CONTEXT c, const std::string& storeName) {
  const CERT_INFO* i = c->pCertInfo;
  std::vector<BYTE> serial(i->SerialNumber.pbData, i->SerialNumber.pbData + i->SerialNumber.cbData);
  std::string serialText;
  // CryptoAPI keeps the serial number with its lowest byte first, so it is printed backwards: the
  // bytes 01 A0 read "A001".
  for (auto it = serial.rbegin(); it != serial.rend(); ++it) serialText += Hex(&*it, 1);
  std::cout << "Store:       " << storeName << "\n"
            << "Thumbprint:  " << Thumbprint(c) << "\n"
            << "Subject:     " << NameText(&i->Subject) << "\n"
            << "Issuer:      " << NameText(&i->Issuer) << "\n"
            << "Serial:      " << serialText << "\n"
            << "Not before:  " << TimeText(i->NotBefore) << "\n"
            << "Not after:   " << TimeText(i->NotAfter) << "\n"
            << "Public key:  " << i->SubjectPublicKeyInfo.Algorithm.pszObjId << " ("
            << CertGetPublicKeyLength(X509_ASN_ENCODING, const_cast<PCERT_PUBLIC_KEY_INFO>(&i->SubjectPublicKeyInfo))
            << " bits)\n"
            << "Signature:   " << i->SignatureAlgorithm.pszObjId << "\n";
  const std::string key = KeyText(c);
  std::cout << "Private key: " << (key.empty() ? "none" : key) << "\n";
}

// Searches one store, or the default four for show, and stops at the first match. Deleting demands
// a named store, so it cannot hit a copy found elsewhere.
int ShowOrDelete(const Options& o, bool remove) {
  std::vector<BYTE> hash;
  if (o.args.size() != 1 || !ParseThumbprint(o.args[0], hash))
    return Usage(std::string(remove ? "delete" : "show") + " takes a 40-digit hex THUMBPRINT");
  if (remove && !o.store) return Usage("delete needs --store NAME");
  std::vector<std::string> stores = o.store ? std::vector<std::string>{*o.store}
                                            : std::vector<std::string>{"My", "CA", "Root", "AddressBook"};
  CRYPT_HASH_BLOB want{DWORD(hash.size()), hash.data()};
  for (const std::string& name : stores) {
    HCERTSTORE store = OpenStore(o, name, remove);
    if (!store) {
      // A store the user named must open, while a default store that does not is passed over.
      if (o.store) return Fail("cannot open the store " + name);
      continue;
    }
    PCCERT_CONTEXT c = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &want, nullptr);
    PCCRL_CONTEXT crl = nullptr;
    // CRLs are searched only when no certificate matched, by comparing hex thumbprints computed
    // from their encoded bytes.
    if (!c)
      for (PCCRL_CONTEXT x = nullptr; !crl && (x = CertEnumCRLsInStore(store, x)) != nullptr;)
        if (CrlThumbprint(x) == Hex(hash.data(), DWORD(hash.size()))) crl = CertDuplicateCRLContext(x);
    // -1 means nothing found in this store. The exit codes are 0 or above, so the check at the end
    // of the loop body either returns a result or moves on.
    int result = -1;
    if (c && remove) {
      // The delete call releases the context even when it fails, so it must not be freed again
      // here. The CRL branch follows the same rule.
      result = CertDeleteCertificateFromStore(c) ? kOk : Fail("cannot delete from " + name);
    } else if (crl && remove) {
      result = CertDeleteCRLFromStore(crl) ? kOk : Fail("cannot delete from " + name);
    } else if (c) {
      Show(c, name);
      CertFreeCertificateContext(c);
      result = kOk;
    } else if (crl) {
      std::cout << "Store:       " << name << "\nCRL of:      " << NameText(&crl->pCrlInfo->Issuer)
                << "\nThis update: " << TimeText(crl->pCrlInfo->ThisUpdate)
                << "\nEntries:     " << crl->pCrlInfo->cCRLEntry << "\n";
      CertFreeCRLContext(crl);
      result = kOk;
    }
    CertCloseStore(store, 0);
    if (result >= 0) return result;
  }
  std::cerr << "tessarin-certmgr: " << o.args[0] << " is not in "
            << (o.store ? "the store " + *o.store : std::string("any of My, CA, Root, AddressBook")) << "\n";
  return kFailed;
}

std::optional<Options> ParseArgs(int argc, char** argv, std::string& error) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the value whatever it looks like, even with a leading dash, and
    // moves i so that the loop does not read it again. When an option is repeated, the last value
    // wins.
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      into = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--machine") {
      o.machine = true;
    } else if (a == "--exportable") {
      o.exportable = true;
    } else if (a == "--password-stdin") {
      o.passwordStdin = true;
    } else if (a == "--store") {
      if (!value(o.store)) return std::nullopt;
    } else if (a == "--password-file") {
      if (!value(o.passwordFile)) return std::nullopt;
    } else if (a == "--password") {
      if (!value(o.password)) return std::nullopt;
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option " + a;
      return std::nullopt;
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      o.args.push_back(a);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const std::optional<Options> o = ParseArgs(argc, argv, error);
  if (!o) return Usage(error);
  // Help is answered before the command is looked at, so --help works with an incomplete command,
  // but not after an argument error.
  if (o->help) {
    std::cout << kHelp;
    return kOk;
  }
  if (o->command == "import-pfx") return ImportPfx(*o);
  if (o->command == "add-cert") return AddObject(*o, false);
  if (o->command == "add-crl") return AddObject(*o, true);
  if (o->command == "list") return List(*o);
  if (o->command == "show") return ShowOrDelete(*o, false);
  if (o->command == "delete") return ShowOrDelete(*o, true);
  return Usage(o->command.empty() ? "no command given" : "unknown command " + o->command);
}
