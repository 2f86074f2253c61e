/*
 * Loads a urldb module, drives it through its entry and service functions, and answers the
 * numbered requests it makes in return. Those requests arrive at one variadic C function that
 * finds its host through a process-wide pointer, so a second host in the same process is refused.
 * Arguments are read slot by slot from a va_list, then answered from the allocator, the platform
 * layer or the database container. Container sections are lent with shared ownership, so a
 * container can be switched while the module still holds its bytes. Loads and acquires go through
 * the record that a start leaves behind; before a start they return URLDB_NOT_STARTED.
 */
#include "hosting/module_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <type_traits>

#include "hosting/host_platform.h"
#include "hosting/module_image.h"

namespace urldb::hosting {

// The slots of one host call, read in order from a va_list.
class HostArgs {
 public:
  // The list is borrowed and must outlive this object. Reading moves the list itself, so slots a
  // request does not use still have to be read past to reach the later ones.
  explicit HostArgs(va_list* list) : list_(list) {}
  uint64_t next() { return va_arg(*list_, uint64_t); }
  template <typename T>
  T* pointer() {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(next()));
  }

 private:
  va_list* list_;
};

namespace {

// Claimed by compare-and-swap in openModule and given up in deactivate. It is the only way from
// the C entry point to a host, since that function gets no host object.
std::atomic<ModuleHost*> g_active{nullptr};

// Host locks the calling thread holds now.
thread_local int t_locksHeld = 0;

// A lock the module creates through 2110: the system's lock, and how many
// threads are inside it (more than one is a fault of the lock).
struct HostLock {
  void* native = nullptr;
  // Raised just after the native lock is taken and lowered just before it is let go, so a working
  // lock never shows an entering thread anything but 0.
  std::atomic<int> holders{0};
};

// How many codes from 100 the service function answers at once, without
// looking for the host: 2 (100 and 101) while a production host is active,
// whose answers to them need nothing of the host; else 0. One compare of
// the code against it decides. Set after g_active, cleared before it.
std::atomic<uint32_t> g_directMemoryCodes{0};

// Call only once g_active holds this host. The release store pairs with the acquire load in
// hostServiceEntry.
void activate(ModuleHost* host) {
  g_directMemoryCodes.store(host->mode() == HostMode::production ? 2 : 0, std::memory_order_release);
}

// Closes the direct path first, then the pointer. A module left loaded gets 1 for requests it
// makes after this. Calls already under way are not waited for.
void deactivate() {
  g_directMemoryCodes.store(0, std::memory_order_release);
  g_active.store(nullptr);
}

// Every code but a production host's 100 and 101. Out of line, so that the
// service function takes the va_list's address on this path only.
[[gnu::noinline]] uint32_t serve(uint32_t code, va_list* outer) {
  ModuleHost* host = g_active.load(std::memory_order_acquire);
  if (host == nullptr) return 1;
  // Tested on the code as it came, flag included, so what gets through here is a direct memory
  // request whose arguments lie in the outer list.
  if (!host->countsCode(code)) {
    HostArgs args(outer);
    return host->answerMemory(code, args);
  }
  if ((code & URLDB_CODE_VA_LIST) != 0) {
    // A forwarded call is counted under its plain code here and again in answer under calls. The
    // bound keeps an unknown code from indexing past the array.
    const uint32_t plain = code & ~URLDB_CODE_VA_LIST;
    if (plain < HostCounters::kCodes && host->countsCode(plain)) {
      host->counters().forwardedCalls[plain]++;
    }
#if defined(_WIN64)
    // Windows x64: va_list is a pointer to the caller's slots.
    va_list inner = va_arg(*outer, va_list);
    HostArgs args(&inner);
#else
    // x86-64 System V: va_list is an array of one tag, so the argument is
    // a pointer to the caller's tag, read in place.
    using Tag = std::remove_extent_t<va_list>;
    Tag* tag = va_arg(*outer, Tag*);
    // An array and its first element share an address, so the tag pointer can stand for a pointer
    // to the list. Reading through it advances the forwarder's own list, whereas the Windows
    // branch advances a copy.
    HostArgs args(reinterpret_cast<va_list*>(tag));
#endif
    // The flag stays in the code so that answer can tell a forwarded call and log it.
    return host->answer(code, args);
  }
  HostArgs args(outer);
  return host->answer(code, args);
}

uint32_t hostServiceEntry(uint32_t code, ...) {
  // The range test below is one unsigned compare: 100 gives 0 and 101 gives 1, both under a limit
  // of 2, while 99 wraps to 4294967295 and fails. With a limit of 0 no code passes, so an audited
  // or absent host takes the slow path.
  uint32_t result;
  // A production host's memory codes, the hot path of loading and
  // matching (a block per node and entry loaded, one allocation and one
  // free per id a match yields), straight to the allocator. This path has
  // a va_list of its own whose address is never taken, so that the
  // compiler reads its slots without going through the list.
  if (code - URLDB_HOST_ALLOC < g_directMemoryCodes.load(std::memory_order_acquire)) {
    va_list slots;
    va_start(slots, code);
    if (code == URLDB_HOST_ALLOC) {
      // Size is read in a statement of its own, because two va_arg reads within one argument list
      // could run in either order and swap the slots.
      const uint64_t size = va_arg(slots, uint64_t);
      result = HostMemory::productionAllocate(size, reinterpret_cast<void**>(uintptr_t(va_arg(slots, uint64_t))));
    } else {
      result = HostMemory::productionFree(reinterpret_cast<void*>(uintptr_t(va_arg(slots, uint64_t))));
    }
    va_end(slots);
    return result;
  }
  va_list outer;
  va_start(outer, code);
  result = serve(code, &outer);
  va_end(outer);
  return result;
}

}  // namespace

// Clears one counter after another, not as a single step, so call it while the module is quiet.
// With a lock still held, its later release would count lockHolders down from 0.
void HostCounters::reset() {
  for (auto& c : calls) c = 0;
  for (auto& c : forwardedCalls) c = 0;
  allocationRequests = 0;
  failedAllocations = 0;
  badFrees = 0;
  for (auto& c : sectionsLent) c = 0;
  for (auto& c : sectionsReturned) c = 0;
  badSectionReturns = 0;
  unlockedCalls = 0;
  locksCreated = locksDestroyed = lockAcquires = lockReleases = 0;
  lockHolders = 0;
  lockOverlaps = 0;
  filesOpened = filesClosed = 0;
  lastNotifyCell = nullptr;
}

// Decodes by the lead byte's high bits. E2 82 AC gives 0x2000 + 0x80 + 0x2C = U+20AC. Each length
// test also checks that the trailing bytes exist, so a sequence cut off by the end of the string
// is not read past it.
std::u16string utf16Of(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c >> 5) == 6 && i + 1 < utf8.size()) {
      cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      n = 2;
    } else if ((c >> 4) == 14 && i + 2 < utf8.size()) {
      cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      n = 3;
    } else if ((c >> 3) == 30 && i + 3 < utf8.size()) {
      cp = ((c & 0x07) << 18) | ((utf8[i + 1] & 0x3F) << 12) | ((utf8[i + 2] & 0x3F) << 6) |
           (utf8[i + 3] & 0x3F);
      n = 4;
    } else {
      // A stray byte or a cut-off sequence becomes U+FFFD and uses up one byte, so decoding
      // resumes at the very next one.
      cp = 0xFFFD;
      n = 1;
    }
    if (cp >= 0x10000) {
      // Above U+FFFF a surrogate pair is needed. U+1F600 less 0x10000 is 0xF600: the top ten bits
      // 0x3D give D83D, the low ten 0x200 give DE00.
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += n;
  }
  return out;
}

// The input must end in a zero unit. That also makes the look at utf16[i + 1] valid, since at
// worst it reads the terminator, which is no low surrogate.
std::string utf8Of(const char16_t* utf16) {
  std::string out;
  for (size_t i = 0; utf16[i] != 0; ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp < 0xDC00 && utf16[i + 1] >= 0xDC00 && utf16[i + 1] < 0xE000) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step of i skips the
      // low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      // A surrogate without its partner is written as U+FFFD, so the output never holds an encoded
      // surrogate.
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Serves the container embedded in the module when there is one. Finding none is no error: the
// host opens without a container and one can be given later.
ModuleHost::ModuleHost(const std::string& modulePath, HostMode mode)
    : path_(modulePath), memory_(mode, counters_), hugePages_(mode == HostMode::production) {
  openModule(true);
}

ModuleHost::ModuleHost(const std::string& modulePath, HostMode mode,
                       const std::string& containerFile)
    : path_(modulePath), memory_(mode, counters_), hugePages_(mode == HostMode::production) {
  openModule(false);
  try {
    useContainerFile(containerFile);
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the claim on g_active
    // and the library are given back by hand here.
    deactivate();
    platform::unloadModule(library_);
    library_ = nullptr;
    throw;
  }
}

// Takes the process-wide claim last. A failure before that point has only the library to undo, and
// a bad module never blocks another host.
void ModuleHost::openModule(bool adoptEmbedded) {
  library_ = platform::loadModule(path_);
  entry_ = reinterpret_cast<ModuleInitEntryFn>(platform::findExport(library_, URLDB_ENTRY_NAME));
  if (entry_ == nullptr) {
    platform::unloadModule(library_);
    library_ = nullptr;
    throw HostError(path_ + ": not a urldb module (no " URLDB_ENTRY_NAME " export)");
  }
  try {
    // Located either way, so that an image the platform's hosts would
    // refuse is refused here too.
    const EmbeddedContainer embedded = findEmbeddedContainer(path_, library_);
    if (embedded.found && adoptEmbedded) {
      container_ = verifiedContainer({}, embedded.bytes, path_ + " (embedded)");
    }
  } catch (...) {
    platform::unloadModule(library_);
    library_ = nullptr;
    throw;
  }
  ModuleHost* expected = nullptr;
  // Succeeds only from null. The failure branch must not call deactivate, which would wipe the
  // claim of the host that is running.
  if (!g_active.compare_exchange_strong(expected, this)) {
    platform::unloadModule(library_);
    library_ = nullptr;
    throw HostError(path_ + ": another module host is active in this process");
  }
  activate(this);
}

ModuleHost::~ModuleHost() {
  if (leaveModule_) {
    // The module stays loaded and is not stopped, so it may go on using its blocks; memory_ has to
    // drop its record of them before it is destroyed.
    memory_.forgetBlocks();
    deactivate();
    return;
  }
  // Stop and unload run while the host is still active, because the module may call back to free
  // blocks, locks and sections as it shuts down.
  if (started_) stop();
  if (library_ != nullptr) platform::unloadModule(library_);
  // An audited host frees the blocks the module still held as memory_ goes
  // (tests read liveAllocations() before this point to find leaks).
  deactivate();
}

HostServiceFn ModuleHost::hostServiceFunction() { return &hostServiceEntry; }

// With no slot given, a local one starting at null is used. It may die on return, since entry
// keeps the record's address and not the slot's.
uint32_t ModuleHost::start(uint32_t initFlags, ModuleInterface** interfaceSlot) {
  ModuleInterface* local = nullptr;
  ModuleInterface** slot = interfaceSlot != nullptr ? interfaceSlot : &local;
  const uint32_t result = entry(0, slot, 0, 0, &hostServiceEntry, initFlags, hostHandle());
  return result;
}

uint32_t ModuleHost::stop() { return entry(1, nullptr, 0, 0, nullptr, 0, 0); }

uint32_t ModuleHost::entry(int32_t operation, ModuleInterface** interfaceSlot, uintptr_t initArg3,
                           uintptr_t initArg4, HostServiceFn hostService, uint32_t initFlags,
                           uintptr_t hostHandle) {
  // Remembered to tell a record this call stored from one already there. A changed slot is adopted
  // even when the start reports failure; an unchanged one only when the result is 0, as when a
  // module started again hands out the same record.
  ModuleInterface* const before = interfaceSlot != nullptr ? *interfaceSlot : nullptr;
  const uint32_t result =
      entry_(operation, interfaceSlot, initArg3, initArg4, hostService, initFlags, hostHandle);
  // The module's record is what a start put into the slot; a refused start
  // leaves another module's record there.
  if (operation == 0 && interfaceSlot != nullptr && *interfaceSlot != nullptr &&
      (*interfaceSlot != before || result == 0) && (*interfaceSlot)->moduleService != nullptr) {
    interface_ = *interfaceSlot;
  }
  if (operation == 0 && result == 0) started_ = true;
  // Cleared whatever the stop returned, so the destructor does not stop the module a second time.
  if (operation == 1) started_ = false;
  return result;
}

namespace {
uint32_t notStarted() { return URLDB_NOT_STARTED; }
}  // namespace

uint32_t ModuleHost::ready() { return service() ? service()(URLDB_CODE_READY) : notStarted(); }

// The kind is sign-extended to fill a whole 64-bit slot: -1 travels as all ones. A bare int32_t in
// a variadic call would leave the upper half of the slot unspecified.
uint32_t ModuleHost::acquire(int32_t kind, ViewDescriptor* d) {
  return service() ? service()(URLDB_CODE_ACQUIRE, uint64_t(int64_t(kind)), d) : notStarted();
}

uint32_t ModuleHost::release(ViewDescriptor* d) {
  return service() ? service()(URLDB_CODE_RELEASE, d) : notStarted();
}

// Brackets a load with the huge page bookkeeping. endLoad runs after a failed load too, with
// false, so what beginLoad noted is handed back either way. The not-started check comes first, so
// beginLoad is never left without its endLoad.
template <typename Load>
uint32_t ModuleHost::watchedLoad(Load load) {
  if (!service()) return notStarted();
  std::unique_ptr<RegionSet> noted = hugePages_.beginLoad();
  const uint32_t result = load(service());
  hugePages_.endLoad(std::move(noted), result == URLDB_OK);
  return result;
}

uint32_t ModuleHost::load(int32_t kind) {
  return watchedLoad([&](ModuleServiceFn s) { return s(URLDB_CODE_LOAD, uint64_t(int64_t(kind))); });
}

uint32_t ModuleHost::loadFile(int32_t kind, const char16_t* path) {
  return watchedLoad([&](ModuleServiceFn s) { return s(URLDB_CODE_LOAD_FILE, uint64_t(int64_t(kind)), path); });
}

// The converted path lives only until the inner call returns.
uint32_t ModuleHost::loadFile(int32_t kind, const std::string& utf8Path) {
  const std::u16string path = utf16Of(utf8Path);
  return loadFile(kind, path.c_str());
}

uint32_t ModuleHost::unload(int32_t kind) {
  return service() ? service()(URLDB_CODE_UNLOAD, uint64_t(int64_t(kind))) : notStarted();
}

uint32_t ModuleHost::loadRaw(int32_t kind) {
  return watchedLoad([&](ModuleServiceFn s) { return s(URLDB_CODE_LOAD_RAW, uint64_t(int64_t(kind))); });
}

// Takes either storage to own or, with storage empty, a view of bytes that must outlive the
// container, as with an embedded one. Throws before anything is published if the container does
// not verify.
std::shared_ptr<ModuleHost::ServedContainer> ModuleHost::verifiedContainer(
    std::vector<uint8_t> storage, std::span<const uint8_t> bytes, const std::string& origin) {
  auto c = std::make_shared<ServedContainer>();
  c->storage = std::move(storage);
  // The view is taken from storage in its final place, after the move, so the parsed sections
  // point into memory that this object owns.
  c->bytes = c->storage.empty() ? bytes : std::span<const uint8_t>(c->storage);
  dbtools::ContainerReadResult verdict = dbtools::readContainer(c->bytes);
  if (!verdict.ok()) throw HostError(origin + ": damaged database container: " + verdict.error);
  c->sections = std::move(verdict.sections);
  c->origin = origin;
  // Sections are stored from id 1 at index 0, so this is section 2. sectionLocked serves this copy
  // in place of the container's own bytes.
  const auto blockHeader = c->sections[1].payload;
  c->blockHeaderCopy.assign(blockHeader.begin(), blockHeader.end());
  return c;
}

void ModuleHost::useContainerFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw HostError(path + ": cannot open the container file");
  // A container's offsets are 32-bit: anything longer is not one, and a
  // device without end (/dev/zero) is refused at that bound rather than
  // read until the memory runs out.
  constexpr size_t kMaxContainerBytes = UINT32_MAX;
  std::vector<uint8_t> bytes;
  char chunk[1 << 16];
  // The last, short read sets the fail state but still delivers bytes, hence the gcount test. A
  // file of 100000 bytes comes as 65536, then 34464, then 0, which ends the loop.
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    const size_t n = size_t(file.gcount());
    // Compared by subtraction so that the sum cannot overflow. The stored size never passes the
    // bound, so the difference cannot wrap.
    if (n > kMaxContainerBytes - bytes.size()) throw HostError(path + ": is larger than 4 GiB, not a container");
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  // Tells a read error from the plain end of the file, which also ends the loop.
  if (file.bad()) throw HostError(path + ": cannot read the container file");
  useContainerBytes(std::move(bytes), path);
}

void ModuleHost::useContainerBytes(std::vector<uint8_t> bytes, const std::string& name) {
  if (bytes.empty()) throw HostError(name + ": damaged database container: no bytes");
  // Verified before anything changes, so a damaged one leaves the old container serving.
  std::shared_ptr<ServedContainer> next = verifiedContainer(std::move(bytes), {}, name);
  // Declared outside the locked block, so that freeing a large container does not happen with
  // lendMutex_ held.
  std::shared_ptr<ServedContainer> previous;
  {
    std::lock_guard<std::mutex> guard(lendMutex_);
    previous = std::move(container_);
    container_ = std::move(next);
    std::erase_if(switchedAway_, [](const auto& w) { return w.expired(); });
    // Kept as a weak reference: it lets containersStillLent see the old container without keeping
    // it alive.
    if (previous != nullptr) switchedAway_.push_back(previous);
  }
  // previous goes here unless a lend still holds it.
}

bool ModuleHost::hasContainer() const {
  std::lock_guard<std::mutex> guard(lendMutex_);
  return container_ != nullptr;
}

// The reference points into the current container, so it is good only until a switch, unless a
// lend still holds that container. The same goes for the spans and section list returned below.
const std::string& ModuleHost::containerOrigin() const {
  static const std::string none;
  std::lock_guard<std::mutex> guard(lendMutex_);
  return container_ != nullptr ? container_->origin : none;
}

std::span<const uint8_t> ModuleHost::containerBytes() const {
  std::lock_guard<std::mutex> guard(lendMutex_);
  return container_ != nullptr ? container_->bytes : std::span<const uint8_t>();
}

const std::vector<dbtools::ContainerSection>& ModuleHost::containerSections() const {
  static const std::vector<dbtools::ContainerSection> none;
  std::lock_guard<std::mutex> guard(lendMutex_);
  return container_ != nullptr ? container_->sections : none;
}

// Counts containers switched away from that something still owns. One drops out when the last lend
// of its sections is taken back.
uint64_t ModuleHost::containersStillLent() const {
  std::lock_guard<std::mutex> guard(lendMutex_);
  return uint64_t(std::count_if(switchedAway_.begin(), switchedAway_.end(),
                                [](const auto& w) { return !w.expired(); }));
}

// The bytes are not copied and nothing owns them here, so the caller must keep them until the
// section is set anew or restored and each lend of it has come back.
void ModuleHost::setSection(uint32_t id, std::span<const uint8_t> bytes) {
  if (id < 1 || id > 8) throw HostError("section id " + std::to_string(id) + " is not 1 to 8");
  if (bytes.size() > UINT32_MAX) {
    throw HostError("section " + std::to_string(id) + " is longer than a 32-bit size can say");
  }
  std::lock_guard<std::mutex> guard(lendMutex_);
  overrides_[id] = bytes;
  overrideKeep_[id] = nullptr;
  sectionState_[id] = SectionState::overridden;
}

void ModuleHost::setSectionCopy(uint32_t id, std::span<const uint8_t> bytes) {
  if (id < 1 || id > 8) throw HostError("section id " + std::to_string(id) + " is not 1 to 8");
  if (bytes.size() > UINT32_MAX) {
    throw HostError("section " + std::to_string(id) + " is longer than a 32-bit size can say");
  }
  // A new copy each time: one still lent stays with its lend.
  auto copy = std::make_shared<std::vector<uint8_t>>(bytes.begin(), bytes.end());
  std::lock_guard<std::mutex> guard(lendMutex_);
  sectionCopies_[id] = copy;
  // The span points at the vector's heap buffer, which stays put while the shared pointer is
  // passed around.
  overrides_[id] = *copy;
  overrideKeep_[id] = copy;
  sectionState_[id] = SectionState::overridden;
}

// Ids outside 1 to 8 are ignored, not thrown on as in setSection. Lends already out are untouched,
// since each keeps its own hold on the bytes.
void ModuleHost::removeSection(uint32_t id) {
  if (id >= 1 && id <= 8) {
    std::lock_guard<std::mutex> guard(lendMutex_);
    overrides_[id] = {};
    overrideKeep_[id] = nullptr;
    sectionState_[id] = SectionState::removed;
  }
}

// Undoes an override as well as a removal; the section then follows whichever container is
// current.
void ModuleHost::restoreSection(uint32_t id) {
  if (id >= 1 && id <= 8) {
    std::lock_guard<std::mutex> guard(lendMutex_);
    overrides_[id] = {};
    overrideKeep_[id] = nullptr;
    sectionState_[id] = SectionState::fromContainer;
  }
}

bool ModuleHost::sectionPresent(uint32_t id) const {
  if (id < 1 || id > 8) return false;
  std::lock_guard<std::mutex> guard(lendMutex_);
  // An override with no bytes counts as present here, although lendSection refuses to lend it.
  return sectionLocked(id, nullptr).data() != nullptr || sectionState_[id] == SectionState::overridden;
}

std::span<const uint8_t> ModuleHost::section(uint32_t id) const {
  if (id < 1 || id > 8) return {};
  std::lock_guard<std::mutex> guard(lendMutex_);
  return sectionLocked(id, nullptr);
}

// The caller must hold lendMutex_. When keep is given it receives the owner of the returned bytes:
// the copy, the whole container, or null for bytes set without a copy.
std::span<const uint8_t> ModuleHost::sectionLocked(uint32_t id,
                                                   std::shared_ptr<const void>* keep) const {
  switch (sectionState_[id]) {
    case SectionState::removed: return {};
    case SectionState::overridden:
      if (keep != nullptr) *keep = overrideKeep_[id];
      return overrides_[id];
    default: break;
  }
  if (container_ == nullptr) return {};
  if (keep != nullptr) *keep = container_;
  if (id == 2 && !container_->blockHeaderCopy.empty()) return container_->blockHeaderCopy;
  return container_->sections[id - 1].payload;
}

uint32_t ModuleHost::lendSection(uint32_t id, const uint8_t** data, uint32_t* size) {
  if (data == nullptr || size == nullptr || id < 1 || id > 8) return 1;
  uint32_t pending = failSectionGets_.load();
  // Uses up one requested failure per call. A failed exchange reloads pending, so the loop ends
  // with 0 when none is left, or with the value this thread lowered. From 2, two calls fail and
  // the third goes through.
  while (pending > 0 && !failSectionGets_.compare_exchange_weak(pending, pending - 1)) {
  }
  if (pending > 0) return 1;
  std::span<const uint8_t> bytes;
  {
    std::lock_guard<std::mutex> guard(lendMutex_);
    std::shared_ptr<const void> keep;
    bytes = sectionLocked(id, &keep);
    // Success promises bytes: a section set without any is not there.
    if (bytes.data() == nullptr) return 1;
    // Keyed by address, because that is all the module gives back. The hold is recorded under the
    // same lock as the lookup, so a container switch cannot free the bytes in between.
    lends_.emplace(bytes.data(), Lend{id, std::move(keep)});
  }
  *data = bytes.data();
  *size = uint32_t(bytes.size());
  counters_.sectionsLent[id]++;
  block_regions::noteInput(bytes.size());
  return 0;
}

uint32_t ModuleHost::takeBackSection(const uint8_t* data) {
  // Real ids run from 1 to 8, so 0 can mean that no lend with this address was found.
  uint32_t id = 0;
  std::shared_ptr<const void> keep;  // the bytes may go when this does, outside the lock
  {
    std::lock_guard<std::mutex> guard(lendMutex_);
    auto it = lends_.find(data);
    if (it != lends_.end()) {
      id = it->second.id;
      keep = std::move(it->second.keep);
      // After this erase, keep may be the last owner. It was declared outside the block, so the
      // bytes are freed once the mutex is released.
      lends_.erase(it);
    }
  }
  if (id == 0) {
    counters_.badSectionReturns++;
    return 1;
  }
  counters_.sectionsReturned[id]++;
  return 0;
}

std::vector<uint32_t> ModuleHost::forwardLog() const {
  std::lock_guard<std::mutex> guard(logMutex_);
  return forwardLog_;
}

void ModuleHost::clearForwardLog() {
  std::lock_guard<std::mutex> guard(logMutex_);
  forwardLog_.clear();
}

std::u16string ModuleHost::lastOpenedPath() const {
  std::lock_guard<std::mutex> guard(logMutex_);
  return lastOpenedPath_;
}

uint32_t ModuleHost::startValue(uint64_t* out) {
  uint64_t value = 0;
  if (!platform::randomValue(&value)) return 1;
  *out = value;
  return 0;
}

uint32_t ModuleHost::answerMemory(uint32_t code, HostArgs& args) {
  switch (code) {
    case URLDB_HOST_ALLOC: {
      const uint64_t size = args.next();
      return memory_.allocate(size, args.pointer<void*>());
    }
    case URLDB_HOST_FREE:
      return memory_.free(args.pointer<void>());
    // Treats whatever is neither an allocation nor a free as a reallocation, so callers must pass
    // memory codes only.
    default: {
      void* block = args.pointer<void>();
      const uint64_t size = args.next();
      return memory_.reallocate(block, size, args.pointer<void*>());
    }
  }
}

uint32_t ModuleHost::answer(uint32_t rawCode, HostArgs& args) {
  const uint32_t code = rawCode & ~URLDB_CODE_VA_LIST;
  // A production host answers memory requests first and counts none of
  // them: a shared counter would be one more cache line every allocating
  // thread writes.
  if (!countsCode(code)) return answerMemory(code, args);
  if (code < HostCounters::kCodes) counters_.calls[code]++;
  // Memory codes of a production host have returned by now, so they never show up in this log.
  if ((rawCode & URLDB_CODE_VA_LIST) != 0) {
    std::lock_guard<std::mutex> guard(logMutex_);
    forwardLog_.push_back(code);
  }
  switch (code) {
    case URLDB_HOST_ALLOC:
    case URLDB_HOST_FREE:
    case URLDB_HOST_REALLOC:
    case URLDB_HOST_SECTION_GET:
    case URLDB_HOST_SECTION_PUT:
      // The count is per thread: a lock held by another thread does not cover this call.
      if (t_locksHeld == 0) counters_.unlockedCalls++;
      break;
    default:
      break;
  }

  switch (code) {
    case URLDB_HOST_ALLOC:
    case URLDB_HOST_FREE:
    case URLDB_HOST_REALLOC:
      return answerMemory(code, args);
    case URLDB_HOST_FILE_OPEN: {
      const auto* path = args.pointer<const char16_t>();
      // Four slots are skipped to reach the sixth, where the handle goes.
      args.next();
      args.next();
      args.next();
      args.next();
      void** out = args.pointer<void*>();
      if (path == nullptr || out == nullptr) return 1;
      {
        std::lock_guard<std::mutex> guard(logMutex_);
        // Noted before the open, so a file that fails to open is still reported by lastOpenedPath.
        lastOpenedPath_ = path;
      }
      // Opened into a local, so the module's slot is left untouched on failure.
      void* handle = nullptr;
      const uint32_t opened = platform::openFile(path, &handle);
      if (opened != 0) return opened;
      *out = handle;
      counters_.filesOpened++;
      return 0;
    }
    case URLDB_HOST_FILE_LENGTH: {
      auto* handle = args.pointer<void>();
      args.next();
      auto* length = args.pointer<uint64_t>();
      if (handle == nullptr || length == nullptr) return 1;
      return platform::fileLength(handle, length);
    }
    case URLDB_HOST_FILE_READ: {
      auto* handle = args.pointer<void>();
      auto* buffer = args.pointer<uint8_t>();
      uint64_t count = args.next();
      args.next();
      auto* bytesRead = args.pointer<uint64_t>();
      if (handle == nullptr || buffer == nullptr || bytesRead == nullptr) return 1;
      // A low limit forces short reads: asked for 4096 with a limit of 100, the module gets at
      // most 100 and has to ask again.
      count = std::min(count, fileReadLimit_.load());
      const uint32_t read = platform::readFile(handle, buffer, count, bytesRead);
      if (read == 0) block_regions::noteInput(*bytesRead);
      return read;
    }
    case URLDB_HOST_FILE_CLOSE: {
      auto* handle = args.pointer<void>();
      if (handle == nullptr) return 1;
      platform::closeFile(handle);
      counters_.filesClosed++;
      return 0;
    }
    case URLDB_HOST_LOCK_CREATE: {
      void** out = args.pointer<void*>();
      if (out == nullptr || failLockCreate_) return 1;
      // Made before the HostLock, so a failure here leaves nothing to free.
      void* native = platform::createLock();
      if (native == nullptr) return 1;
      auto* lock = new HostLock;
      lock->native = native;
      *out = lock;
      counters_.locksCreated++;
      return 0;
    }
    case URLDB_HOST_LOCK_ACQUIRE: {
      auto* lock = args.pointer<HostLock>();
      counters_.lockAcquires++;
      if (lock == nullptr) return 1;
      platform::acquireLock(lock->native);
      ++t_locksHeld;
      // Counted once the native lock is held. A previous value other than 0 means another thread
      // is inside too.
      if (lock->holders.fetch_add(1) != 0) counters_.lockOverlaps++;
      counters_.lockHolders++;
      return 0;
    }
    case URLDB_HOST_LOCK_RELEASE: {
      auto* lock = args.pointer<HostLock>();
      counters_.lockReleases++;
      if (lock == nullptr) return 1;
      // The counts go down before the native lock is let go. The other way round, the next thread
      // could enter while holders still read 1 and be counted as an overlap. Release on the
      // acquiring thread, whose own count drops here.
      counters_.lockHolders--;
      --t_locksHeld;
      lock->holders.fetch_sub(1);
      platform::releaseLock(lock->native);
      return 0;
    }
    // The lock must be free and no longer in use by any thread, as the object itself is deleted.
    case URLDB_HOST_LOCK_DESTROY: {
      auto* lock = args.pointer<HostLock>();
      if (lock == nullptr) return 1;
      counters_.locksDestroyed++;
      platform::destroyLock(lock->native);
      delete lock;
      return 0;
    }
    case URLDB_HOST_START_VALUE64:
    case URLDB_HOST_START_VALUE64B: {
      auto* out = args.pointer<uint64_t>();
      return out != nullptr ? startValue(out) : 1;
    }
    case URLDB_HOST_START_VALUE32: {
      auto* out = args.pointer<uint32_t>();
      uint64_t value = 0;
      // Drawn in 64 bits and cut to the low 32.
      if (out == nullptr || startValue(&value) != 0) return 1;
      *out = uint32_t(value);
      return 0;
    }
    case URLDB_HOST_LIB_LOAD: {
      const auto* name = args.pointer<const char>();
      void** out = args.pointer<void*>();
      if (name == nullptr || out == nullptr) return 1;
      void* library = platform::openLibrary(name);
      // 2 means that the name was not found, as against 1 for a missing argument; the procedure
      // lookups below answer the same way.
      if (library == nullptr) return 2;
      *out = library;
      return 0;
    }
    case URLDB_HOST_LIB_FREE: {
      void* library = args.pointer<void>();
      if (library == nullptr) return 1;
      platform::closeLibrary(library);
      return 0;
    }
    case URLDB_HOST_LIB_PROC: {
      void* library = args.pointer<void>();
      const auto* name = args.pointer<const char>();
      void** out = args.pointer<void*>();
      if (library == nullptr || name == nullptr || out == nullptr) return 1;
      void* address = platform::findProcedure(library, name);
      if (address == nullptr) return 2;
      *out = address;
      return 0;
    }
    case URLDB_HOST_PROC: {
      const auto* name = args.pointer<const char>();
      void** out = args.pointer<void*>();
      if (name == nullptr || out == nullptr) return 1;
      void* address = platform::findHostProcedure(name);
      if (address == nullptr) return 2;
      *out = address;
      return 0;
    }
    case URLDB_HOST_NOTIFY: {
      args.next();
      // Only the address is kept; nothing is read from it or written to it.
      counters_.lastNotifyCell = args.pointer<void>();
      return 0;
    }
    case URLDB_HOST_SECTION_GET: {
      args.next();  // host handle
      args.next();  // 1
      // The id is cut to 32 bits here and checked against 1 to 8 in lendSection.
      const auto id = uint32_t(args.next());
      auto* data = args.pointer<const uint8_t*>();
      auto* size = args.pointer<uint32_t>();
      return lendSection(id, data, size);
    }
    case URLDB_HOST_SECTION_PUT: {
      args.next();  // host handle
      return takeBackSection(args.pointer<const uint8_t>());
    }
    default:
      // An unknown code gets the same 1 as a failed request, and its arguments are left unread.
      return 1;
  }
}

}  // namespace urldb::hosting
