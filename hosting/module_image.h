// Finding the database container inside the image of a loaded module.
//
// A module carries its container the way its platform carries resources: in
// liburldb.so as the allocated read-only ELF section ".urldb.container" (no
// symbol names it), in urldb.dll as a resource. The host locates it from the
// module file's own headers and reads it where the loader mapped it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace urldb::hosting {

struct EmbeddedContainer {
  bool found = false;                // false: the image carries no container
  std::span<const uint8_t> bytes;    // in the loaded module's memory
};

// The container of the module loaded from modulePath as libraryHandle (what
// the platform's loader returned for that file). Throws HostError naming the
// file when its headers are malformed or place the container outside the
// loaded image, and on Windows when the image has no database resource.
// Checks nothing inside the container.
EmbeddedContainer findEmbeddedContainer(const std::string& modulePath, void* libraryHandle);

}  // namespace urldb::hosting
