// Provider contexts and key containers: names and types, enumerations, container life cycle and files, handle
// validation, and one provider shared by eight threads.
#include <openssl/objects.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/csp/csp_internal.h"
#include "tests/common/test_env.h"
#include "tests/platform_csp/csp_test_util.h"

using namespace tessarin::test::provider_kit;

namespace {

// Lists the provider's algorithms through the cursor that the provider keeps for PP_ENUMALGS_EX:
// CRYPT_FIRST rewinds it on the first pass, and flags of 0 move it on by one entry. Leaving
// CRYPT_FIRST set would return the first entry for ever.
std::vector<ALG_ID> EnumAlgs(HCRYPTPROV prov) {
  std::vector<ALG_ID> algs;
  PROV_ENUMALGS_EX e;
  DWORD flags = CRYPT_FIRST;
  for (;;) {
    // The call reads the buffer size from len and writes the entry's size back, so it is set
    // afresh on each pass.
    DWORD len = sizeof e;
    if (!CryptGetProvParam(prov, PP_ENUMALGS_EX, reinterpret_cast<BYTE*>(&e), &len, flags)) break;
    algs.push_back(e.aiAlgid);
    flags = 0;
  }
  // The loop stops on whatever failure comes first. This check tells the proper end of the list
  // from an error that would cut it short and make an absent algorithm look like a correct result.
  EXPECT_EQ(LastError(), ERROR_NO_MORE_ITEMS);
  return algs;
}

bool Has(const std::vector<ALG_ID>& algs, ALG_ID id) { return std::find(algs.begin(), algs.end(), id) != algs.end(); }

// Lists the .key files of one family under keys/. Because the iterator is built with an
// error_code, a directory that does not exist yet gives an empty list and not an exception, which
// lets a test take a snapshot before the first container is made.
std::vector<std::filesystem::path> ContainerFiles(const std::filesystem::path& tree, const char* family) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(tree / "keys" / family, ec))
    if (e.path().extension() == ".key") files.push_back(e.path());
  return files;
}

// Each row is opened without a container, its algorithms are compared with two lists, and the type
// is read back. The second table covers acquisitions that have to fail.
TEST(Provider, NamesTypesAndAlgorithms) {
  struct Case {
    std::u16string name;
    DWORD type;
    std::vector<ALG_ID> offered, absent;
  };
  // An empty absent list means that only presence is checked for that row. The rows with an empty
  // name leave the choice of provider to the type alone, as all three GOST types do here.
  const Case cases[] = {
      {MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, {CALG_AES_128, CALG_AES_256, CALG_3DES, CALG_RC2, CALG_SHA_512}, {CALG_GR3411}},
      {MS_ENH_RSA_AES_PROV_XP_W, PROV_RSA_AES, {CALG_AES_192, CALG_RSA_KEYX}, {}},
      {MS_STRONG_PROV_W, PROV_RSA_FULL, {CALG_3DES, CALG_RC2}, {CALG_AES_128}},
      {MS_ENHANCED_PROV_W, PROV_RSA_FULL, {CALG_3DES}, {CALG_AES_128}},
      {MS_DEF_PROV_W, PROV_RSA_FULL, {CALG_RC2, CALG_MD5}, {CALG_3DES}},
      {MS_DEF_DSS_PROV_W, PROV_DSS, {CALG_DSS_SIGN, CALG_SHA1}, {CALG_RSA_KEYX}},
      {u"", PROV_GOST_2001_DH, {CALG_GR3411, CALG_GR3411_2012_256, CALG_G28147}, {CALG_SHA1}},
      {u"", PROV_GOST_2012_256, {CALG_GR3411_2012_512, CALG_G28147}, {}},
      {u"", PROV_GOST_2012_512, {CALG_GR3411_2012_512}, {}},
  };
  for (const Case& c : cases) {
    Prov prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, c.name.c_str(), c.type, CRYPT_VERIFYCONTEXT)) << c.type;
    std::vector<ALG_ID> algs = EnumAlgs(prov.h);
    for (ALG_ID a : c.offered) EXPECT_TRUE(Has(algs, a)) << c.type << " " << std::hex << a;
    for (ALG_ID a : c.absent) EXPECT_FALSE(Has(algs, a)) << c.type << " " << std::hex << a;
    DWORD type = 0, len = sizeof type;
    ASSERT_TRUE(CryptGetProvParam(prov.h, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &len, 0));
    EXPECT_EQ(type, c.type);
    // PP_NAME gives a narrow string even for a context acquired through the W function. It is
    // compared only where the row gave no name, to show which provider the type selected.
    char name[128];
    len = sizeof name;
    ASSERT_TRUE(CryptGetProvParam(prov.h, PP_NAME, reinterpret_cast<BYTE*>(name), &len, 0));
    if (c.name.empty()) {
      EXPECT_STREQ(name, TESSARIN_GOST_PROV_A);
    }
  }
  // The three failures are told apart by their codes: a name nobody has, a known name combined
  // with another provider's type, and a type without a default provider when no name is given.
  const struct {
    const char16_t* name;
    DWORD type;
    HRESULT error;
  } refused[] = {
      {u"No Such Provider", PROV_RSA_FULL, NTE_KEYSET_NOT_DEF},
      {MS_ENH_RSA_AES_PROV_W, PROV_RSA_FULL, NTE_PROV_TYPE_NO_MATCH},
      {nullptr, 77, NTE_PROV_TYPE_NOT_DEF},
  };
  for (const auto& r : refused) {
    // The handle starts at 1, so the zero expected below can only come from the failed call
    // clearing it.
    HCRYPTPROV h = 1;
    EXPECT_FALSE(CryptAcquireContextW(&h, nullptr, r.name, r.type, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(LastError(), Code(r.error));
    EXPECT_EQ(h, 0u);
  }
}

// Walks both enumerations by index until they report their end, and acquires a context from every
// entry, so nothing may be listed that cannot be opened.
TEST(Provider, EnumerationsEndWithNoMoreItems) {
  std::vector<DWORD> types;
  for (DWORD i = 0;; ++i) {
    // A null buffer asks for the size in bytes only, which then sizes the string.
    DWORD type = 0, len = 0;
    if (!CryptEnumProviderTypesA(i, nullptr, 0, &type, nullptr, &len)) {
      EXPECT_EQ(LastError(), ERROR_NO_MORE_ITEMS);
      break;
    }
    std::string name(len, '\0');
    // One byte is too short for the name: the call must fail and put the full size into small. A
    // separate variable keeps len intact for the real call that follows.
    DWORD small = 1;
    EXPECT_FALSE(CryptEnumProviderTypesA(i, nullptr, 0, &type, name.data(), &small));
    EXPECT_EQ(LastError(), ERROR_MORE_DATA);
    EXPECT_EQ(small, len);
    ASSERT_TRUE(CryptEnumProviderTypesA(i, nullptr, 0, &type, name.data(), &len));
    types.push_back(type);
    Prov prov;
    EXPECT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr, type, CRYPT_VERIFYCONTEXT)) << type;
  }
  // The comparison covers order as well as content: the types must come in ascending order,
  // without repeats.
  EXPECT_EQ(types, (std::vector<DWORD>{1, 3, 24, 75, 80, 81}));
  int named = 0;
  for (DWORD i = 0;; ++i) {
    DWORD type = 0, len = 0;
    if (!CryptEnumProvidersW(i, nullptr, 0, &type, nullptr, &len)) break;
    // The length is in bytes while the string counts UTF-16 units, hence the division: 20 bytes
    // are 10 units.
    std::u16string name(len / 2, u'\0');
    ASSERT_TRUE(CryptEnumProvidersW(i, nullptr, 0, &type, name.data(), &len));
    Prov prov;
    EXPECT_TRUE(CryptAcquireContextW(&prov.h, nullptr, name.c_str(), type, CRYPT_VERIFYCONTEXT));
    ++named;
  }
  // This reads the error of the call that ended the loop. The break comes before a name or context
  // is created in that pass, so no later API call has replaced the value.
  EXPECT_EQ(LastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(named, 7);
}

TEST(Container, LifeCycleAndFiles) {
  // Any characters are allowed in a name; none of them reaches the file system.
  const std::u16string name = u"../../escape\\attempt \u043a\u043b\u044e\u0447";
  // The same name in UTF-8, where each of the four Cyrillic letters takes two bytes. It is what
  // PP_CONTAINER must return and what the A function is given further down.
  const std::string utf8 = "../../escape\\attempt \xd0\xba\xd0\xbb\xd1\x8e\xd1\x87";
  // Other tests may have left containers in this directory, so the new file is found below by
  // comparing against this snapshot.
  const auto before = ContainerFiles(tessarin::test::UserDir(), "gost");
  HCRYPTPROV h = 0;
  // Without CRYPT_NEWKEYSET a container is only opened, not made, so a name not yet used fails.
  EXPECT_FALSE(CryptAcquireContextW(&h, name.c_str(), nullptr, PROV_GOST_2012_256, 0));
  EXPECT_EQ(LastError(), Code(NTE_BAD_KEYSET));
  {
    Prov created;
    ASSERT_TRUE(CryptAcquireContextW(&created.h, name.c_str(), nullptr, PROV_GOST_2012_256, CRYPT_NEWKEYSET));
    EXPECT_FALSE(CryptAcquireContextW(&h, name.c_str(), nullptr, PROV_GOST_2012_256, CRYPT_NEWKEYSET));
    EXPECT_EQ(LastError(), Code(NTE_EXISTS));
    KeyH none;
    // A new container starts without key pairs. CryptGenKey with AT_KEYEXCHANGE then makes one
    // that is stored, which is why it can be fetched after the container is reopened.
    EXPECT_FALSE(CryptGetUserKey(created.h, AT_KEYEXCHANGE, &none.h));
    EXPECT_EQ(LastError(), Code(NTE_NO_KEY));
    KeyH generated;
    ASSERT_TRUE(CryptGenKey(created.h, AT_KEYEXCHANGE, 0, &generated.h));
    char stored[256];
    DWORD len = sizeof stored;
    ASSERT_TRUE(CryptGetProvParam(created.h, PP_CONTAINER, reinterpret_cast<BYTE*>(stored), &len, 0));
    EXPECT_EQ(std::string(stored), utf8);
  }
  std::vector<std::filesystem::path> files;
  for (const auto& f : ContainerFiles(tessarin::test::UserDir(), "gost"))
    if (std::find(before.begin(), before.end(), f) == before.end()) files.push_back(f);
  // One container with one key pair must add exactly one file. The parent check after it shows
  // that the "../" parts of the name did not move that file out of the family's directory.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].parent_path(), tessarin::test::UserDir() / "keys" / "gost");
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: read and write for
  // the owner, nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Reopened under another GOST type, the key pair is the one generated (2012-256 by the type it was made in).
  Prov reopened;
  ASSERT_TRUE(CryptAcquireContextA(&reopened.h, utf8.c_str(), TESSARIN_GOST_PROV_A,
                                   PROV_GOST_2012_512, 0));
  KeyH key;
  ASSERT_TRUE(CryptGetUserKey(reopened.h, AT_KEYEXCHANGE, &key.h));
  // The EVP_PKEY belongs to the caller, who frees it apart from the key handle.
  EVP_PKEY* pkey = tessarin::csp::KeyToEvpPkey(key.h);
  ASSERT_NE(pkey, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(pkey), NID_id_GostR3410_2012_256);
  EVP_PKEY_free(pkey);

  // Damaged files are reported, never half-read.
  std::string image = tessarin::test::ReadFile(files[0]);
  // The cuts leave 3 bytes, half of the file, and all but the last byte, so the loss of even one
  // byte has to be noticed.
  for (size_t cut : {size_t{3}, image.size() / 2, image.size() - 1}) {
    tessarin::test::WriteFile(files[0], image.substr(0, cut));
    EXPECT_FALSE(CryptAcquireContextW(&h, name.c_str(), nullptr, PROV_GOST_2012_256, 0));
    EXPECT_EQ(LastError(), Code(NTE_KEYSET_ENTRY_BAD)) << cut;
  }
  std::string flipped = image;
  // Changes the fifth byte from the end while the length stays the same, so a check of the size
  // alone would not notice it. Only the failure is required here, not a particular code.
  flipped[flipped.size() - 5] ^= 0x55;
  tessarin::test::WriteFile(files[0], flipped);
  EXPECT_FALSE(CryptAcquireContextW(&h, name.c_str(), nullptr, PROV_GOST_2012_256, 0));
  // Putting the original bytes back makes the container open again, which shows that the refusals
  // came from the content and that the failed attempts left nothing behind that blocks it.
  tessarin::test::WriteFile(files[0], image);
  ASSERT_TRUE(CryptAcquireContextW(&h, name.c_str(), nullptr, PROV_GOST_2012_256, 0));
  ASSERT_TRUE(CryptReleaseContext(h, 0));

  // Deleting succeeds without giving out a context, so there is nothing to release. h still held
  // the value released just before, so the zero checked next is written by this call.
  ASSERT_TRUE(CryptAcquireContextW(&h, name.c_str(), nullptr, PROV_GOST_2012_256, CRYPT_DELETEKEYSET));
  EXPECT_EQ(h, 0u);
  EXPECT_FALSE(std::filesystem::exists(files[0]));
  // The open context still holds its key handle.
  DWORD bits = 0, len = sizeof bits;
  EXPECT_TRUE(CryptGetKeyParam(key.h, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &len, 0));
}

// The signature key of a container as a fresh acquisition on this thread sees it; nullptr when it cannot be
// acquired or has none.
EVP_PKEY* AcquiredSignatureKey(const char16_t* name) {
  // The key handle is declared after its context and is therefore destroyed before it, on every
  // return path.
  Prov prov;
  KeyH key;
  if (!CryptAcquireContextW(&prov.h, name, nullptr, PROV_GOST_2012_256, 0) ||
      !CryptGetUserKey(prov.h, AT_SIGNATURE, &key.h))
    return nullptr;
  // The returned key outlives both handles of this function. The caller must free it.
  return tessarin::csp::KeyToEvpPkey(key.h);
}

// A null on either side counts as different. EVP_PKEY_eq can also return negative values, for
// instance for keys of different types, so only 1 is taken as equal.
bool SameKey(EVP_PKEY* a, EVP_PKEY* b) { return a && b && EVP_PKEY_eq(a, b) == 1; }

// A container acquired again and again is kept per thread; a change that another process makes to its file (a new
// file renamed over it, or its removal) is seen by the next acquisition on every thread and by an open context's
// next signature: a key deleted or replaced never signs.
TEST(Container, KeptContainersFollowTheirFileChangedFromOutside) {
  // Both keys have the same type and parameters, so only their values show which version of the
  // file was read.
  EVP_PKEY* first = MakeKey(NID_id_GostR3410_2012_256, "A");
  EVP_PKEY* second = MakeKey(NID_id_GostR3410_2012_256, "A");
  const char16_t* name = u"kept-then-changed";
  ASSERT_TRUE(tessarin::csp::CreateKeyContainer(name, u"", PROV_GOST_2012_256, AT_SIGNATURE, first, 0, nullptr));
  const auto files = ContainerFiles(tessarin::test::UserDir(), "gost");
  std::filesystem::path file;
  // The file is recognised by its content, which includes the container's name in readable form.
  // No rule about how files are named is assumed.
  for (const auto& f : files)
    if (tessarin::test::ReadFile(f).find("kept-then-changed") != std::string::npos) file = f;
  ASSERT_FALSE(file.empty());
  const std::string firstImage = tessarin::test::ReadFile(file);
  // Without kContainerReplace the occupied signature slot would refuse the second key. Afterwards
  // both images are in memory and the file on disk holds the second one, which is where the steps
  // begin.
  ASSERT_TRUE(tessarin::csp::CreateKeyContainer(name, u"", PROV_GOST_2012_256, AT_SIGNATURE, second,
                                                tessarin::csp::kContainerReplace, nullptr));
  const std::string secondImage = tessarin::test::ReadFile(file);
  // What another process does: a whole new file renamed over the container's, or the file removed.
  auto replaceFromOutside = [&](const std::string& image) {
    // Writing beside the container and renaming over it means that the container's path never
    // shows a half-written file. The other suffix also keeps ContainerFiles from listing the
    // intermediate one.
    tessarin::test::WriteFile(file.string() + ".outside", image);
    std::filesystem::rename(file.string() + ".outside", file);
  };

  // An open context, and a worker thread that keeps the container from its own acquisitions.
  Prov open;
  ASSERT_TRUE(CryptAcquireContextW(&open.h, name, nullptr, PROV_GOST_2012_256, 0));
  auto onWorker = [&] {
    EVP_PKEY* key = nullptr;
    // Each call runs the acquisition on a new thread and joins it before returning, so key is
    // written before it is read and needs no lock.
    std::thread([&] { key = AcquiredSignatureKey(name); }).join();
    return key;
  };
  // Reports only whether hashing and signing through the long-open context succeed. The signature
  // bytes are not examined.
  auto signsWithOpenContext = [&] {
    HashH hash;
    BYTE data[] = "message", sig[64];
    DWORD len = sizeof sig;
    return CryptCreateHash(open.h, CALG_GR3411_2012_256, 0, 0, &hash.h) &&
           CryptHashData(hash.h, data, sizeof data, 0) && CryptSignHashW(hash.h, AT_SIGNATURE, nullptr, 0, sig, &len);
  };
  struct Step {
    const char* what;
    const std::string* image;  // nullptr: the file is removed
    EVP_PKEY* expected;
  };
  // The order matters. "kept" runs on the unchanged file, the next two swap the key in both
  // directions, and "back" follows "removed" to show that a container found missing once is picked
  // up again when its file returns.
  const Step steps[] = {
      {"kept", &secondImage, second},
      {"replaced by the first key", &firstImage, first},
      {"replaced by the second key", &secondImage, second},
      {"removed", nullptr, nullptr},
      {"back", &firstImage, first},
  };
  for (const Step& step : steps) {
    if (!step.image)
      std::filesystem::remove(file);
    else if (!std::filesystem::exists(file) || tessarin::test::ReadFile(file) != *step.image)
      replaceFromOutside(*step.image);
    // Two acquisitions on this thread and one on another, in that order. The second one meets
    // whatever the first has left kept.
    for (EVP_PKEY* seen : {AcquiredSignatureKey(name), AcquiredSignatureKey(name), onWorker()}) {
      EXPECT_EQ(seen != nullptr, step.expected != nullptr) << step.what;
      if (seen && step.expected) EXPECT_TRUE(SameKey(seen, step.expected)) << step.what;
      // In the "removed" step seen is null, which EVP_PKEY_free accepts.
      EVP_PKEY_free(seen);
    }
    // The context opened before the loop must follow the file too: it fails while the file is gone
    // and signs again in the last step without being reacquired.
    EXPECT_EQ(signsWithOpenContext(), step.expected != nullptr) << step.what;
    if (!step.expected) EXPECT_EQ(LastError(), Code(NTE_BAD_KEYSET)) << step.what;
  }
  Prov removed;
  // Deletion through the API itself must also reach the copy this thread has kept since the last
  // step.
  ASSERT_TRUE(CryptAcquireContextW(&removed.h, name, nullptr, PROV_GOST_2012_256, CRYPT_DELETEKEYSET));
  EXPECT_EQ(AcquiredSignatureKey(name), nullptr);
  EVP_PKEY_free(first);
  EVP_PKEY_free(second);
}

TEST(Container, IllFormedNamesAreRefused) {
  // Names that are not valid UTF-16 have no file of their own: they are refused rather than all sharing one file
  // that no later open can read.
  EVP_PKEY* key = MakeKey(NID_id_GostR3410_2012_256, "A");
  // A lone high surrogate, a low surrogate without its partner inside ordinary text, and the last
  // value of the high range.
  for (const char16_t* name : {u"\xD800", u"lone \xDC00 low", u"\xDBFF"}) {
    // Creating, opening and deleting must all give the same refusal, so the name has to be judged
    // before the flags lead to different outcomes.
    for (DWORD flags : {DWORD{CRYPT_NEWKEYSET}, DWORD{0}, DWORD{CRYPT_DELETEKEYSET}}) {
      HCRYPTPROV h = 1;
      EXPECT_FALSE(CryptAcquireContextW(&h, name, nullptr, PROV_GOST_2012_256, flags)) << flags;
      EXPECT_EQ(LastError(), Code(NTE_BAD_KEYSET_PARAM)) << flags;
      EXPECT_EQ(h, 0u);
    }
    // The key and the type are valid together, which leaves the name as the reason for the
    // refusal.
    EXPECT_FALSE(tessarin::csp::CreateKeyContainer(name, u"", PROV_GOST_2012_256, AT_KEYEXCHANGE, key, 0, nullptr));
    EXPECT_EQ(LastError(), Code(NTE_BAD_KEYSET_PARAM));
  }
  EVP_PKEY_free(key);
}

TEST(Container, CreateKeyContainerKeepsTheOtherKeySpecAndMachineKeyset) {
  EVP_PKEY* exchange = MakeKey(NID_id_GostR3410_2012_512, "A");
  EVP_PKEY* signature = MakeKey(NID_id_GostR3410_2012_512, "B");
  std::u16string used;
  constexpr DWORD machine = tessarin::csp::kContainerMachineKeyset;
  ASSERT_TRUE(tessarin::csp::CreateKeyContainer(u"both", u"", PROV_GOST_2012_512, AT_KEYEXCHANGE, exchange, machine, &used));
  // An empty provider name is resolved from the type, and the name chosen comes back through the
  // last argument.
  EXPECT_EQ(used, tessarin::csp::kGostProviderName);
  // Adds the second key pair, this time with the provider named explicitly. Both spellings must
  // lead to the same container.
  ASSERT_TRUE(tessarin::csp::CreateKeyContainer(u"both", TESSARIN_GOST_PROV_W, PROV_GOST_2012_512, AT_SIGNATURE,
                                                signature, machine, nullptr));
  // The signature slot is taken, and without the replace flag the stored key must stay as it is.
  EXPECT_FALSE(tessarin::csp::CreateKeyContainer(u"both", u"", PROV_GOST_2012_512, AT_SIGNATURE, exchange, machine, nullptr));
  EXPECT_EQ(LastError(), Code(NTE_EXISTS));
  // A GOST key does not fit an RSA provider type. The code is that of a bad key, not NTE_EXISTS,
  // although the name is in use.
  EXPECT_FALSE(tessarin::csp::CreateKeyContainer(u"both", u"", PROV_RSA_AES, AT_SIGNATURE, exchange, machine, nullptr));
  EXPECT_EQ(LastError(), Code(NTE_BAD_KEY));

  HCRYPTPROV h = 0;
  EXPECT_FALSE(CryptAcquireContextW(&h, u"both", nullptr, PROV_GOST_2012_512, 0));  // not in the user's keyset
  Prov prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, u"both", nullptr, PROV_GOST_2012_512, CRYPT_MACHINE_KEYSET));
  // Had the second creation written a container of its own over the first, the exchange key would
  // be missing here.
  for (auto [spec, expected] : {std::pair{AT_KEYEXCHANGE, exchange}, std::pair{AT_SIGNATURE, signature}}) {
    KeyH key;
    ASSERT_TRUE(CryptGetUserKey(prov.h, spec, &key.h));
    EVP_PKEY* pkey = tessarin::csp::KeyToEvpPkey(key.h);
    EXPECT_EQ(EVP_PKEY_eq(pkey, expected), 1) << spec;
    EVP_PKEY_free(pkey);
  }
  EVP_PKEY_free(exchange);
  EVP_PKEY_free(signature);
}

TEST(Handles, UnknownFreedAndForgedValuesFail) {
  Prov prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT));
  // Raw handles are used here, not the wrappers, because the test destroys them itself and goes on
  // using their old values.
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGenKey(prov.h, CALG_G28147, 0, &key));
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(prov.h, CALG_GR3411_2012_256, 0, 0, &hash));
  ASSERT_TRUE(CryptDestroyKey(key));
  ASSERT_TRUE(CryptDestroyHash(hash));
  BYTE stackObject[64] = {};
  // The address of real, readable memory that was never handed out as a handle.
  const ULONG_PTR forged = reinterpret_cast<ULONG_PTR>(stackObject);
  // A destroyed handle, the stack address, a tiny number, and a value 16 above a former handle.
  // Each is passed as a key, as a hash and as a provider, and each role has its own error code.
  for (ULONG_PTR h : {key, forged, ULONG_PTR{1}, key + 16}) {
    DWORD v = 0, len = sizeof v;
    EXPECT_FALSE(CryptGetKeyParam(h, KP_ALGID, reinterpret_cast<BYTE*>(&v), &len, 0));
    EXPECT_EQ(LastError(), Code(NTE_BAD_KEY));
    EXPECT_FALSE(CryptDestroyKey(h));
    // On the first pass the destroyed hash handle takes the key's place, so the hash functions too
    // meet a stale handle of their own kind.
    EXPECT_FALSE(CryptHashData(h == key ? hash : h, stackObject, 1, 0));
    EXPECT_EQ(LastError(), Code(NTE_BAD_HASH));
    HCRYPTKEY out = 0;
    EXPECT_FALSE(CryptGenKey(h, CALG_G28147, 0, &out));
    EXPECT_EQ(LastError(), Code(NTE_BAD_UID));
  }
  EXPECT_EQ(tessarin::csp::KeyToEvpPkey(forged), nullptr);
  // References: AddRef keeps the context alive for one more release.
  HCRYPTPROV h = 0;
  ASSERT_TRUE(CryptAcquireContextW(&h, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  // The count goes from 1 to 2 here and back to 1 with the first release, so CryptGenRandom still
  // works. The second release brings it to 0, and a third one finds no context.
  ASSERT_TRUE(CryptContextAddRef(h, nullptr, 0));
  ASSERT_TRUE(CryptReleaseContext(h, 0));
  BYTE random[16];
  EXPECT_TRUE(CryptGenRandom(h, sizeof random, random));
  ASSERT_TRUE(CryptReleaseContext(h, 0));
  EXPECT_FALSE(CryptReleaseContext(h, 0));
  EXPECT_EQ(LastError(), Code(NTE_BAD_UID));
}

// Each of the 8 threads makes 25 signatures, 200 in all, on one context. Rounds 0, 5, 10, 15 and
// 20 also generate a key, which rewrites the shared container 40 times during the signing.
TEST(Threads, EightThreadsShareOneProviderAndContainer) {
  EVP_PKEY* key = MakeKey(NID_id_GostR3410_2012_256, "A");
  ASSERT_TRUE(tessarin::csp::CreateKeyContainer(u"shared", u"", PROV_GOST_2012_256, AT_SIGNATURE, key, 0, nullptr));
  Prov prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, u"shared", nullptr, PROV_GOST_2012_256, 0));
  KeyH pub;
  ASSERT_TRUE(CryptGetUserKey(prov.h, AT_SIGNATURE, &pub.h));
  // The threads only count their failures, and the main thread asserts on the total after joining
  // them.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        Bytes data = Str("thread " + std::to_string(t) + " message " + std::to_string(i));
        HashH hash;
        BYTE sig[64];
        DWORD len = sizeof sig;
        bool ok = CryptCreateHash(prov.h, CALG_GR3411_2012_256, 0, 0, &hash.h) &&
                  CryptHashData(hash.h, data.data(), static_cast<DWORD>(data.size()), 0) &&
                  CryptSignHashW(hash.h, AT_SIGNATURE, nullptr, 0, sig, &len) &&
                  CryptVerifySignatureW(hash.h, sig, len, pub.h, nullptr, 0);
        // Meanwhile the container's other key pair is rewritten.
        KeyH exchange;
        // The chain stops at the first failure, so a key is generated only after the signature of
        // that round has been made and verified.
        ok = ok && (i % 5 != 0 || CryptGenKey(prov.h, AT_KEYEXCHANGE, 0, &exchange.h));
        if (!ok) ++failures;
      }
    });
  }
  // The threads use prov and pub by reference, so they must end before those go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  Prov reopened;
  ASSERT_TRUE(CryptAcquireContextW(&reopened.h, u"shared", nullptr, PROV_GOST_2012_256, 0));
  // The repeated rewriting of the exchange key must not have lost the signature key stored beside
  // it.
  KeyH sig, exchange;
  EXPECT_TRUE(CryptGetUserKey(reopened.h, AT_SIGNATURE, &sig.h));
  EXPECT_TRUE(CryptGetUserKey(reopened.h, AT_KEYEXCHANGE, &exchange.h));
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(tessarin::test::UserDir() / "keys" / "gost", ec))
    EXPECT_EQ(e.path().string().find(".tmp-"), std::string::npos) << e.path();
  EVP_PKEY_free(key);
}

}  // namespace
