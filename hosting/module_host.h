// The reference host: loads a module build, starts and stops it, answers
// every host service code, and counts what the module asks of it.
//
// One ModuleHost is active per process at a time (the host service
// functions handed to the module are plain functions and reach the active
// host through a process-wide pointer).
//
// The host is made in one of two modes (hosting/host_memory.h): audited,
// the test host, which tracks every block, counts every request and can be
// told to fail; or production, which answers the memory codes at the
// allocator's own speed and counts only what costs nothing to count. Tools
// and benchmarks use production; tests that read leak counts, bytes or
// memory-code counters, or inject failures, use audited (the default).
//
// Sections (code 3032) come from the database container: the one embedded
// in the module's image, verified when the module is loaded, or a container
// file given with useContainerFile. Either way the payloads are lent in
// place, never copied, except section 2 (114 bytes): the module may convert
// its header in place, so it is lent from a writable copy. setSection
// overrides one section with bytes of the caller's (lent in place too, and
// they must outlive their use by the module); removeSection makes one
// missing.
//
// A production host moves a large database's blocks onto huge pages after
// each load whose blocks came to more than a few megabytes, where the
// system offers them (hosting/huge_page_backing.h): the environment
// variable URLDB_HUGE_PAGES=0, or hugePages().setEnabled(false), turns that
// off. An audited host leaves its blocks where they are.
//
// The container can be switched at any time, also while the module runs on
// other threads: the next 3032 serves the new container's bytes, and every
// lend of the old one stays valid until it comes back with 3033 (the old
// container's memory goes with its last lend). A host updating its database
// switches the container, then loads each kind again.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbtools/container.h"
#include "hosting/host_memory.h"
#include "hosting/huge_page_backing.h"
#include "urldb/abi.h"

namespace urldb::hosting {

class HostArgs;

// A one-line description of what went wrong, naming the file involved.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the host has seen. Counters are safe to read while the module runs.
// A production host leaves the memory codes out of every counter: calls,
// forwardedCalls and unlockedCalls of 100 to 102, allocationRequests,
// failedAllocations and badFrees stay 0.
struct HostCounters {
  static constexpr uint32_t kCodes = 4000;
  std::array<std::atomic<uint64_t>, kCodes> calls{};          // per code, bit 31 stripped
  std::array<std::atomic<uint64_t>, kCodes> forwardedCalls{};  // those that came with bit 31
  std::atomic<uint64_t> allocationRequests{0};                 // 100 and 102
  std::atomic<uint64_t> failedAllocations{0};
  std::atomic<uint64_t> badFrees{0};  // 101 of a block the host never gave
  std::array<std::atomic<uint64_t>, 9> sectionsLent{};      // by section id
  std::array<std::atomic<uint64_t>, 9> sectionsReturned{};  // by section id
  std::atomic<uint64_t> badSectionReturns{0};
  std::atomic<uint64_t> locksCreated{0};
  std::atomic<uint64_t> locksDestroyed{0};
  std::atomic<uint64_t> lockAcquires{0};
  std::atomic<uint64_t> lockReleases{0};
  std::atomic<int64_t> lockHolders{0};      // inside any host lock right now
  std::atomic<uint64_t> lockOverlaps{0};    // two holders of one lock at once
  std::atomic<uint64_t> filesOpened{0};
  std::atomic<uint64_t> filesClosed{0};
  std::atomic<void*> lastNotifyCell{nullptr};
  // Memory (100 to 102) and section (3032, 3033) requests from a thread that
  // held no host lock at the time.
  std::atomic<uint64_t> unlockedCalls{0};

  uint64_t callsOf(uint32_t code) const { return code < kCodes ? calls[code].load() : 0; }
  int64_t sectionsOutstanding(uint32_t id) const {
    return int64_t(sectionsLent[id].load()) - int64_t(sectionsReturned[id].load());
  }
  void reset();
};

class ModuleHost {
 public:
  // Loads the module file (dlopen, LoadLibraryW), finds module_init_entry
  // and the container embedded in its image, and verifies that container.
  // Throws HostError naming the file when it is not a loadable module or its
  // container is damaged (with the container reader's message). On Linux a
  // module that carries no container loads; its sections are then missing
  // until a container file or setSection supplies them. On Windows a DLL
  // without the resource RCDATA "RSRC" (language 1033) is refused: the
  // platform's modules always carry it.
  explicit ModuleHost(const std::string& modulePath, HostMode mode = HostMode::audited);
  // The same, serving the sections of this container file from the start
  // (as useContainerFile): the embedded container is located but, never
  // being served, not checked, so each byte is checked once per process.
  ModuleHost(const std::string& modulePath, HostMode mode, const std::string& containerFile);
  ~ModuleHost();  // stops a started module and unloads the file
  // For a process about to end: the destructor then leaves the module as it
  // is (started, its databases loaded, its file mapped) and frees none of
  // its blocks, so that the end of the process gives back at once what the
  // module would take the time to free block by block. Nothing may call
  // into the module after the host is gone.
  void leaveModuleAtExit() { leaveModule_ = true; }
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;

  const std::string& modulePath() const { return path_; }
  void* libraryHandle() const { return library_; }

  // Operation 0 with this host's service function and handle.
  uint32_t start(uint32_t initFlags = 0, ModuleInterface** interfaceSlot = nullptr);
  // Operation 1.
  uint32_t stop();
  // module_init_entry exactly as given, for tests of its arguments.
  uint32_t entry(int32_t operation, ModuleInterface** interfaceSlot, uintptr_t initArg3,
                 uintptr_t initArg4, HostServiceFn hostService, uint32_t initFlags,
                 uintptr_t hostHandle);

  // The module's service function from the last start (null before).
  ModuleServiceFn service() const { return interface_ ? interface_->moduleService : nullptr; }
  ModuleInterface* interfaceRecord() const { return interface_; }
  static HostServiceFn hostServiceFunction();
  uintptr_t hostHandle() const { return reinterpret_cast<uintptr_t>(this); }

  // The module's own codes.
  uint32_t ready();
  uint32_t acquire(int32_t kind, ViewDescriptor* descriptor);
  uint32_t release(ViewDescriptor* descriptor);
  uint32_t load(int32_t kind);
  uint32_t loadFile(int32_t kind, const char16_t* utf16Path);
  uint32_t loadFile(int32_t kind, const std::string& utf8Path);
  uint32_t unload(int32_t kind);
  uint32_t loadRaw(int32_t kind);

  // Serves the sections from this container file from the next fetch on,
  // while sections lent from the container before stay valid until given
  // back. Throws HostError naming the file when it cannot be read or is
  // damaged; the container served before then stays.
  void useContainerFile(const std::string& path);
  // The same, from bytes already in memory (described as `name`).
  void useContainerBytes(std::vector<uint8_t> bytes, const std::string& name);
  // The container served now. The references below stay valid until the
  // next switch; read them on the thread that switches.
  bool hasContainer() const;
  // Where the container came from ("<module> (embedded)" or the file's path).
  const std::string& containerOrigin() const;
  std::span<const uint8_t> containerBytes() const;
  // The verified sections of the container, by section id 1 to 8.
  const std::vector<dbtools::ContainerSection>& containerSections() const;
  // Containers switched away from whose lends are not all back yet.
  uint64_t containersStillLent() const;

  // Sections served for 3032 (ids 1 to 8). Bytes are lent in place.
  // Overrides one section; a span without data (even empty) makes it missing.
  void setSection(uint32_t id, std::span<const uint8_t> bytes);
  void removeSection(uint32_t id);                                // make it missing
  void restoreSection(uint32_t id);                               // back to the container
  // As setSection, but lends a writable copy the host keeps (until the next
  // setSectionCopy of the id or the host's end). For bytes the module may
  // convert in place, section 2 above all, when the original is read-only.
  void setSectionCopy(uint32_t id, std::span<const uint8_t> bytes);
  // What 3032 would lend for id now (empty when missing).
  std::span<const uint8_t> section(uint32_t id) const;
  bool sectionPresent(uint32_t id) const;

  HostMode mode() const { return memory_.mode(); }
  HostCounters& counters() { return counters_; }
  const HostCounters& counters() const { return counters_; }
  // Blocks the module holds now (both modes).
  uint64_t liveAllocations() const { return memory_.liveAllocations(); }
  // Bytes the module holds now. Audited mode only (std::logic_error).
  uint64_t liveBytes() const { return memory_.liveBytes(); }
  std::vector<uint32_t> forwardLog() const;  // codes that arrived with bit 31, in order
  void clearForwardLog();
  // The UTF-16 path of the last code-3 request, as the module sent it.
  std::u16string lastOpenedPath() const;

  // Fault injection. Allocation requests (100, and 102 asking for memory)
  // are numbered from 1 after the call; request n fails, and with
  // andAfter every request from n on fails too. Audited mode only
  // (std::logic_error).
  void failAllocation(uint64_t n, bool andAfter = false) { memory_.failAllocation(n, andAfter); }
  void clearAllocationFailure() { memory_.clearAllocationFailure(); }
  // The next `count` code-3032 requests fail.
  void failSectionGets(uint32_t count) { failSectionGets_ = count; }
  // Code 4 reads at most this many bytes (simulates a short read).
  void limitFileReads(uint64_t maxBytes) { fileReadLimit_ = maxBytes; }
  void clearFileReadLimit() { fileReadLimit_ = UINT64_MAX; }
  // Code 2110 fails from now on.
  void failLockCreation(bool fail) { failLockCreate_ = fail; }

  // Answers one host code (bit 31 stripped), reading its argument slots.
  uint32_t answer(uint32_t code, class HostArgs& args);
  // The same for the memory codes 100 to 102 alone, counting nothing.
  uint32_t answerMemory(uint32_t code, class HostArgs& args);
  // What answers the memory codes.
  HostMemory& memory() { return memory_; }
  // What moves large loads onto huge pages.
  HugePageBacking& hugePages() { return hugePages_; }
  // Whether the counters see this code (bit 31 stripped): a production host
  // leaves the memory codes out.
  bool countsCode(uint32_t code) const {
    return memory_.mode() == HostMode::audited || code < URLDB_HOST_ALLOC ||
           code > URLDB_HOST_REALLOC;
  }

 private:
  uint32_t startValue(uint64_t* out);
  // A load through the module's service function, with the huge-page
  // backing's watch around it.
  template <typename Load>
  uint32_t watchedLoad(Load load);
  void openModule(bool adoptEmbedded);
  uint32_t lendSection(uint32_t id, const uint8_t** data, uint32_t* size);
  uint32_t takeBackSection(const uint8_t* data);

  std::string path_;
  void* library_ = nullptr;
  ModuleInitEntryFn entry_ = nullptr;
  ModuleInterface* interface_ = nullptr;
  bool started_ = false;
  bool leaveModule_ = false;

  HostCounters counters_;
  HostMemory memory_;
  HugePageBacking hugePages_;

  mutable std::mutex logMutex_;
  std::vector<uint32_t> forwardLog_;
  std::u16string lastOpenedPath_;

  // One container served now or before: its bytes (the module image's, or
  // owned in storage), its verified sections and the writable copy of
  // section 2, which the module converts a block header in the other byte
  // order in (the embedded container is read-only). Each lend of it holds a
  // reference, so it outlives a switch until its last lend is back.
  struct ServedContainer {
    std::vector<uint8_t> storage;
    std::span<const uint8_t> bytes;
    std::vector<dbtools::ContainerSection> sections;
    std::vector<uint8_t> blockHeaderCopy;
    std::string origin;
  };
  static std::shared_ptr<ServedContainer> verifiedContainer(std::vector<uint8_t> storage,
                                                            std::span<const uint8_t> bytes,
                                                            const std::string& origin);
  // What 3032 lends for id now, and what keeps those bytes alive; under
  // lendMutex_.
  std::span<const uint8_t> sectionLocked(uint32_t id, std::shared_ptr<const void>* keep) const;

  // Everything below up to the lends is guarded by lendMutex_.
  std::shared_ptr<ServedContainer> container_;
  enum class SectionState : uint8_t { fromContainer, overridden, removed };
  std::array<SectionState, 9> sectionState_{};
  std::array<std::span<const uint8_t>, 9> overrides_{};
  std::array<std::shared_ptr<std::vector<uint8_t>>, 9> sectionCopies_{};
  std::array<std::shared_ptr<const void>, 9> overrideKeep_{};  // a copy, or nothing
  // Outstanding lends: the address lent, its section id and what keeps its
  // bytes alive, one per lend, so a 3033 is matched even after the section
  // was overridden or the container switched since.
  struct Lend {
    uint32_t id;
    std::shared_ptr<const void> keep;
  };
  mutable std::mutex lendMutex_;
  std::multimap<const uint8_t*, Lend> lends_;
  std::vector<std::weak_ptr<ServedContainer>> switchedAway_;
  std::atomic<uint32_t> failSectionGets_{0};
  std::atomic<uint64_t> fileReadLimit_{UINT64_MAX};
  std::atomic<bool> failLockCreate_{false};
};

// UTF-16 text of a UTF-8 path, zero-terminated.
std::u16string utf16Of(const std::string& utf8);
std::string utf8Of(const char16_t* utf16);

}  // namespace urldb::hosting
