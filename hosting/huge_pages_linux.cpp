// Huge pages on Linux: transparent huge pages, asked for region by region
// with madvise(MADV_COLLAPSE) (Linux 6.1 and later) over memory that is
// already there, and the process's mappings read from /proc/self/maps.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>

#include "hosting/host_platform.h"

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

namespace urldb::hosting::platform {

namespace {

constexpr uint64_t kDefaultHugePageSize = uint64_t(2) << 20;

// The whole of a small file from /proc or /sys ("" when it cannot be read).
std::string readSmallFile(const char* path) {
  std::string text;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, size_t(n));
  }
  ::close(fd);
  return text;
}

bool parseHex(std::string_view text, uintptr_t* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value, 16);
  return error == std::errc() && end == text.data() + text.size();
}

// One line of /proc/self/maps: "START-END PERMS OFFSET DEV INODE [NAME]".
// True for a private writable mapping of no file: nameless, the "[heap]",
// or one the C library or the program named ("[anon:...]").
bool anonymousWritable(std::string_view line, AddressRange* range) {
  std::string_view fields[6];
  size_t count = 0;
  size_t at = 0;
  while (count < 6 && at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size()) break;
    size_t end = at;
    if (count < 5) {
      while (end < line.size() && line[end] != ' ') ++end;
    } else {
      end = line.size();
    }
    fields[count++] = line.substr(at, end - at);
    at = end;
  }
  if (count < 5 || fields[1] != "rw-p" || fields[4] != "0") return false;
  const std::string_view name = count == 6 ? fields[5] : std::string_view();
  if (!name.empty() && name != "[heap]" && name.substr(0, 6) != "[anon:") return false;
  const size_t dash = fields[0].find('-');
  if (dash == std::string_view::npos) return false;
  return parseHex(fields[0].substr(0, dash), &range->start) &&
         parseHex(fields[0].substr(dash + 1), &range->end) && range->start < range->end;
}

}  // namespace

uint64_t hugePageSize() {
  // A process may have been told to keep off huge pages (prctl, or a
  // parent's setting it inherited).
  if (::prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) > 0) return 0;
  const std::string enabled = readSmallFile("/sys/kernel/mm/transparent_hugepage/enabled");
  if (enabled.empty() || enabled.find("[never]") != std::string::npos) return 0;
  const std::string size = readSmallFile("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
  uint64_t bytes = 0;
  const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), bytes);
  if (error != std::errc() || bytes == 0 || (bytes & (bytes - 1)) != 0) return kDefaultHugePageSize;
  return bytes;
}

std::vector<AddressRange> writableAnonymousMappings() {
  std::vector<AddressRange> ranges;
  const std::string maps = readSmallFile("/proc/self/maps");
  std::string_view rest(maps);
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    AddressRange range{};
    if (anonymousWritable(line, &range)) ranges.push_back(range);
  }
  return ranges;
}

void runOnlyWhenIdle() {
  sched_param none{};
  ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none);
}

CollapseResult collapseToHugePage(uintptr_t start, uint64_t size) {
  if (::madvise(reinterpret_cast<void*>(start), size, MADV_COLLAPSE) == 0) return CollapseResult::done;
  // EINVAL: a kernel without MADV_COLLAPSE, or memory marked never to be
  // on huge pages. Anything else (EAGAIN, ENOMEM, EBUSY) holds for this
  // region now.
  return errno == EINVAL ? CollapseResult::unsupported : CollapseResult::refused;
}

void onFork(void (*prepare)(), void (*parent)(), void (*child)()) { ::pthread_atfork(prepare, parent, child); }

}  // namespace urldb::hosting::platform
