/*
 * Appends to a growable buffer: each append first has ensureSpace make room, then writes at the
 * used mark and advances it.
 */
#include "ruletree/byte_writer.h"

#include "host/host_services.h"
#include "host/memory_ops.h"

namespace urldb {

int32_t ensureSpace(::ByteWriter* w, uint64_t n) {
  if (w == nullptr) return -1;
  // The first test keeps the subtraction from wrapping when used exceeds capacity.
  if (w->capacity >= w->used && w->capacity - w->used >= n) return 0;
  if (n > UINT64_MAX - w->used) return -2;
  const uint64_t needed = w->used + n;
  uint64_t capacity = w->capacity;
  // Doubling from 0 would never reach the needed size.
  if (capacity == 0 && w->growthStep == 0) capacity = 1;
  // With growthStep 0, capacity 16, used 10 and n 30, the need is 40 and capacity goes 32, then
  // 64.
  while (capacity < needed) {
    const uint64_t step = w->growthStep != 0 ? w->growthStep : capacity;
    if (step > UINT64_MAX - capacity) return -2;  // no block that large exists
    capacity += step;
  }
  void* block = host::reallocate(w->data, capacity);
  if (block == nullptr) return -2;
  w->data = static_cast<uint8_t*>(block);
  w->capacity = capacity;
  return 0;
}

int32_t appendBytes(::ByteWriter* w, const void* source, uint64_t n) {
  if (w == nullptr) return -1;
  const int32_t room = ensureSpace(w, n);
  // Turns -2 into -12.
  if (room != 0) return room - 10;
  if (n == 0) return 0;
  if (source != nullptr) {
    copyBytes(w->data + w->used, source, n);
  } else {
    fillBytes(w->data + w->used, 0, n);
  }
  w->used += n;
  return 0;
}

int32_t putByte(::ByteWriter* w, uint8_t value) {
  const int32_t room = ensureSpace(w, 1);
  if (room != 0) return room;
  w->data[w->used++] = value;
  return 0;
}

int32_t putU32(::ByteWriter* w, uint32_t value) {
  // Room for all four bytes comes first, so a failure leaves no partial value.
  const int32_t room = ensureSpace(w, 4);
  if (room != 0) return room;
  for (int i = 0; i < 4; ++i) w->data[w->used++] = uint8_t(value >> (8 * i));
  return 0;
}

}  // namespace urldb
