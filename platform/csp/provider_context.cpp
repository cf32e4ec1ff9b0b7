// Provider contexts: acquiring and releasing them, their parameters, and random numbers.
#include <openssl/objects.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/csp/algorithms.h"
#include "platform/csp/csp_objects.h"

namespace tessarin::csp {

// Keeps provider contexts behind HCRYPTPROV handles in a process-wide registry. Both
// CryptAcquireContext forms convert their names to UTF-16 and meet in Acquire, which picks a
// provider, opens, creates or deletes a container and issues the handle. Later calls resolve that
// handle with LookupProvider. LoadKeyPair and SaveKeyPair give the key functions one interface
// over two stores: pairs in memory for a verify context, the named container otherwise. The
// context's mutex guards the in-memory pairs, the container snapshot and the enumeration cursors.
ProviderRegistry& ProviderHandles() {
  // Never destroyed: the objects it holds own OpenSSL keys and digests (see never_destroyed.h).
  static core::NeverDestroyed<ProviderRegistry> table;
  return *table;
}

// Records NTE_BAD_UID on failure, so callers just return FALSE. The shared reference keeps the
// context valid even if the handle is released during the call.
std::shared_ptr<ProviderContext> LookupProvider(HCRYPTPROV h) {
  auto p = ProviderHandles().Find(h);
  if (!p) SetLastError(static_cast<DWORD>(NTE_BAD_UID));
  return p;
}

// Fetches the pair for a key spec and returns an error code, leaving SetLastError to the caller.
DWORD LoadKeyPair(ProviderContext& provider, DWORD keySpec, StoredKeyPair* pair) {
  if (provider.verifyContext) {
    std::lock_guard<std::mutex> lock(provider.mutex);
    auto it = provider.ephemeralPairs.find(keySpec);
    // A verify context has a pair only after one was generated on this same context.
    if (it == provider.ephemeralPairs.end()) return static_cast<DWORD>(NTE_NO_KEY);
    *pair = StoredKeyPair{core::ShareKey(it->second.key.get()), it->second.exportable};
    return ERROR_SUCCESS;
  }
  // LoadKeyPairCached is given the context's shared snapshot, so the lock is held for the whole
  // call.
  std::lock_guard<std::mutex> lock(provider.mutex);
  return LoadKeyPairCached(provider.container, &provider.snapshot, keySpec, pair);
}

// Stores a pair for later LoadKeyPair calls. In a verify context it replaces an earlier pair of
// the same key spec and lives only as long as the context. The caller keeps its own key pointer in
// both cases.
DWORD SaveKeyPair(ProviderContext& provider, DWORD keySpec, EVP_PKEY* key, bool exportable) {
  if (!provider.verifyContext) return StoreKeyPair(provider.container, keySpec, key, exportable, true, false, false);
  std::lock_guard<std::mutex> lock(provider.mutex);
  provider.ephemeralPairs[keySpec] = StoredKeyPair{core::ShareKey(key), exportable};
  return ERROR_SUCCESS;
}

namespace {

// The flags Acquire accepts; a bit outside this mask fails with NTE_BAD_FLAGS. Accepting a flag
// does not mean acting on it: CRYPT_SILENT is only let through.
constexpr DWORD kAcquireFlags = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET |
                                CRYPT_SILENT | CRYPT_DEFAULT_CONTAINER_OPTIONAL;

std::u16string DefaultContainerName() {
  const char* user = std::getenv("USER");
  // Falls back to "default" when USER is unset, empty or cannot be converted to UTF-16.
  return ToUtf16(user && *user ? user : "default").value_or(u"default");
}

// The common path of both CryptAcquireContext forms. The output handle is zeroed first, so it
// stays 0 on each failure after that point.
BOOL Acquire(HCRYPTPROV* phProv, std::optional<std::u16string> container, std::u16string_view providerName,
             DWORD type, DWORD flags) {
  if (!phProv) return Fail(ERROR_INVALID_PARAMETER);
  *phProv = 0;
  if (flags & ~kAcquireFlags) return Fail(NTE_BAD_FLAGS);
  // CRYPT_VERIFYCONTEXT is made of several bits, so all of them are required; a plain non-zero
  // test would also accept a part of them.
  bool verify = (flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT;
  if (verify && (flags & CRYPT_DELETEKEYSET)) return Fail(NTE_BAD_FLAGS);
  DWORD error = 0;
  const ProviderInfo* info = FindProvider(providerName, type, &error);
  if (!info) return Fail(error);

  auto context = std::make_shared<ProviderContext>();
  context->info = info;
  context->type = type;
  context->verifyContext = verify;
  // A verify context keeps its family and keyset too: PP_ENUMCONTAINERS lists that keyset.
  context->container = ContainerId{info->family, (flags & CRYPT_MACHINE_KEYSET) != 0, std::u16string()};
  if (!verify) {
    // A null name and an empty name both select the default container.
    context->container.name = container && !container->empty() ? *container : DefaultContainerName();
    // A container's file is named after the UTF-8 form of its name, so a name without one cannot have a container.
    if (!ToUtf8(context->container.name)) return Fail(NTE_BAD_KEYSET_PARAM);
    // Deleting issues no handle: the call returns TRUE with *phProv still 0.
    if (flags & CRYPT_DELETEKEYSET) {
      DWORD result = DeleteContainer(context->container);
      return result == ERROR_SUCCESS ? TRUE : Fail(result);
    }
    // Without CRYPT_NEWKEYSET the container has to load here, so a container that cannot be opened
    // is reported on acquiring and not at the first use of a key.
    if (flags & CRYPT_NEWKEYSET) {
      if (DWORD result = CreateContainer(context->container, false); result != ERROR_SUCCESS) return Fail(result);
    } else {
      // The context is not shared yet: its snapshot is filled without its lock, and serves its first key use.
      DWORD result = LoadContainer(context->container, &context->snapshot);
      if (result != ERROR_SUCCESS) return Fail(result);
    }
  }
  *phProv = ProviderHandles().Issue(std::move(context));
  return TRUE;
}

BOOL CopyString(std::string_view text, BYTE* pbData, DWORD* pdwDataLen) {
  // A string_view need not end in NUL, so the text is copied into a string first. The size
  // includes the terminator: "abc" takes 4 bytes.
  std::string s(text);
  return CopyOut(s.c_str(), s.size() + 1, pbData, pdwDataLen);
}

BOOL CopyDword(DWORD value, BYTE* pbData, DWORD* pdwDataLen) {
  return CopyOut(&value, sizeof value, pbData, pdwDataLen);
}

// Copies a name into a fixed array, cutting it to leave room for the NUL. With a capacity of 20,
// at most 19 characters are kept and the reported length is at most 20, terminator included.
void CopyName(char* out, size_t capacity, const char* name, DWORD* nameLen) {
  size_t n = std::min(std::strlen(name), capacity - 1);
  std::memcpy(out, name, n);
  out[n] = 0;
  *nameLen = static_cast<DWORD>(n + 1);
}

// The next entry of PP_ENUMALGS / PP_ENUMALGS_EX.
BOOL EnumAlgs(ProviderContext& p, bool extended, BYTE* pbData, DWORD* pdwDataLen, DWORD flags) {
  std::lock_guard<std::mutex> lock(p.mutex);
  // The plain and the extended listing each have their own cursor, so a caller can interleave
  // them.
  size_t& cursor = extended ? p.enumAlgsEx : p.enumAlgs;
  if (flags & CRYPT_FIRST) cursor = 0;
  if (cursor >= p.info->algs.size()) return Fail(ERROR_NO_MORE_ITEMS);
  // The result is used without a null test, so each algorithm listed for a provider must be known
  // to FindAlg.
  const AlgInfo* alg = FindAlg(p.info->algs[cursor]);
  BOOL ok;
  if (extended) {
    PROV_ENUMALGS_EX e{};
    e.aiAlgid = alg->id;
    e.dwDefaultLen = alg->defaultLen;
    e.dwMinLen = alg->minLen;
    e.dwMaxLen = alg->maxLen;
    CopyName(e.szName, sizeof e.szName, alg->name, &e.dwNameLen);
    CopyName(e.szLongName, sizeof e.szLongName, alg->longName, &e.dwLongNameLen);
    ok = CopyOut(&e, sizeof e, pbData, pdwDataLen);
  } else {
    PROV_ENUMALGS e{};
    e.aiAlgid = alg->id;
    e.dwBitLen = alg->defaultLen;
    CopyName(e.szName, sizeof e.szName, alg->name, &e.dwNameLen);
    ok = CopyOut(&e, sizeof e, pbData, pdwDataLen);
  }
  // Moves on only after data was delivered. A size query with a null buffer, or a failed copy,
  // leaves the cursor, and the next call returns the same entry.
  if (ok && pbData) ++cursor;
  return ok;
}

// Walks a list of names kept in the context, so containers added or removed during the walk show
// up only after a new CRYPT_FIRST. While the list is empty it is read again on each call.
BOOL EnumContainers(ProviderContext& p, BYTE* pbData, DWORD* pdwDataLen, DWORD flags) {
  std::lock_guard<std::mutex> lock(p.mutex);
  if ((flags & CRYPT_FIRST) || p.containerNames.empty()) {
    if (flags & CRYPT_FIRST) p.enumContainers = 0;
    p.containerNames = ListContainers(p.info->family, p.container.machine);
  }
  if (p.enumContainers >= p.containerNames.size()) return Fail(ERROR_NO_MORE_ITEMS);
  // A name with no UTF-8 form is returned as an empty string, so the walk can still get past it.
  std::string name = ToUtf8(p.containerNames[p.enumContainers]).value_or(std::string());
  BOOL ok = CopyString(name, pbData, pdwDataLen);
  if (ok && pbData) ++p.enumContainers;
  return ok;
}

}  // namespace

}  // namespace tessarin::csp

using namespace tessarin::csp;

extern "C" BOOL WINAPI CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider,
                                            DWORD dwProvType, DWORD dwFlags) {
  std::optional<std::u16string> container;
  if (szContainer) container = std::u16string(szContainer);
  return Acquire(phProv, container, WideView(szProvider), dwProvType, dwFlags);
}

extern "C" BOOL WINAPI CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider,
                                            DWORD dwProvType, DWORD dwFlags) {
  std::optional<std::u16string> container, provider;
  // Assigns and tests in one step: a name that fails to convert ends the call, with a different
  // error for the container than for the provider.
  if (szContainer && !(container = ToUtf16(szContainer))) return Fail(NTE_BAD_KEYSET_PARAM);
  if (szProvider && !(provider = ToUtf16(szProvider))) return Fail(NTE_KEYSET_NOT_DEF);
  // The view points into the local provider string, which outlives the call. Without a provider
  // name the view is empty, which makes FindProvider choose the default for the type.
  return Acquire(phProv, container, provider ? std::u16string_view(*provider) : std::u16string_view(), dwProvType,
                 dwFlags);
}

extern "C" BOOL WINAPI CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
  if (!LookupProvider(hProv)) return FALSE;
  // Tested before the release, so a call with non-zero flags fails and leaves the handle open.
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  return ProviderHandles().Release(hProv) ? TRUE : Fail(NTE_BAD_UID);
}

extern "C" BOOL WINAPI CryptContextAddRef(HCRYPTPROV hProv, DWORD* pdwReserved, DWORD dwFlags) {
  if (!LookupProvider(hProv)) return FALSE;
  if (pdwReserved || dwFlags) return Fail(NTE_BAD_FLAGS);
  // There is no output handle: the extra reference is on hProv itself and needs its own
  // CryptReleaseContext.
  return ProviderHandles().Duplicate(hProv) ? TRUE : Fail(NTE_BAD_UID);
}

extern "C" BOOL WINAPI CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                         DWORD dwFlags) {
  auto p = LookupProvider(hProv);
  if (!p) return FALSE;
  if (!pdwDataLen) return Fail(ERROR_INVALID_PARAMETER);
  // Only the three enumerations look at dwFlags; the other parameters ignore it.
  switch (dwParam) {
    case PP_ENUMALGS: return EnumAlgs(*p, false, pbData, pdwDataLen, dwFlags);
    case PP_ENUMALGS_EX: return EnumAlgs(*p, true, pbData, pdwDataLen, dwFlags);
    case PP_ENUMCONTAINERS: return EnumContainers(*p, pbData, pdwDataLen, dwFlags);
    case PP_NAME: return CopyString(ToUtf8(p->info->name).value_or(std::string()), pbData, pdwDataLen);
    case PP_CONTAINER:
    case PP_UNIQUE_CONTAINER:
      // A verify context has no container name and reports an empty string, which still takes one
      // byte for the NUL.
      return CopyString(p->verifyContext ? std::string() : ToUtf8(p->container.name).value_or(std::string()), pbData,
                        pdwDataLen);
    case PP_PROVTYPE: return CopyDword(p->type, pbData, pdwDataLen);
    case PP_IMPTYPE: return CopyDword(CRYPT_IMPL_SOFTWARE, pbData, pdwDataLen);
    case PP_VERSION: return CopyDword(0x200, pbData, pdwDataLen);
    case PP_KEYSTORAGE: return CopyDword(CRYPT_SEC_DESCR | CRYPT_PSTORE, pbData, pdwDataLen);
    case PP_KEYSET_TYPE:
      return CopyDword(p->container.machine ? CRYPT_MACHINE_KEYSET : 0, pbData, pdwDataLen);
    case PP_KEYSPEC:
      // The Dss family offers signature pairs only; the others report both key specs combined.
      return CopyDword(p->info->family == Family::Dss ? AT_SIGNATURE : AT_KEYEXCHANGE | AT_SIGNATURE, pbData,
                       pdwDataLen);
    case PP_SIG_KEYSIZE_INC:
    case PP_KEYX_KEYSIZE_INC: return CopyDword(p->info->family == Family::Dss ? 64 : 8, pbData, pdwDataLen);
    default: return Fail(NTE_BAD_TYPE);
  }
}

extern "C" BOOL WINAPI CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
  auto p = LookupProvider(hProv);
  if (!p) return FALSE;
  (void)dwFlags;
  switch (dwParam) {
    case PP_KEYEXCHANGE_PIN:
    case PP_SIGNATURE_PIN:
      // Containers carry no PIN here: any PIN opens them.
      return pbData ? TRUE : Fail(ERROR_INVALID_PARAMETER);
    default: return Fail(NTE_BAD_TYPE);
  }
}

extern "C" BOOL WINAPI CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer) {
  if (!LookupProvider(hProv)) return FALSE;
  // A null buffer is acceptable only for a request of zero bytes.
  if (dwLen && !pbBuffer) return Fail(ERROR_INVALID_PARAMETER);
  return RandomBytes(pbBuffer, dwLen) ? TRUE : Fail(NTE_FAIL);
}
