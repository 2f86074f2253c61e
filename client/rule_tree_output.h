// Writing and dumping the rule trees of a loaded rule database (kind 5)
// through the nodes' own operations, and freeing what they produce.
//
// The module appends to buffers the caller owns and grows them through the
// host's code 102, so they are freed through the same host (code 101).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "urldb/abi.h"

namespace urldb::client {

// Appends the node records of every root in file order (or of root `root`
// alone) to writer. 0, or -1 at the first root that fails (its partial
// record stays appended) or for a root index out of range.
int32_t writeRoots(const RuleDatabase& database, ByteWriter& writer,
                   std::optional<uint32_t> root = std::nullopt);

// Appends the text of every root (or of one) to text. True when the whole
// text is there; false when the host ran out of memory (the text then ends
// with the last whole line and URLDB_TEXT_INCOMPLETE is set in its flags)
// or for a root index out of range. A text already marked incomplete is
// left as it is.
bool dumpRoots(const RuleDatabase& database, HostText& text,
               std::optional<uint32_t> root = std::nullopt);

inline bool textComplete(const HostText& text) {
  return (text.flags & URLDB_TEXT_INCOMPLETE) == 0;
}

// Copies out of the module's buffers.
std::vector<uint8_t> writtenBytes(const ByteWriter& writer);
std::string textOf(const HostText& text);

// Free the buffer through the host and leave the record all zero (a
// growthStep is kept).
void freeWriter(ByteWriter& writer, HostServiceFn hostService);
void freeText(HostText& text, HostServiceFn hostService);

}  // namespace urldb::client
