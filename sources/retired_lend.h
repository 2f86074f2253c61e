// A lend that a replacing load has set aside from its source.
//
// A replacing load must read the bytes the host serves now, yet the views
// that hold the source's current lend (the replaced view, and any view of
// another kind sharing the section) may still be read. So before the new
// view is made, the source's lend moves, count and all, into a RetiredLend
// of its own, the views that held it are pointed at that, and the source is
// left idle: the new view's acquire fetches afresh (3032, or a new read of
// the file's path). The RetiredLend gives its bytes back with its own
// pointer (3033, or code 101 for a file's buffer) on the release that
// brings its count to 0, and that release frees the RetiredLend too.
#pragma once

#include <stdint.h>

#include "sources/byte_source.h"

namespace urldb {

class SectionSource;
class FileSource;

class RetiredLend final : public ByteSource {
 public:
  // Moves the source's lend into a new RetiredLend (host code 100) and
  // leaves the source idle. Null, with the source as it was, when the
  // source lends nothing or no memory is had.
  static RetiredLend* takeFrom(SectionSource& source);
  static RetiredLend* takeFrom(FileSource& source);

  // Shares the bytes already held; never fetches.
  const uint8_t* acquire(uint64_t* length) override;
  // The last release gives the bytes back and frees this object.
  void release() override;

 private:
  RetiredLend() = default;
  // A new RetiredLend holding `useCount` lends of these bytes (host code
  // 100); null when useCount is 0 or no memory is had.
  static RetiredLend* holding(uint64_t useCount, const uint8_t* data, uint64_t length);

  const uint8_t* data_ = nullptr;
  uint64_t length_ = 0;
  uintptr_t hostHandle_ = 0;
  bool fileBuffer_ = false;  // a FileSource's block (101) rather than a section (3033)
};

}  // namespace urldb
