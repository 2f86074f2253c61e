// urldb match: matches URLs against the rule database (the module's
// embedded one, or that of --container FILE).
//
//   urldb match [--json] [--container FILE] [--module PATH] URL...
//   urldb match [--json] [--threads N] [--container FILE] [--module PATH] (- | --input FILE)
//
// Streaming reads one URL a line (empty lines are skipped), matches blocks
// of lines on N worker threads while the main thread reads the next block
// and writes the previous one, and writes the reports in input order. A line that is
// not a URL is reported with its line number and reason and the run goes on;
// the exit code is 1 when any URL was rejected.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "cli/commands.h"
#include "cli/database_options.h"
#include "cli/match_report.h"
#include "cli/printable.h"
#include "cli/rule_database_session.h"
#include "hosting/module_host.h"

namespace urldb::cli {

namespace {

struct Options {
  ReportStyle style;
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

// One block of input: whole lines, cut into chunks that the workers take
// one at a time; each chunk collects its reports in input order.
struct Chunk {
  size_t begin = 0, end = 0;  // byte range of whole lines in Block::bytes
  uint64_t firstLine = 0;     // number of its first line
  std::string out, errors;
  Totals totals;
};
struct Block {
  std::string bytes;
  std::vector<Chunk> chunks;
  uint64_t inputBytes = 0;
};

constexpr size_t kBlockBytes = size_t(4) << 20;
constexpr size_t kChunkBytes = 8192;  // about a hundred lines

// Fills `block` with the next whole lines (a line longer than a block makes
// the block longer); `carry` holds a partial last line between calls. False
// when the input has nothing more.
bool readBlock(std::FILE* in, std::string& carry, uint64_t& nextLine, Block& block) {
  block.bytes.assign(carry);  // keeps the block's buffer: no fresh pages per block
  carry.clear();
  block.chunks.clear();
  bool atEnd = false;
  size_t lastNewline = std::string::npos;
  while (!atEnd && lastNewline == std::string::npos) {
    const size_t old = block.bytes.size();
    block.bytes.resize(old + kBlockBytes);
    const size_t n = std::fread(block.bytes.data() + old, 1, kBlockBytes, in);
    block.bytes.resize(old + n);
    atEnd = n < kBlockBytes;
    lastNewline = block.bytes.rfind('\n');
  }
  if (!atEnd && lastNewline + 1 < block.bytes.size()) {
    carry.assign(block.bytes, lastNewline + 1);
    block.bytes.resize(lastNewline + 1);
  }
  block.inputBytes = block.bytes.size();
  const char* data = block.bytes.data();
  const size_t size = block.bytes.size();
  // Chunks of about kChunkBytes, each ending after a newline; the lines
  // before each are counted for its first line number.
  for (size_t pos = 0; pos < size;) {
    Chunk chunk;
    chunk.begin = pos;
    chunk.firstLine = nextLine;
    size_t end = size;
    if (size - pos > kChunkBytes) {
      const void* nl = std::memchr(data + pos + kChunkBytes, '\n', size - pos - kChunkBytes);
      if (nl != nullptr) end = size_t(static_cast<const char*>(nl) - data) + 1;
    }
    nextLine += uint64_t(std::count(data + pos, data + end, '\n'));
    if (end == size && data[size - 1] != '\n') ++nextLine;  // a last line without its newline
    chunk.end = pos = end;
    block.chunks.push_back(std::move(chunk));
  }
  return size > 0;
}

// Matches every line of a chunk; empty lines are skipped (but counted as
// lines, so numbers stay those of the input). The reports are built in the
// worker's own strings and handed to the chunk once: chunks lie side by
// side, and writing them line by line from several threads would make
// their cache lines bounce between cores.
void matchChunk(const Block& block, Chunk& chunk, const RuleDatabase& database, const client::TagTable& tags,
                HostServiceFn service, const ReportStyle& style, MatchScratch& scratch) {
  const char* data = block.bytes.data();
  std::string out, errors;
  out.reserve((chunk.end - chunk.begin) * 2);
  Totals totals;
  uint64_t line = chunk.firstLine;
  for (size_t pos = chunk.begin; pos < chunk.end; ++line) {
    const void* nl = std::memchr(data + pos, '\n', chunk.end - pos);
    const size_t stop = nl ? size_t(static_cast<const char*>(nl) - data) : chunk.end;
    size_t size = stop - pos;
    while (size > 0 && data[pos + size - 1] == '\r') --size;
    if (size > 0)
      totals.add(reportUrl(database, tags, service, std::string_view(data + pos, size), "line", line, style,
                           scratch, out, errors));
    pos = stop + 1;
  }
  chunk.out = std::move(out);
  chunk.errors = std::move(errors);
  chunk.totals = totals;
}

// A reusable barrier of a fixed number of threads. std::barrier's waits
// never return in some runs of the Windows build (its C++ runtime has no
// futex to wait on), so the pool meets over a mutex and a condition variable.
class Rendezvous {
 public:
  explicit Rendezvous(std::ptrdiff_t parties) : parties_(parties) {}
  // Returns once all parties have arrived in this round; what each wrote
  // before arriving is visible to all after.
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t round = round_;
    if (++arrived_ == parties_) {
      arrived_ = 0;
      ++round_;
      lock.unlock();
      allArrived_.notify_all();
      return;
    }
    allArrived_.wait(lock, [&] { return round_ != round; });
  }

 private:
  const std::ptrdiff_t parties_;
  std::ptrdiff_t arrived_ = 0;
  uint64_t round_ = 0;
  std::mutex mutex_;
  std::condition_variable allArrived_;
};

// A fixed set of worker threads that match one block at a time while the
// calling thread reads the next block and writes the previous one.
class WorkerPool {
 public:
  WorkerPool(unsigned workers, const RuleDatabase& database, const client::TagTable& tags, HostServiceFn service,
             const ReportStyle& style)
      : sync_(std::ptrdiff_t(workers) + 1), database_(database), tags_(tags), service_(service), style_(style) {
    for (unsigned t = 0; t < workers; ++t) threads_.emplace_back([this] { run(); });
  }
  ~WorkerPool() {
    stop_ = true;
    sync_.arrive_and_wait();
    for (auto& t : threads_) t.join();
  }
  void start(Block& block) {
    block_ = &block;
    next_ = 0;
    sync_.arrive_and_wait();
  }
  void wait() { sync_.arrive_and_wait(); }

 private:
  void run() {
    MatchScratch scratch;
    for (;;) {
      sync_.arrive_and_wait();
      if (stop_) return;
      for (size_t c; (c = next_.fetch_add(1)) < block_->chunks.size();)
        matchChunk(*block_, block_->chunks[c], database_, tags_, service_, style_, scratch);
      sync_.arrive_and_wait();
    }
  }

  Rendezvous sync_;
  const RuleDatabase& database_;
  const client::TagTable& tags_;
  HostServiceFn service_;
  const ReportStyle& style_;
  std::vector<std::thread> threads_;
  Block* block_ = nullptr;
  std::atomic<size_t> next_{0};
  bool stop_ = false;  // written before the barrier the workers pass next
};

int runStream(const Options& options, RuleDatabaseSession& rules, const client::TagTable& tags) {
  std::FILE* in = stdin;
  uint64_t totalBytes = 0;
  if (!options.inputPath.empty()) {
    in = std::fopen(options.inputPath.c_str(), "rb");
    if (!in) return failure("match: cannot open " + inQuotes(options.inputPath));
    struct stat st {};
    const bool known = ::fstat(::fileno(in), &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {  // opens on Linux; only its read would fail
      std::fclose(in);
      return failure("match: " + inQuotes(options.inputPath) + " is a directory, not a file of URLs");
    }
    if (known && S_ISREG(st.st_mode)) totalBytes = uint64_t(st.st_size);
  }
  const unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  ProgressBar progress(::isatty(STDERR_FILENO) == 1, totalBytes);
  const auto began = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };

  Totals totals;
  uint64_t nextLine = 1, bytesDone = 0;
  std::string carry;
  auto write = [&](Block& done) {
    progress.clear();
    for (const Chunk& chunk : done.chunks) {
      std::fwrite(chunk.out.data(), 1, chunk.out.size(), stdout);
      if (!chunk.errors.empty()) {
        std::fflush(stdout);
        std::fwrite(chunk.errors.data(), 1, chunk.errors.size(), stderr);
      }
      totals.read += chunk.totals.read;
      totals.matched += chunk.totals.matched;
      totals.rejected += chunk.totals.rejected;
    }
    bytesDone += done.inputBytes;
    progress.show(totals.read, bytesDone, elapsed());
  };
  {
    WorkerPool pool(threads, rules.database(), tags, rules.hostService(), options.style);
    Block blocks[2];
    Block* working = &blocks[0];
    Block* spare = &blocks[1];
    if (readBlock(in, carry, nextLine, *working)) {
      pool.start(*working);
      bool more = readBlock(in, carry, nextLine, *spare);
      pool.wait();
      while (more) {
        std::swap(working, spare);  // spare: the block just matched
        pool.start(*working);
        write(*spare);
        more = readBlock(in, carry, nextLine, *spare);
        pool.wait();
      }
      write(*working);
    }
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
  if (readError) {
    return failure("match: reading " + (options.inputPath.empty() ? std::string("the standard input")
                                                                  : inQuotes(options.inputPath)) + " failed");
  }
  return totals.rejected ? 1 : 0;
}

int runArguments(const Options& options, RuleDatabaseSession& rules, const client::TagTable& tags) {
  MatchScratch scratch;
  bool anyRejected = false;
  for (size_t i = 0; i < options.urls.size(); ++i) {
    std::string out, errors;
    const MatchOutcome o = reportUrl(rules.database(), tags, rules.hostService(), options.urls[i], "argument",
                                     i + 1, options.style, scratch, out, errors);
    anyRejected = anyRejected || o.rejected;
    std::cout << out << std::flush;
    std::cerr << errors;
  }
  return anyRejected ? 1 : 0;
}

int runMatch(const Arguments& args) {
  Options options;
  options.style.json = args.has("--json");
  options.style.verdict = args.has("--verdict");
  options.style.explain = args.has("--explain");
  // --explain shows the conditions of each hit; with --verdict, the rule
  // map's source lines instead.
  options.style.conditions = options.style.explain && !options.style.verdict;
  if (const auto v = args.value("--threads")) {
    const auto n = decimalIn(*v, 1, 1024);
    if (!n) return args.usageError("--threads needs a number from 1 to 1024, not " + inQuotes(*v));
    options.threads = unsigned(*n);
  }
  if (const auto v = args.value("--input")) {
    options.stream = true;
    options.inputPath = *v;
  }
  for (const std::string& a : args.positional()) {
    if (a == "-" && !options.stream && options.urls.empty()) {
      options.stream = true;
    } else if (a == "-" || options.stream) {
      return args.usageError("give URLs or an input, not both");
    } else {
      options.urls.push_back(a);
    }
  }
  if (options.stream && !options.urls.empty()) return args.usageError("give URLs or an input, not both");
  if (!options.stream && options.urls.empty())
    return args.usageError("no URL given (urldb match URL..., or - to read URLs from standard input)");
  if (!options.stream && options.threads) return args.usageError("--threads applies to - and --input only");
  if (args.has("--map") && !(options.style.explain && options.style.verdict))
    return args.usageError("--map applies to --verdict --explain only");

  RuleDatabaseSession rules(args);
  if (const std::string problem = rules.open(); !problem.empty()) return args.failure(problem);
  // The rule map beside the container names the source line of each hit.
  std::optional<rules::RuleMap> map;
  if (options.style.explain && options.style.verdict) {
    const std::string container = containerFileOf(args);
    std::string mapPath = args.valueOr("--map", container.empty() ? "" : rules::ruleMapPathFor(container));
    std::string error;
    if (!mapPath.empty() && (args.has("--map") || std::ifstream(mapPath).good())) {
      map = rules::readRuleMapFile(mapPath, error);
      if (!map) return args.failure(error);
      options.style.map = &*map;
    }
  }
  // The process ends with the command: its end frees the database.
  rules.leaveModuleAtExit();
  // Every hit's tag comes from this table, read once for the whole run.
  const client::TagTable tags(rules.database());
  return options.stream ? runStream(options, rules, tags) : runArguments(options, rules, tags);
}

}  // namespace

// Options are one line each: a new one is declared here and read with
// args.has / args.value in runMatch.
const Command& matchCommand() {
  static const Command command{
      "match",
      "match URLs against the rule database",
      withDatabaseOptions({
          {"--json", Option::flag, nullptr, "one JSON object a line instead of text"},
          {"--input", Option::value, "FILE", "read one URL a line from FILE (like -, which reads standard input)"},
          {"--threads", Option::value, "N", "with - or --input: match on N threads (1 to 1024; default one per core)"},
          {"--verdict", Option::flag, nullptr, "print the verdict per URL: block, allow (an exception overrides a block) or none"},
          {"--explain", Option::flag, nullptr, "show every hit's conditions from the tree's root; with --verdict, its rule and source line (from the rule map)"},
          {"--map", Option::value, "FILE", "the rule map for --verdict --explain (default: the container's FILE.map when it exists)"},
      }),
      "[URL... | -]",
      kAnyNumber,
      runMatch,
      "Text: one line per URL, \"<canonical URL>\\thit <id> tag <tag>...\" or \"<canonical URL>\\tno match\".\n"
      "A URL that is not one is reported on standard error with its place and reason, and the run\n"
      "goes on; the exit code is then 1. Streams report a summary line on standard error.\n"
      "--explain adds one line per hit, \"\\thit <id> tag <tag>: <condition> > <condition> ...\", the\n"
      "conditions from the tree's root that led to it, in the rule language's words (docs/rules.md).\n"
      "With --verdict: \"<canonical URL>\\t<verdict>\" per URL; --explain adds one line per hit,\n"
      "\"\\thit <id> tag <tag> <verdict of the rule> <source>:<line> <rule text>\" (see docs/filter-lists.md).\n"
      "Example: urldb match --json https://cart.shop.example/basket\n",
  };
  return command;
}

}  // namespace urldb::cli
