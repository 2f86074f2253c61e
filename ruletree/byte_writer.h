// Appending to a caller's ::ByteWriter, the growable buffer the rule tree
// writer fills. The module never creates, shrinks or frees a writer or its
// buffer; the buffer grows only through host code 102, so its owner frees
// it through the host (code 101).
#pragma once

#include <stdint.h>

#include "urldb/abi.h"

namespace urldb {

// Makes room for n more bytes: 0; -1 for a null writer; -2 when the host
// gives no memory (or the size would not fit 64 bits), the writer then
// unchanged. Growth starts from capacity (1 when capacity and growthStep
// are both 0) and adds growthStep, or doubles when it is 0, until n fit.
int32_t ensureSpace(::ByteWriter* writer, uint64_t n);

// Appends n bytes from source, or n zero bytes when source is null: 0; -1
// for a null writer; -12 when no memory was given.
int32_t appendBytes(::ByteWriter* writer, const void* source, uint64_t n);

// One byte, and a 32-bit value little-endian; 0 or the code of ensureSpace.
int32_t putByte(::ByteWriter* writer, uint8_t value);
int32_t putU32(::ByteWriter* writer, uint32_t value);

}  // namespace urldb
