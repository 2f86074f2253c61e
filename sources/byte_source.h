// A counted lender of database bytes: one section of the module's database
// resource, or one external database file.
//
// acquire() returns the bytes and writes their length, or returns null with
// nothing held and the length untouched. Every successful acquire is matched
// by exactly one release(); the bytes stay valid and unmoved until the
// release that brings the count back to 0, and only the first acquire and
// the last release talk to the host. Destroying a source gives nothing back.
// Sources take no lock: they are used only under the registry's lock.
#pragma once

#include <stdint.h>

namespace urldb {

class ByteSource {
 public:
  virtual const uint8_t* acquire(uint64_t* length) = 0;
  virtual void release() = 0;

  uint64_t useCount = 0;

 protected:
  ByteSource() = default;
  ~ByteSource() = default;
};

}  // namespace urldb
