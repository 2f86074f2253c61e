// The reference host's Linux part: the dynamic loader, POSIX files, a
// mutex and getrandom.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <string>

#include "hosting/host_platform.h"
#include "hosting/module_host.h"

namespace urldb::hosting::platform {

namespace {

struct FileHandle {
  int fd;
};

}  // namespace

void* loadModule(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throw HostError(path + ": no such module file");
  if (!S_ISREG(st.st_mode)) throw HostError(path + ": not a regular file");
  // A name without a slash would send dlopen down the library search path,
  // to another file than the one just checked.
  const std::string opened = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW resolves every symbol here, so a missing one fails the load instead of a later call;
  // RTLD_LOCAL keeps the module's symbols out of other libraries' lookups.
  void* library = ::dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    std::string reason = why != nullptr ? why : "unknown error";
    // The loader's text may span lines, but a HostError message is one line.
    for (char& c : reason) {
      if (c == '\n') c = ' ';
    }
    throw HostError(path + ": not a loadable module (" + reason + ")");
  }
  return library;
}

void* findExport(void* library, const char* name) { return ::dlsym(library, name); }

void unloadModule(void* library) { ::dlclose(library); }

void* openLibrary(const char* name) { return ::dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* findProcedure(void* library, const char* name) { return ::dlsym(library, name); }

void closeLibrary(void* library) { ::dlclose(library); }

// Searches the program and globally visible libraries; what was opened with RTLD_LOCAL alone is
// not found.
void* findHostProcedure(const char* name) { return ::dlsym(RTLD_DEFAULT, name); }

// Returns 0 with a handle that closeFile must free, 2 when the open fails for whatever reason, or
// 5 when the path opens but is no regular file. On 2 and 5 *handle is left unset.
uint32_t openFile(const char16_t* path, void** handle) {
  const std::string utf8 = utf8Of(path);
  // Non-blocking, so that a FIFO fails the regular-file check below instead
  // of waiting for a writer.
  const int fd = ::open(utf8.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 2;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return 5;
  }
  *handle = new FileHandle{fd};
  return 0;
}

uint32_t fileLength(void* handle, uint64_t* length) {
  struct stat st{};
  if (::fstat(static_cast<FileHandle*>(handle)->fd, &st) != 0) return 1;
  *length = uint64_t(st.st_size);
  return 0;
}

// Repeats read until count bytes or end of file, since one call may give fewer. With 6 bytes left
// and count 10, it reads 6, then 0, and returns success with *bytesRead 6. On an error *bytesRead
// is not written.
uint32_t readFile(void* handle, uint8_t* buffer, uint64_t count, uint64_t* bytesRead) {
  const int fd = static_cast<FileHandle*>(handle)->fd;
  uint64_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd, buffer + done, count - done);
    if (n < 0) {
      // A signal came before any byte was read; the same read is tried again.
      if (errno == EINTR) continue;
      return 1;
    }
    if (n == 0) break;
    done += uint64_t(n);
  }
  *bytesRead = done;
  return 0;
}

void closeFile(void* handle) {
  auto* file = static_cast<FileHandle*>(handle);
  ::close(file->fd);
  delete file;
}

// Null when memory runs out, not an exception.
void* createLock() { return new (std::nothrow) std::mutex; }

// Not recursive: the holding thread must not acquire it again, and must itself release it.
void acquireLock(void* lock) { static_cast<std::mutex*>(lock)->lock(); }

void releaseLock(void* lock) { static_cast<std::mutex*>(lock)->unlock(); }

void destroyLock(void* lock) { delete static_cast<std::mutex*>(lock); }

bool randomValue(uint64_t* value) {
  uint64_t v = 0;
  // Flags 0 waits until the kernel's source is seeded. On failure *value stays untouched.
  if (::getrandom(&v, sizeof v, 0) != sizeof v) return false;
  *value = v;
  return true;
}

}  // namespace urldb::hosting::platform
