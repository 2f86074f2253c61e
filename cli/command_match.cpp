// urldb match: matches URLs against the module's embedded rule database.
//
//   urldb match [--json] [--module PATH] URL...
//   urldb match [--json] [--threads N] [--module PATH] (- | --input FILE)
//
// Streaming reads one URL a line (empty lines are skipped), matches batches
// of lines on N threads and writes the reports in input order. A line that is
// not a URL is reported with its line number and reason and the run goes on;
// the exit code is 1 when any URL was rejected.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "cli/commands.h"
#include "cli/match_report.h"
#include "hosting/module_host.h"

namespace urldb::cli {

namespace {

struct Options {
  std::string modulePath = defaultModulePath();
  bool json = false;
  unsigned threads = 0;  // 0: one per core
  bool stream = false;
  std::string inputPath;  // empty with stream: standard input
  std::vector<std::string> urls;
};

struct Totals {
  uint64_t read = 0, matched = 0, rejected = 0;
  void add(const MatchOutcome& o) {
    ++read;
    matched += o.matched;
    rejected += o.rejected;
  }
};

// The database stays loaded and acquired for the life of this object.
class LoadedRules {
 public:
  explicit LoadedRules(const std::string& modulePath) : host_(modulePath) {}
  ~LoadedRules() {
    if (acquired_) host_.release(&descriptor_);
    if (loaded_) host_.unload(URLDB_KIND_RULES);
    if (started_) host_.stop();
  }
  // Empty on success, else what failed.
  std::string open() {
    if (const uint32_t r = host_.start(); r != URLDB_OK) return "the module did not start (result " + std::to_string(r) + ")";
    started_ = true;
    if (const uint32_t r = host_.load(URLDB_KIND_RULES); r != URLDB_OK)
      return "the rule database (kind 5) did not load (result " + std::to_string(r) + ")";
    loaded_ = true;
    descriptor_.descriptorVersion = 3;
    if (const uint32_t r = host_.acquire(URLDB_KIND_RULES, &descriptor_); r != URLDB_OK || !descriptor_.dataPointer)
      return "the rule database (kind 5) could not be acquired (result " + std::to_string(r) + ")";
    acquired_ = true;
    return {};
  }
  const RuleDatabase& database() const { return *static_cast<const RuleDatabase*>(descriptor_.dataPointer); }
  HostServiceFn hostService() const { return hosting::ModuleHost::hostServiceFunction(); }

 private:
  hosting::ModuleHost host_;
  ViewDescriptor descriptor_{};
  bool started_ = false, loaded_ = false, acquired_ = false;
};

class ProgressBar {
 public:
  ProgressBar(bool enabled, uint64_t totalBytes) : enabled_(enabled), total_(totalBytes) {}
  void show(uint64_t urls, uint64_t bytes, double seconds) {
    if (!enabled_) return;
    char line[160];
    const double rate = seconds > 0 ? double(urls) / seconds : 0;
    if (total_ > 0) {
      const int width = 30;
      const int filled = int(double(bytes) / double(total_) * width + 0.5);
      std::string bar(size_t(filled > width ? width : filled), '#');
      bar.resize(width, '.');
      std::snprintf(line, sizeof line, "\r[%s] %3d%%  %llu URLs  %.0f/s ", bar.c_str(),
                    int(double(bytes) * 100 / double(total_)), (unsigned long long)urls, rate);
    } else {
      std::snprintf(line, sizeof line, "\r%llu URLs  %.0f/s ", (unsigned long long)urls, rate);
    }
    std::fputs(line, stderr);
    shown_ = true;
  }
  void clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool enabled_;
  uint64_t total_;
  bool shown_ = false;
};

// Lines of one batch and the reports the workers write for them.
struct Batch {
  std::vector<std::string> lines;
  std::vector<uint64_t> lineNumbers;
  uint64_t bytes = 0;  // input bytes the batch consumed, newlines included
};

constexpr size_t kBatchLines = 16384;
constexpr size_t kChunkLines = 256;

// One line with its newline into *buffer (grown as needed), as POSIX
// getline reads it: its length, or -1 at the end of the input. The Windows
// C runtime has no getline.
ssize_t readLine(char** buffer, size_t* capacity, std::FILE* in) {
#if defined(_WIN32)
  size_t length = 0;
  int c;
  while ((c = std::getc(in)) != EOF) {
    if (length + 2 > *capacity) {
      const size_t grown = *capacity < 128 ? 128 : *capacity * 2;
      char* bigger = static_cast<char*>(std::realloc(*buffer, grown));
      if (bigger == nullptr) return -1;
      *buffer = bigger;
      *capacity = grown;
    }
    (*buffer)[length++] = char(c);
    if (c == '\n') break;
  }
  if (length == 0) return -1;
  (*buffer)[length] = '\0';
  return ssize_t(length);
#else
  return ::getline(buffer, capacity, in);
#endif
}

// Reads up to kBatchLines non-empty lines; false at the end of the input.
bool readBatch(std::FILE* in, uint64_t& lineNumber, Batch& batch) {
  batch.lines.clear();
  batch.lineNumbers.clear();
  batch.bytes = 0;
  char* buffer = nullptr;
  size_t capacity = 0;
  ssize_t n;
  while (batch.lines.size() < kBatchLines && (n = readLine(&buffer, &capacity, in)) >= 0) {
    ++lineNumber;
    batch.bytes += uint64_t(n);
    size_t size = size_t(n);
    while (size > 0 && (buffer[size - 1] == '\n' || buffer[size - 1] == '\r')) --size;
    if (size == 0) continue;
    batch.lines.emplace_back(buffer, size);
    batch.lineNumbers.push_back(lineNumber);
  }
  std::free(buffer);
  return !batch.lines.empty();
}

int runStream(const Options& options, LoadedRules& rules) {
  std::FILE* in = stdin;
  uint64_t totalBytes = 0;
  if (!options.inputPath.empty()) {
    in = std::fopen(options.inputPath.c_str(), "rb");
    if (!in) return failure("match: cannot open '" + options.inputPath + "'");
    struct stat st {};
    if (::fstat(::fileno(in), &st) == 0 && S_ISREG(st.st_mode)) totalBytes = uint64_t(st.st_size);
  }
  const unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  ProgressBar progress(::isatty(STDERR_FILENO) == 1, totalBytes);
  const auto began = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };

  std::vector<MatchScratch> scratch(threads);
  Totals totals;
  uint64_t lineNumber = 0, bytesDone = 0;
  Batch current, next;
  bool more = readBatch(in, lineNumber, current);
  while (more) {
    const size_t chunks = (current.lines.size() + kChunkLines - 1) / kChunkLines;
    std::vector<std::string> outputs(chunks), errors(chunks);
    std::vector<Totals> chunkTotals(chunks);
    std::atomic<size_t> nextChunk{0};
    auto work = [&](unsigned worker) {
      for (size_t c; (c = nextChunk.fetch_add(1)) < chunks;) {
        const size_t end = std::min(current.lines.size(), (c + 1) * kChunkLines);
        for (size_t i = c * kChunkLines; i < end; ++i)
          chunkTotals[c].add(reportUrl(rules.database(), rules.hostService(), current.lines[i], "line",
                                       current.lineNumbers[i], options.json, scratch[worker], outputs[c],
                                       errors[c]));
      }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads && t < chunks; ++t) pool.emplace_back(work, t);
    // The reader runs ahead by one batch while the workers match this one.
    std::thread reader([&] { more = readBatch(in, lineNumber, next); });
    work(0);
    for (auto& t : pool) t.join();
    reader.join();
    progress.clear();
    for (size_t c = 0; c < chunks; ++c) {
      std::fwrite(outputs[c].data(), 1, outputs[c].size(), stdout);
      if (!errors[c].empty()) {
        std::fflush(stdout);
        std::fwrite(errors[c].data(), 1, errors[c].size(), stderr);
      }
      totals.read += chunkTotals[c].read;
      totals.matched += chunkTotals[c].matched;
      totals.rejected += chunkTotals[c].rejected;
    }
    bytesDone += current.bytes;
    progress.show(totals.read, bytesDone, elapsed());
    std::swap(current, next);
  }
  progress.clear();
  std::fflush(stdout);
  const bool readError = std::ferror(in) != 0;
  if (in != stdin) std::fclose(in);
  const double seconds = elapsed();
  char summary[200];
  std::snprintf(summary, sizeof summary,
                "urldb: match: %llu URLs read, %llu matched, %llu rejected, %.3f s, %.0f URLs/s\n",
                (unsigned long long)totals.read, (unsigned long long)totals.matched,
                (unsigned long long)totals.rejected, seconds, seconds > 0 ? double(totals.read) / seconds : 0.0);
  std::fputs(summary, stderr);
  if (readError) return failure("match: reading the input failed");
  return totals.rejected ? 1 : 0;
}

int runArguments(const Options& options, LoadedRules& rules) {
  MatchScratch scratch;
  bool anyRejected = false;
  for (size_t i = 0; i < options.urls.size(); ++i) {
    std::string out, errors;
    const MatchOutcome o = reportUrl(rules.database(), rules.hostService(), options.urls[i], "argument", i + 1,
                                     options.json, scratch, out, errors);
    anyRejected = anyRejected || o.rejected;
    std::cout << out << std::flush;
    std::cerr << errors;
  }
  return anyRejected ? 1 : 0;
}

}  // namespace

int runMatch(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (a == "--json") {
      options.json = true;
    } else if (a == "--module") {
      const std::string* v = value();
      if (!v) return usageError("match: --module needs a path");
      options.modulePath = *v;
    } else if (a == "--threads") {
      const std::string* v = value();
      if (!v || v->empty() || v->size() > 4 || v->find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(*v) < 1 || std::stoi(*v) > 1024)
        return usageError("match: --threads needs a number from 1 to 1024");
      options.threads = unsigned(std::stoi(*v));
    } else if (a == "--input") {
      const std::string* v = value();
      if (!v) return usageError("match: --input needs a file");
      options.stream = true;
      options.inputPath = *v;
    } else if (a == "-") {
      options.stream = true;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return usageError("match: unknown option '" + a + "'");
    } else {
      options.urls.push_back(a);
    }
  }
  if (options.stream && !options.urls.empty()) return usageError("match: give URLs or an input, not both");
  if (!options.stream && options.urls.empty())
    return usageError("match: no URL given (urldb match URL..., or - to read URLs from standard input)");
  if (!options.stream && options.threads) return usageError("match: --threads applies to - and --input only");

  LoadedRules rules(options.modulePath);
  if (const std::string problem = rules.open(); !problem.empty()) return failure("match: " + problem);
  return options.stream ? runStream(options, rules) : runArguments(options, rules);
}

}  // namespace urldb::cli
