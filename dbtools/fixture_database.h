// A small database whose eight sections are well formed and carry the
// shipped header values (magic, versions), with only a handful of entries
// each. The build embeds it into the module until a full database is
// generated, and tests use it wherever any valid content will do.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace urldb::dbtools {

// payloads[i] is section id i + 1.
std::array<std::vector<uint8_t>, 8> fixtureSectionPayloads();

}  // namespace urldb::dbtools
