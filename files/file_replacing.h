// Writing a whole file in place of another, so that a reader sees the old
// file or the new one and never part of either.
//
// The bytes go to a temporary file of a fresh name in the target's
// directory (created exclusively: never an existing file, so that two
// writers into one directory, or a stale file left by an earlier run, cannot
// meet), which is then renamed over the target. On any failure the
// temporary file is removed and the target is left as it was.
//
// A target that exists and is neither a regular file nor a directory (a
// device such as /dev/null, a named pipe) is written where it stands, since
// a rename would put a regular file in its place. A symbolic link stays a
// link: the file it leads to is the one replaced.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace urldb::files {

// Writes `bytes` to `path` as above. False with `error` set to a one-line
// reason that names `path` when the file cannot be written.
bool replaceFile(const std::string& path, std::span<const uint8_t> bytes, std::string& error);

}  // namespace urldb::files
