/*
 * Appends characters and decimal numbers to a growing text. Strings and numbers are first turned
 * into a character run with its length, so the counted appendText alone grows the block and writes
 * the closing zero. It grows before copying, so a refused append leaves size as it was.
 */
#include "ruletree/host_text.h"

#include "host/host_services.h"
#include "host/memory_ops.h"

namespace urldb {

namespace {
constexpr uint64_t kFirstCapacity = 64;
}  // namespace

bool appendText(::HostText* t, const char* chars, uint64_t n) {
  if (textIncomplete(t)) return false;
  // Room for the text, n more characters and the zero byte.
  if (n > UINT64_MAX - 1 - t->size) return false;
  const uint64_t needed = t->size + n + 1;
  if (t->data == nullptr || t->capacity < needed) {
    // Doubles from at least 64: size 60 plus 10 characters needs 71, giving 128.
    uint64_t capacity = t->capacity < kFirstCapacity ? kFirstCapacity : t->capacity;
    while (capacity < needed) {
      // Without this check, doubling 2^63 would wrap to 0 and the loop would never end.
      if (capacity > UINT64_MAX / 2) return false;
      capacity *= 2;
    }
    void* block = host::reallocate(t->data, capacity);
    if (block == nullptr) return false;
    t->data = static_cast<char*>(block);
    t->capacity = capacity;
  }
  copyBytes(t->data + t->size, chars, n);
  t->size += n;
  t->data[t->size] = '\0';
  return true;
}

bool appendText(::HostText* t, const char* s) {
  uint64_t n = 0;
  while (s[n] != '\0') ++n;
  return appendText(t, s, n);
}

bool appendUnsigned(::HostText* t, uint64_t value) {
  char digits[20];
  int n = 0;
  // Fills from the back, at least once, so 0 gives "0"; 42 starts at digits + 18.
  do {
    digits[19 - n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return appendText(t, digits + 20 - n, uint64_t(n));
}

bool appendSigned(::HostText* t, int64_t value) {
  if (value >= 0) return appendUnsigned(t, uint64_t(value));
  // Unsigned negation also holds for INT64_MIN, giving 2^63.
  const uint64_t magnitude = uint64_t(0) - uint64_t(value);
  char digits[21];
  int n = 0;
  uint64_t v = magnitude;
  do {
    digits[20 - n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  digits[20 - n++] = '-';
  return appendText(t, digits + 21 - n, uint64_t(n));
}

void failLine(::HostText* t, uint64_t lineStart) {
  if (t->data != nullptr && lineStart <= t->size) {
    t->size = lineStart;
    t->data[t->size] = '\0';
  }
  t->flags |= URLDB_TEXT_INCOMPLETE;
}

}  // namespace urldb
