// The straightforward build of the kind-1 and kind-2 bit arrays: every
// digest written out as hex text, hashed with the general hash160, and every
// position reduced with its own division. Slow on purpose and plain enough
// to check by eye; it cross-checks the module's build and is the baseline
// the load benchmarks compare against.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace urldb::dbtools {

// The filterBytes-byte array of one digest list section (sections 4 and 5),
// or nothing when the section is not one the module loads.
std::optional<std::vector<uint8_t>> referenceBloomBits(std::span<const uint8_t> section);

// The sliceCount * sliceSize matrix of a section-6 bank, or nothing when the
// section is not one the module loads.
std::optional<std::vector<uint8_t>> referenceGroupMatrix(std::span<const uint8_t> section);

}  // namespace urldb::dbtools
