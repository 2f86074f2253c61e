/*
 * Loads a file into a string or a byte vector through one shared template and reports the outcome
 * as a ReadFailure. The path is tested for a directory, then opened, then a regular file's size is
 * compared with the bound, and the bytes are read in chunks under that same bound. The caller's
 * old content is dropped first, and a failure leaves the buffer empty.
 */
#include "files/file_reading.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace urldb::files {
namespace {

template <class Buffer>
ReadFailure readInto(const std::string& path, Buffer& out, uint64_t maxBytes) {
  out.clear();
  std::error_code ec;
  // With ec given, a missing path does not throw here; it is neither a directory nor a regular
  // file, and fopen then reports it as cannotOpen.
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) return ReadFailure::isDirectory;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return ReadFailure::cannotOpen;
  if (std::filesystem::is_regular_file(status)) {
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > maxBytes) {
      std::fclose(file);
      return ReadFailure::tooLarge;
    }
    if (!ec) out.reserve(size_t(size));
  }
  // The bound is checked as the bytes come: a file may grow while it is
  // read, and a device has no size.
  char chunk[1 << 16];
  bool tooLarge = false;
  for (size_t n; !tooLarge && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    // out never exceeds maxBytes, so the subtraction cannot wrap. With a bound of 10 and 8 bytes
    // held, 2 more fit and 3 are refused.
    tooLarge = n > maxBytes - out.size();
    if (!tooLarge) out.insert(out.end(), chunk, chunk + n);
  }
  // fread returns 0 both at the end and on an error; ferror tells them apart and must run before
  // fclose.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed || tooLarge) {
    out.clear();
    out.shrink_to_fit();
    return failed ? ReadFailure::cannotRead : ReadFailure::tooLarge;
  }
  return ReadFailure::none;
}

}  // namespace

const char* readFailureText(ReadFailure failure) {
  switch (failure) {
    case ReadFailure::none: return "";
    case ReadFailure::isDirectory: return "is a directory";
    case ReadFailure::cannotOpen: return "cannot be opened";
    case ReadFailure::cannotRead: return "cannot be read";
    case ReadFailure::tooLarge: return "is larger than 4 GiB";
  }
  return "";
}

ReadFailure checkOpens(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return ReadFailure::isDirectory;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return ReadFailure::cannotOpen;
  std::fclose(file);
  return ReadFailure::none;
}

ReadFailure readWholeFile(const std::string& path, std::string& out, uint64_t maxBytes) {
  return readInto(path, out, maxBytes);
}
ReadFailure readWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes) {
  return readInto(path, out, maxBytes);
}

}  // namespace urldb::files
