// What a module image must be in the Windows build, checked from the file
// alone: a 64-bit DLL that imports nothing, exports module_init_entry and
// nothing else, whose load entry only reports success, and that carries the
// expected database container as resource RCDATA "RSRC", language 1033.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/windows/pe_image.h"

namespace urldb::pe {

inline constexpr uint32_t kRcData = 10;
inline constexpr uint32_t kLanguageEnUs = 1033;

// Every way in which `file` falls short, one line each; empty when it is a
// sound module image embedding exactly `expectedContainer`.
std::vector<std::string> moduleImageFaults(const std::vector<uint8_t>& file,
                                           const std::vector<uint8_t>& expectedContainer);

// The database resource of a parsed image, or null.
const Resource* databaseResource(const Image& image);

}  // namespace urldb::pe
