// The URL cache of retrieved objects: one file per URL under <user tree>/cryptnet, named by the SHA-256 of the URL.
#ifndef TESSARIN_PLATFORM_CRYPTNET_URL_CACHE_H
#define TESSARIN_PLATFORM_CRYPTNET_URL_CACHE_H

#include <windows.h>

#include <string>
#include <vector>

namespace tessarin::platform::cryptnet {

// The bytes cached for url; false when there are none.
bool CacheRead(const std::string& url, std::vector<BYTE>& bytes);
// Replaces what is cached for url (written to a temporary file first, so a reader never sees half an entry).
void CacheWrite(const std::string& url, const std::vector<BYTE>& bytes);

}  // namespace tessarin::platform::cryptnet

#endif
