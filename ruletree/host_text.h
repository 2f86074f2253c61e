// Appending to a caller's ::HostText, the text that dump and
// describeParams produce. The text grows through host code 102 and is
// followed by a zero byte whenever data is set; its owner frees data
// through the host (code 101).
//
// When the host gives no memory, the text is cut back to where the line
// being appended began (so it ends with the last whole line), and
// URLDB_TEXT_INCOMPLETE is set in flags: from then on every append to that
// text is refused, so nothing after the gap can appear. capacity stays the
// block's true size throughout.
#pragma once

#include <stdint.h>

#include "urldb/abi.h"

namespace urldb {

inline bool textIncomplete(const ::HostText* t) {
  return (t->flags & URLDB_TEXT_INCOMPLETE) != 0;
}

// Appends n characters; false (text unchanged) when it is incomplete or no
// memory was given. Callers mark the failure with failLine.
bool appendText(::HostText* text, const char* chars, uint64_t n);
bool appendText(::HostText* text, const char* zeroTerminated);
bool appendUnsigned(::HostText* text, uint64_t value);
bool appendSigned(::HostText* text, int64_t value);

// Cuts the text back to lineStart (a size it had before) and marks it
// incomplete.
void failLine(::HostText* text, uint64_t lineStart);

}  // namespace urldb
