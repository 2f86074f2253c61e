// Reading a whole file for a program outside the module, telling why it
// could not be read: a directory is refused before it is read (on Linux it
// opens, and only its read fails), and a failed read is never taken for
// the end of the file. A file is read up to a bound (a container's offsets
// are 32-bit, and no list or rules file comes near it), so that a device
// or a pipe without end (/dev/zero) is refused rather than read until the
// memory runs out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace urldb::files {

enum class ReadFailure {
  none,
  isDirectory,  // "is a directory"
  cannotOpen,   // "cannot be opened"
  cannotRead,   // "cannot be read"
  tooLarge,     // "is larger than 4 GiB" (or than the bound asked for)
};

// The most bytes readWholeFile takes by default: what a 32-bit offset reaches.
inline constexpr uint64_t kMaxFileBytes = UINT32_MAX;

// The words above, to follow the file's name in a message; "" for none.
const char* readFailureText(ReadFailure failure);

// What readWholeFile would fail with before it reads a byte (none when
// the file opens), for a check made ahead of the read.
ReadFailure checkOpens(const std::string& path);

// Replaces `out` with the bytes of the file at `path` (a UTF-8 path); a
// file of more than `maxBytes` bytes is tooLarge and leaves `out` empty (a
// regular file is refused by its size, before it is read).
ReadFailure readWholeFile(const std::string& path, std::string& out, uint64_t maxBytes = kMaxFileBytes);
ReadFailure readWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes = kMaxFileBytes);

}  // namespace urldb::files
