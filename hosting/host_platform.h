// What the reference host needs of its operating system. ModuleHost is
// written once over these functions; module_host_linux.cpp and
// module_host_windows.cpp implement them (the build compiles the one of its
// platform). Results follow the host codes they serve: 0 for success,
// anything else a failure the module sees as such.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace urldb::hosting::platform {

// Loads the module file (dlopen, LoadLibraryW). Throws HostError naming the
// file and the reason when it is missing, not a file or not loadable.
void* loadModule(const std::string& path);
// The address of an exported symbol, or null.
void* findExport(void* library, const char* name);
void unloadModule(void* library);

// Procedure lookup for codes 700 (load a system library by its 8-bit
// name), 702 (a procedure of it), 701 (release it) and 703 (a procedure of
// the host process itself or the system libraries every process has).
// Null when there is none.
void* openLibrary(const char* name);
void* findProcedure(void* library, const char* name);
void closeLibrary(void* library);
void* findHostProcedure(const char* name);

// Files for codes 3 (open for reading), 18 (length), 4 (read) and 7 (close).
// `path` is zero-terminated UTF-16. A read gives as many bytes as the file
// still has, up to `count`, in as many system calls as it takes.
uint32_t openFile(const char16_t* path, void** handle);
uint32_t fileLength(void* handle, uint64_t* length);
uint32_t readFile(void* handle, uint8_t* buffer, uint64_t count, uint64_t* bytesRead);
void closeFile(void* handle);

// An exclusive lock that waits, for codes 2110 to 2113. Null when none
// could be made.
void* createLock();
void acquireLock(void* lock);
void releaseLock(void* lock);
void destroyLock(void* lock);

// A value from the system's random source, for the start-up codes 2002,
// 2040 and 2045. False when the source gave nothing.
bool randomValue(uint64_t* value);

// Huge pages for the production host's large loads (hosting/huge_page_backing.h),
// in huge_pages_linux.cpp and huge_pages_windows.cpp.

// A range of the process's address space, [start, end).
struct AddressRange {
  uintptr_t start;
  uintptr_t end;
};

// The size of the huge pages the system can put under ordinary (anonymous,
// private) memory that is already there, or 0 where it offers none to this
// process (Windows; Linux with transparent huge pages set to "never").
uint64_t hugePageSize();

// The process's private anonymous writable mappings (where the C library's
// heap lives), in address order. Empty when the system does not tell.
std::vector<AddressRange> writableAnonymousMappings();

// What collapseToHugePage made of one region.
enum class CollapseResult : uint8_t {
  done,         // the region is one huge page now
  refused,      // not this region, not now (no huge page free, memory gone)
  unsupported,  // never on this system: stop asking
};

// Puts the calling thread below every ordinary thread of the system, so
// that it runs only on time no one else wants (Linux: SCHED_IDLE).
void runOnlyWhenIdle();

// Moves the memory of [start, start + size) onto one huge page, its
// contents kept, synchronously; `size` is hugePageSize() and `start` a
// multiple of it.
CollapseResult collapseToHugePage(uintptr_t start, uint64_t size);

// Has `prepare` run in the thread that forks the process just before, and
// `parent` and `child` in each process just after (Linux: pthread_atfork).
// Nothing on Windows, which does not fork.
void onFork(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace urldb::hosting::platform
