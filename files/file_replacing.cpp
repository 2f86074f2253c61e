#include "files/file_replacing.h"

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "text/printable.h"

namespace urldb::files {
namespace {

namespace fs = std::filesystem;

// Names tried before giving up: a clash needs another writer to draw the
// same of 10^9 numbers, so more than one try is already rare.
constexpr int kNameTries = 16;

// A new file at `path` open for writing, or -1 (errno set; EEXIST when the
// name is taken).
int createExclusive(const fs::path& path) {
#if defined(_WIN32)
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
}

// False with errno set when the bytes could not all be written.
bool writeAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
#if defined(_WIN32)
    const size_t chunk = std::min<size_t>(bytes.size() - done, 1u << 30);
    const int n = ::_write(fd, bytes.data() + done, unsigned(chunk));
#else
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n == 0) errno = EIO;  // nothing written and no reason given
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

int closeFile(int fd) {
#if defined(_WIN32)
  return ::_close(fd);
#else
  return ::close(fd);
#endif
}

// True when `target` exists and is neither a regular file nor a directory:
// a device such as /dev/null, a named pipe, a socket.
bool isSpecialFile(const fs::path& target) {
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  return !ec && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
}

// Writes to a special file where it stands: a rename would put a regular
// file in place of the device or the pipe.
bool writeInPlace(const std::string& path, std::span<const uint8_t> bytes, std::string& error) {
#if defined(_WIN32)
  const int fd = ::_wopen(fs::path(path).c_str(), _O_WRONLY | _O_BINARY);
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
#endif
  if (fd < 0) {
    error = text::printable(path) + ": cannot open the file: " + std::strerror(errno);
    return false;
  }
  const bool written = writeAll(fd, bytes);
  const int writeError = errno;
  if (closeFile(fd) != 0 || !written) {
    error = text::printable(path) + ": cannot write the file: " + std::strerror(written ? errno : writeError);
    return false;
  }
  return true;
}

// The file a symbolic link leads to, which is the one to replace: renamed
// over, the link itself would become a regular file (for /dev/stdout, run
// as root, a file in /dev). Any other path is its own target.
fs::path followLinks(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  const fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

}  // namespace

bool replaceFile(const std::string& path, std::span<const uint8_t> bytes, std::string& error) {
  if (isSpecialFile(path)) return writeInPlace(path, bytes, error);
  const fs::path target = followLinks(path);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::random_device seed;
  std::mt19937_64 draw((uint64_t(seed()) << 32) ^ seed());
  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kNameTries && fd < 0; ++attempt) {
    std::string name = ".";  // appended piece by piece: GCC 12 misreads "." + a temporary (-Wrestrict)
    name += target.filename().string();
    name += ".tmp";
    name += std::to_string(draw() % 1000000000u);
    temporary = dir / name;
    fd = createExclusive(temporary);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = text::printable(path) + ": cannot create a file in " + text::printable(dir.string()) + ": " +
            std::strerror(errno);
    return false;
  }
  const bool written = writeAll(fd, bytes);
  const int writeError = errno;
  const bool closed = closeFile(fd) == 0;
  if (!written || !closed) {
    const int reason = written ? errno : writeError;
    std::error_code ignored;
    fs::remove(temporary, ignored);
    error = text::printable(path) + ": cannot write the file: " + std::strerror(reason);
    return false;
  }
  std::error_code ec;
  fs::rename(temporary, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    error = text::printable(path) + ": cannot replace the file: " + ec.message();
    return false;
  }
  return true;
}

}  // namespace urldb::files
