// The host's four lock codes answered with std::mutex, for the hosts the
// ThreadSanitizer tests bind: the locks really exclude, so an access the
// module's own lock should order shows up as a race when it is unordered.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>

#include "urldb/abi.h"

namespace urldb::tsan {

// Answers `code` when it is a lock code, reading its one argument from
// *list, and returns true (the code's result is then 0). Returns false, with
// *list untouched, for any other code.
inline bool serveLockCode(uint32_t code, va_list* list) {
  switch (code) {
    case URLDB_HOST_LOCK_CREATE:
      *va_arg(*list, void**) = new std::mutex;
      return true;
    case URLDB_HOST_LOCK_ACQUIRE:
      static_cast<std::mutex*>(va_arg(*list, void*))->lock();
      return true;
    case URLDB_HOST_LOCK_RELEASE:
      static_cast<std::mutex*>(va_arg(*list, void*))->unlock();
      return true;
    case URLDB_HOST_LOCK_DESTROY:
      delete static_cast<std::mutex*>(va_arg(*list, void*));
      return true;
    default:
      return false;
  }
}

}  // namespace urldb::tsan
