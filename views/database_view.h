// The loaded form of one database kind.
//
// A view is made by the factory, receives exactly one load (parsed or raw),
// and, if that succeeded, at most one matching unload before it is
// destroyed. A load that returns false holds nothing and leaves the
// descriptor fields as they were. destroy() gives back nothing a load
// acquired: only the unload does. Views run only under the registry's lock.
//
// The slot order of the virtual operations is part of the module's design:
// 0 destroy, 1 loadParsed, 2 unloadParsed, 3 loadRaw, 4 unloadRaw.
#pragma once

#include <stdint.h>

#include "sources/byte_source.h"

namespace urldb {

class DatabaseView {
 public:
  // Ends the object; frees its memory (host code 101) when bit 0 of flags is set.
  virtual void destroy(uint32_t flags);
  virtual bool loadParsed() = 0;
  virtual void unloadParsed() = 0;
  virtual bool loadRaw() = 0;
  virtual void unloadRaw() = 0;

  // The values acquire copies into a caller's descriptor, in this order.
  const void* dataPointer = nullptr;
  uint32_t formatVersion = 0;
  uint32_t dataVersion = 0;
  uint32_t loaded = 0;
  uint32_t rawSize = 0;
  uint64_t holders = 0;  // descriptors handed out and not released (the registry's)
  ByteSource* source;

  // Kept by the registry while the view is retired: replaced in its slot
  // but still held, awaiting the release that brings holders to 0.
  DatabaseView* nextRetired = nullptr;
  int32_t retiredKind = 0;
  uint32_t retiredMode = 0;  // the mode it was loaded in, for its unload

 protected:
  explicit DatabaseView(ByteSource& source) : source(&source) {}
  ~DatabaseView() = default;

  // The common raw pair: lend the source's bytes as they are.
  bool commonLoadRaw();
  void commonUnloadRaw();
  // Publishes a parsed load: loaded 1, rawSize 0.
  void publishParsed(const void* data, uint32_t format, uint32_t version);
  // Clears dataPointer, formatVersion and dataVersion; loaded and rawSize stay.
  void clearPublished();
};

}  // namespace urldb
