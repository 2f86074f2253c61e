// Finding the database container in urldb.dll: its resource of type RCDATA,
// name "RSRC", language 1033, where the loader mapped it.
#include <windows.h>

#include "hosting/module_host.h"
#include "hosting/module_image.h"

namespace urldb::hosting {

EmbeddedContainer findEmbeddedContainer(const std::string& modulePath, void* libraryHandle) {
  auto* module = static_cast<HMODULE>(libraryHandle);
  HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(10), L"RSRC",
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (found == nullptr) {
    throw HostError(modulePath + ": no database resource (RCDATA \"RSRC\", language 1033)");
  }
  HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr || size == 0) {
    throw HostError(modulePath + ": the database resource (RCDATA \"RSRC\") is empty or unreadable");
  }
  EmbeddedContainer out;
  out.found = true;
  out.bytes = std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), size);
  return out;
}

}  // namespace urldb::hosting
