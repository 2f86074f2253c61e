// The reference host's Windows part: the loader, files, locks and the random
// source of Win32.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <initializer_list>
#include <new>
#include <string>

#include "hosting/host_platform.h"
#include "hosting/module_host.h"

namespace urldb::hosting::platform {

namespace {

// The system's text for a Win32 error code, on one line.
std::string errorText(DWORD code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = "error " + std::to_string(code);
  if (n != 0 && text != nullptr) {
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
    }
    for (char& c : message) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    if (!message.empty()) out += ": " + message;
  }
  if (text != nullptr) LocalFree(text);
  return out;
}

// Win32 paths take backslashes; the loader does not always accept others.
std::wstring windowsPath(const std::string& utf8) {
  const std::u16string utf16 = utf16Of(utf8);
  std::wstring out(utf16.begin(), utf16.end());
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

}  // namespace

void* loadModule(const std::string& path) {
  const std::wstring wide = windowsPath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw HostError(path + ": no such module file");
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) throw HostError(path + ": not a regular file");
  // A module's own load entry only reports success; no dialog may stop a
  // test run when the file is no image at all.
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // A relative path would send LoadLibraryW down the DLL search order (the
  // program's folder first), to another file than the one just checked.
  std::wstring full(GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
  const DWORD fullLength = full.empty() ? 0 : GetFullPathNameW(wide.c_str(), DWORD(full.size()), full.data(), nullptr);
  full.resize(fullLength > 0 && fullLength < full.size() ? fullLength : 0);
  HMODULE library = LoadLibraryW(full.empty() ? wide.c_str() : full.c_str());
  const DWORD error = GetLastError();
  SetErrorMode(previousMode);
  if (library == nullptr) throw HostError(path + ": not a loadable module (" + errorText(error) + ")");
  return library;
}

void* findExport(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unloadModule(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

void* openLibrary(const char* name) {
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE library = LoadLibraryA(name);
  SetErrorMode(previousMode);
  return library;
}

void* findProcedure(void* library, const char* name) { return findExport(library, name); }

void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

void* findHostProcedure(const char* name) {
  // The host program first, then the system libraries loaded into every
  // process (where, for one, the structured-exception handler lives).
  for (const wchar_t* image : {static_cast<const wchar_t*>(nullptr), L"ntdll.dll", L"kernel32.dll"}) {
    HMODULE module = GetModuleHandleW(image);
    if (module == nullptr) continue;
    if (FARPROC address = GetProcAddress(module, name)) return reinterpret_cast<void*>(address);
  }
  return nullptr;
}

uint32_t openFile(const char16_t* path, void** handle) {
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  // Directories do not open without backup semantics; devices and pipes
  // are no database files either.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return 5;
  }
  *handle = file;
  return 0;
}

uint32_t fileLength(void* handle, uint64_t* length) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(static_cast<HANDLE>(handle), &size) || size.QuadPart < 0) return 1;
  *length = uint64_t(size.QuadPart);
  return 0;
}

uint32_t readFile(void* handle, uint8_t* buffer, uint64_t count, uint64_t* bytesRead) {
  // ReadFile takes a 32-bit count: large reads go in pieces.
  constexpr uint64_t kPiece = 1u << 30;
  uint64_t done = 0;
  while (done < count) {
    const DWORD want = DWORD(count - done < kPiece ? count - done : kPiece);
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle), buffer + done, want, &got, nullptr)) return 1;
    if (got == 0) break;  // end of file
    done += got;
  }
  *bytesRead = done;
  return 0;
}

void closeFile(void* handle) { CloseHandle(static_cast<HANDLE>(handle)); }

void* createLock() {
  auto* lock = new (std::nothrow) SRWLOCK;
  if (lock != nullptr) InitializeSRWLock(lock);
  return lock;
}

void acquireLock(void* lock) { AcquireSRWLockExclusive(static_cast<SRWLOCK*>(lock)); }

void releaseLock(void* lock) { ReleaseSRWLockExclusive(static_cast<SRWLOCK*>(lock)); }

void destroyLock(void* lock) { delete static_cast<SRWLOCK*>(lock); }

bool randomValue(uint64_t* value) {
  uint64_t v = 0;
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&v), sizeof v,
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return false;
  }
  *value = v;
  return true;
}

}  // namespace urldb::hosting::platform
