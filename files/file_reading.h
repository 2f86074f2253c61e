// Reading a whole file for a program outside the module, telling why it
// could not be read: a directory is refused before it is read (on Linux it
// opens, and only its read fails), and a failed read is never taken for
// the end of the file.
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
};

// The words above, to follow the file's name in a message; "" for none.
const char* readFailureText(ReadFailure failure);

// What readWholeFile would fail with before it reads a byte (none when
// the file opens), for a check made ahead of the read.
ReadFailure checkOpens(const std::string& path);

// Replaces `out` with the bytes of the file at `path` (a UTF-8 path).
ReadFailure readWholeFile(const std::string& path, std::string& out);
ReadFailure readWholeFile(const std::string& path, std::vector<uint8_t>& out);

}  // namespace urldb::files
