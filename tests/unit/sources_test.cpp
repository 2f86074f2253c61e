// SectionSource, FileSource and createView against a scripted host.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <map>
#include <vector>

#include "host/host_services.h"
#include "sources/file_source.h"
#include "sources/retired_lend.h"
#include "sources/section_source.h"
#include "views/database_view.h"
#include "views/view_factory.h"

namespace urldb {
namespace {

// What the scripted host answers, and what it saw.
struct Script {
  // Files.
  uint32_t openResult = 0;
  // Makes the open report success and still hand out a null handle.
  bool nullHandle = false;
  uint32_t lengthResult = 0;
  // The default length is small enough for the read to fill the buffer with its own indexes, 0 to
  // 15.
  uint64_t length = 16;
  uint32_t readResult = 0;
  // UINT64_MAX stands for "as many as asked", which lets a case report fewer or more than that
  // without a second switch.
  uint64_t deliver = UINT64_MAX;  // bytes the read reports, at most what was asked
  // Memory: allocation number failAt fails (0: none).
  uint64_t failAt = 0;
  // Sections.
  uint32_t getResult = 0;
  const uint8_t* sectionData = nullptr;
  uint32_t sectionSize = 0;

  // Counts calls by host code, failed ones included.
  std::map<uint32_t, int> calls;
  // Blocks handed out and not yet freed, with the size asked for. Tests use it to find leaks and
  // to check the exact size of a block.
  std::map<void*, uint64_t> live;
  uint64_t allocations = 0;
  std::vector<uint64_t> readCounts;
  std::vector<uint64_t> handlesSeen;  // first argument of 3032 and 3033
  std::vector<uint64_t> idsAsked;
  std::vector<const void*> returned;
};
// The host binding holds plain function pointers, so fakeHost can reach the script only through a
// global. The fixture sets it before the binding is switched.
Script* g_script = nullptr;
int g_handle = 0;  // its address is the file handle the script gives

// Plays the host for both function pointers of the binding. Arguments are untyped, so each case
// must take them in the caller's order and width, including those it ignores. The result 0 means
// success.
uint32_t fakeHost(uint32_t code, ...) {
  Script& s = *g_script;
  va_list a;
  va_start(a, code);
  s.calls[code]++;
  uint32_t result = 0;
  switch (code) {
    case URLDB_HOST_ALLOC: {
      const uint64_t size = va_arg(a, uint64_t);
      void** out = va_arg(a, void**);
      // The failing allocation leaves *out unwritten and the call still returns 0, so the failure
      // shows only in the caller's own pointer. The counter moves on either way, so failAt hits a
      // single request.
      if (++s.allocations == s.failAt) break;
      *out = std::malloc(size);
      s.live[*out] = size;
      break;
    }
    case URLDB_HOST_FREE: {
      void* block = va_arg(a, void*);
      // erase finds a block once, so a second free of the same pointer is reported here.
      EXPECT_EQ(s.live.erase(block), 1u) << "freed a block never given";
      std::free(block);
      break;
    }
    case URLDB_HOST_FILE_OPEN: {
      // The path is taken and not checked; skipping this va_arg would shift the arguments after
      // it.
      va_arg(a, uint64_t);
      EXPECT_EQ(va_arg(a, uint64_t), 0u);
      EXPECT_EQ(va_arg(a, uint64_t), 1u);
      EXPECT_EQ(va_arg(a, uint64_t), 3u);
      EXPECT_EQ(va_arg(a, uint64_t), 0u);
      void** out = va_arg(a, void**);
      // The handle is written on success alone, as the length and the section are in the cases
      // below.
      if (s.openResult == 0) *out = s.nullHandle ? nullptr : &g_handle;
      result = s.openResult;
      break;
    }
    case URLDB_HOST_FILE_LENGTH: {
      EXPECT_EQ(va_arg(a, void*), &g_handle);
      va_arg(a, uint64_t);
      auto* out = va_arg(a, uint64_t*);
      if (s.lengthResult == 0) *out = s.length;
      result = s.lengthResult;
      break;
    }
    case URLDB_HOST_FILE_READ: {
      EXPECT_EQ(va_arg(a, void*), &g_handle);
      auto* buffer = va_arg(a, uint8_t*);
      const uint64_t count = va_arg(a, uint64_t);
      EXPECT_EQ(va_arg(a, uint64_t), ~uint64_t{0});
      auto* read = va_arg(a, uint64_t*);
      s.readCounts.push_back(count);
      // The read must go to the start of a block that came from this host and has not been freed.
      EXPECT_EQ(s.live.count(buffer), 1u);
      // Byte i gets the value i, so a test can tell real file bytes from an untouched buffer.
      for (uint64_t i = 0; i < count; ++i) buffer[i] = uint8_t(i);
      *read = s.deliver == UINT64_MAX ? count : s.deliver;
      // The result and the reported count are set separately, so a read can succeed and still
      // deliver the wrong number of bytes.
      result = s.readResult;
      break;
    }
    case URLDB_HOST_FILE_CLOSE:
      EXPECT_EQ(va_arg(a, void*), &g_handle);
      break;
    case URLDB_HOST_SECTION_GET: {
      s.handlesSeen.push_back(va_arg(a, uint64_t));
      EXPECT_EQ(va_arg(a, uint64_t), 1u);
      s.idsAsked.push_back(va_arg(a, uint64_t));
      auto** data = va_arg(a, const uint8_t**);
      auto* size = va_arg(a, uint32_t*);
      if (s.getResult == 0) {
        *data = s.sectionData;
        *size = s.sectionSize;
      }
      result = s.getResult;
      break;
    }
    case URLDB_HOST_SECTION_PUT:
      s.handlesSeen.push_back(va_arg(a, uint64_t));
      s.returned.push_back(va_arg(a, const void*));
      break;
    default:
      // A code the script does not know is answered with a failure.
      result = 1;
  }
  va_end(a);
  return result;
}

// Puts the scripted host in place of the real binding for one test. The test classes below are
// aliases of this fixture.
class ScriptedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = &script;
    saved = host::binding();
    // 0x1234 is the binding's own handle and differs from the handles given to the sources, so a
    // source that used the wrong one would show up in handlesSeen.
    host::binding() = host::Binding{&fakeHost, &fakeHost, 0x1234};
  }
  void TearDown() override {
    // The old binding returns before g_script is cleared, so no host call can reach fakeHost
    // without a script.
    host::binding() = saved;
    for (auto& [block, size] : script.live) std::free(block);
    g_script = nullptr;
  }
  // operator[] makes a missing counter 0, so codes that were never called can be asked about too.
  int calls(uint32_t code) { return script.calls[code]; }

  Script script;
  host::Binding saved;
};

// A marker put into output lengths before a call that should fail; if it is still there, the
// output was not written.
constexpr uint64_t kUntouched = 0xDEADBEEF;

using SectionSourceTest = ScriptedHost;

TEST_F(SectionSourceTest, OneFetchPerLendingPeriodWithTheSourcesOwnHandle) {
  static const uint8_t kBytes[5] = {1, 2, 3, 4, 5};
  script.sectionData = kBytes;
  script.sectionSize = 5;
  // The source is numbered 3 but asks the host for id 4: ids are one higher than the source's
  // number.
  SectionSource source(3, 0xABCD);
  uint64_t a = 0, b = 0;
  EXPECT_EQ(source.acquire(&a), kBytes);
  // The section is already held, so this call raises the use count and returns the same bytes
  // without asking the host.
  EXPECT_EQ(source.acquire(&b), kBytes);
  EXPECT_EQ(a, 5u);
  EXPECT_EQ(b, 5u);
  EXPECT_EQ(source.useCount, 2u);
  EXPECT_EQ(calls(URLDB_HOST_SECTION_GET), 1);
  EXPECT_EQ(script.idsAsked, std::vector<uint64_t>{4});
  source.release();
  // One of the two users remains, so the section must stay with the source.
  EXPECT_EQ(calls(URLDB_HOST_SECTION_PUT), 0);
  source.release();
  EXPECT_EQ(calls(URLDB_HOST_SECTION_PUT), 1);
  EXPECT_EQ(script.returned, std::vector<const void*>{kBytes});
  EXPECT_EQ(script.handlesSeen, (std::vector<uint64_t>{0xABCD, 0xABCD}));
  // The last release also forgets the pointer and the size, so the next acquire has to fetch.
  EXPECT_EQ(source.sectionData, nullptr);
  EXPECT_EQ(source.sectionSize, 0u);
}

TEST_F(SectionSourceTest, AFailedFetchHoldsNothingAndIsAskedAgain) {
  static const uint8_t kBytes[1] = {9};
  SectionSource source(7, 1);
  uint64_t length = kUntouched;

  script.getResult = 1;
  // A refused fetch must not count as a use; a release after it would have nothing to give back.
  EXPECT_EQ(source.acquire(&length), nullptr);
  // Success without bytes is no section either: nothing is held.
  script.getResult = 0;
  script.sectionData = nullptr;
  EXPECT_EQ(source.acquire(&length), nullptr);
  EXPECT_EQ(calls(URLDB_HOST_SECTION_PUT), 0);
  EXPECT_EQ(length, kUntouched);
  EXPECT_EQ(source.useCount, 0u);

  script.sectionData = kBytes;
  script.sectionSize = 1;
  EXPECT_EQ(source.acquire(&length), kBytes);
  EXPECT_EQ(length, 1u);
  // Two failures and one success make three fetches: a failed one is not remembered.
  EXPECT_EQ(calls(URLDB_HOST_SECTION_GET), 3);
  EXPECT_EQ(script.idsAsked, (std::vector<uint64_t>{8, 8, 8}));
}

using RetiredLendTest = ScriptedHost;

// A set-aside section lend keeps its count and gives its own bytes back
// once, with the source's handle, at its last release, which also frees
// it; the source is left idle and fetches afresh.
TEST_F(RetiredLendTest, TakesTheSectionLendAndGivesItsOwnBytesBackOnce) {
  static const uint8_t kOld[3] = {1, 2, 3};
  static const uint8_t kNew[4] = {4, 5, 6, 7};
  SectionSource source(6, 0xABCD);
  EXPECT_EQ(RetiredLend::takeFrom(source), nullptr);  // lends nothing
  script.sectionData = kOld;
  script.sectionSize = 3;
  uint64_t length = 0;
  ASSERT_EQ(source.acquire(&length), kOld);
  ASSERT_EQ(source.acquire(&length), kOld);

  // Aims at the next allocation, the one for the lend itself. Later ones have higher numbers and
  // succeed.
  script.failAt = script.allocations + 1;
  EXPECT_EQ(RetiredLend::takeFrom(source), nullptr);  // no memory: source as it was
  EXPECT_EQ(source.useCount, 2u);
  EXPECT_EQ(source.sectionData, kOld);

  RetiredLend* lend = RetiredLend::takeFrom(source);
  ASSERT_NE(lend, nullptr);
  // Both users move to the lend, which now needs two releases; the source starts again from zero.
  EXPECT_EQ(lend->useCount, 2u);
  EXPECT_EQ(source.useCount, 0u);
  EXPECT_EQ(source.sectionData, nullptr);
  script.sectionData = kNew;
  script.sectionSize = 4;
  // The source fetches new bytes while the old ones are still out, so the two lends must keep
  // separate pointers and counts.
  EXPECT_EQ(source.acquire(&length), kNew);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(calls(URLDB_HOST_SECTION_GET), 2);

  lend->release();
  EXPECT_EQ(calls(URLDB_HOST_SECTION_PUT), 0);
  // The lend must not be touched after this call.
  lend->release();  // frees the lend as well
  EXPECT_EQ(script.returned, std::vector<const void*>{kOld});
  EXPECT_EQ(script.handlesSeen.back(), 0xABCDu);
  source.release();
  // The new section goes back through the source, after the old one went back through the lend,
  // and each is returned once.
  EXPECT_EQ(script.returned, (std::vector<const void*>{kOld, kNew}));
  EXPECT_TRUE(script.live.empty());
}

// A set-aside file lend frees its buffer (code 101) at its last release;
// the source forgets the path it held, so the next acquire reads again.
TEST_F(RetiredLendTest, TakesTheFileBufferAndFreesItWithTheLastRelease) {
  FileSource source;
  // Paths are 16-bit units ended by a zero.
  const uint16_t path[] = {'/', 'a', 0};
  source.setPath(path);
  uint64_t length = 0;
  const uint8_t* first = source.acquire(&length);
  ASSERT_NE(first, nullptr);
  RetiredLend* lend = RetiredLend::takeFrom(source);
  ASSERT_NE(lend, nullptr);
  EXPECT_EQ(source.useCount, 0u);
  EXPECT_EQ(source.fileBuffer, nullptr);
  EXPECT_EQ(script.live.size(), 2u);  // the buffer and the lend
  const uint8_t* second = source.acquire(&length);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(calls(URLDB_HOST_FILE_READ), 2);
  // One acquire was moved to the lend, so a single release is also the last.
  lend->release();
  EXPECT_EQ(script.live.size(), 1u);  // the new buffer alone
  EXPECT_EQ(script.live.count(const_cast<uint8_t*>(second)), 1u);
  source.release();
  EXPECT_TRUE(script.live.empty());
  EXPECT_EQ(calls(URLDB_HOST_SECTION_PUT), 0);
}

using FileSourceTest = ScriptedHost;

struct FileCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*setUp)(Script&);
  bool closes;  // whether a handle was opened and so must be closed
};

TEST_F(FileSourceTest, EveryFailureLeavesNothingHeldAndTheHandleClosed) {
  // The cases follow the order of the work: open, length, memory, read. A case with a handle
  // expects one close and the earlier ones none. The last two deliver 15 and 17 bytes for a
  // 16-byte file; both count as failures although the read itself returns 0.
  const FileCase cases[] = {
      {"open fails", [](Script& s) { s.openResult = 2; }, false},
      {"open gives no handle", [](Script& s) { s.nullHandle = true; }, false},
      {"length fails", [](Script& s) { s.lengthResult = 1; }, true},
      {"length 0", [](Script& s) { s.length = 0; }, true},
      {"no memory", [](Script& s) { s.failAt = 1; }, true},
      {"read fails", [](Script& s) { s.readResult = 6; }, true},
      {"short read", [](Script& s) { s.deliver = 15; }, true},
      {"read reports more than asked", [](Script& s) { s.deliver = 17; }, true},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning keeps the object at its address, so g_script stays valid while the counters start
    // fresh for each case.
    script = Script{};
    c.setUp(script);
    FileSource source;
    const uint16_t path[] = {'d', 'b', 0};
    source.setPath(path);
    uint64_t length = kUntouched;
    EXPECT_EQ(source.acquire(&length), nullptr);
    EXPECT_EQ(length, kUntouched);
    EXPECT_EQ(source.useCount, 0u);
    EXPECT_EQ(source.fileBuffer, nullptr);
    EXPECT_EQ(source.fileLength, 0u);
    EXPECT_TRUE(script.live.empty());
    EXPECT_EQ(calls(URLDB_HOST_FILE_CLOSE), c.closes ? 1 : 0);
    // A failed or short read is not tried again.
    EXPECT_LE(script.readCounts.size(), 1u);
  }
}

TEST_F(FileSourceTest, ReadsTheWholeFileOnceAndSharesItUntilTheLastRelease) {
  FileSource source;
  const uint16_t first[] = {'a', 0};
  const uint16_t second[] = {'b', 0};
  source.setPath(first);
  uint64_t a = 0, b = 0;
  const uint8_t* bytes = source.acquire(&a);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(a, 16u);
  // One read, into one block of exactly the file's length.
  EXPECT_EQ(script.readCounts, std::vector<uint64_t>{16});
  ASSERT_EQ(script.live.size(), 1u);
  EXPECT_EQ(script.live.begin()->first, bytes);
  EXPECT_EQ(script.live.begin()->second, 16u);
  EXPECT_EQ(calls(URLDB_HOST_FILE_CLOSE), 1);
  EXPECT_EQ(bytes[15], 15);

  // A held file answers the next acquire of its own path without a read;
  // another path is refused rather than answered with this file's bytes.
  EXPECT_EQ(source.acquire(&b), bytes);
  EXPECT_EQ(b, 16u);
  // Changing the path does not drop the file that is held; its two users keep their bytes.
  source.setPath(second);
  b = 99;
  EXPECT_EQ(source.acquire(&b), nullptr);
  EXPECT_EQ(b, 99u);
  // The refused acquire must not be counted, or the two releases below would leave the buffer
  // allocated.
  EXPECT_EQ(source.useCount, 2u);
  EXPECT_EQ(calls(URLDB_HOST_FILE_OPEN), 1);
  source.release();
  EXPECT_EQ(script.live.size(), 1u);
  source.release();
  EXPECT_TRUE(script.live.empty());
  EXPECT_EQ(source.fileBuffer, nullptr);
  EXPECT_EQ(source.fileLength, 0u);

  // Idle again: the next acquire opens the path it holds now.
  EXPECT_NE(source.acquire(&a), nullptr);
  EXPECT_EQ(calls(URLDB_HOST_FILE_OPEN), 2);
  // Needed because the fixture frees leftover blocks but not the source's use of them.
  source.release();
}

using ViewFactoryTest = ScriptedHost;

TEST_F(ViewFactoryTest, RefusedRequestsLeaveNothingAcquiredOrAllocated) {
  static const uint8_t kDrs[24] = {'D', 'R', 'S', '_'};
  script.sectionData = kDrs;
  script.sectionSize = 24;
  // Position in the array and the source's number agree, and the factory picks the source by
  // position.
  SectionSource sections[8] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}};
  FileSource file;
  const ViewSources sources{sections, &file};
  struct Case {
    const char* name;
    int32_t kind;
    uint32_t mode;
    int allocations;
  };
  // Kinds 9 and -1 are turned down before anything is allocated. The other requests allocate one
  // block and must free it when they turn out to be impossible, and none of them gets as far as
  // asking for a section.
  const Case cases[] = {
      {"mode 2", 6, 2, 1},
      {"mode 2, kind 0", 0, 2, 1},
      {"kind 1 raw", 1, kLoadRaw, 1},
      {"kind 6 parsed", 6, kLoadParsed, 1},
      {"kind 9", 9, kLoadRaw, 0},
      {"kind -1", -1, kLoadParsed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script is shared by the cases here, so the call counters have to be reset by hand.
    script.calls.clear();
    EXPECT_EQ(createView(sources, c.kind, c.mode), nullptr);
    EXPECT_EQ(calls(URLDB_HOST_ALLOC), c.allocations);
    EXPECT_EQ(calls(URLDB_HOST_SECTION_GET), 0);
    EXPECT_TRUE(script.live.empty());
    for (const SectionSource& s : sections) EXPECT_EQ(s.useCount, 0u);
  }
}

TEST_F(ViewFactoryTest, RawViewLendsAndGivesBackItsSection) {
  static const uint8_t kDrs[24] = {'D', 'R', 'S', '_'};
  script.sectionData = kDrs;
  script.sectionSize = 24;
  SectionSource sections[8] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}};
  FileSource file;
  DatabaseView* view = createView(ViewSources{sections, &file}, 6, kLoadRaw);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->dataPointer, kDrs);
  EXPECT_EQ(view->rawSize, 24u);
  EXPECT_EQ(view->loaded, 1u);
  // A raw load leaves both versions at 0.
  EXPECT_EQ(view->formatVersion, 0u);
  EXPECT_EQ(view->dataVersion, 0u);
  EXPECT_EQ(view->holders, 0u);
  // Kind 6 takes its bytes from the source at index 7, and the view counts as one user of it.
  EXPECT_EQ(sections[7].useCount, 1u);
  // Gives the section back while the view itself lives on. `loaded` therefore does not tell
  // whether bytes are held; dataPointer does.
  view->unloadRaw();
  EXPECT_EQ(view->dataPointer, nullptr);
  EXPECT_EQ(view->loaded, 1u);   // stays
  EXPECT_EQ(view->rawSize, 24u); // stays
  EXPECT_EQ(sections[7].useCount, 0u);
  EXPECT_EQ(calls(URLDB_HOST_SECTION_PUT), 1);
  // Frees the view's own block; its section has already gone back.
  view->destroy(1);
  EXPECT_TRUE(script.live.empty());
}

}  // namespace
}  // namespace urldb
