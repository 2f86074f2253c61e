#include "cli/squid_helper.h"

#if !defined(_WIN32)
#include <sys/stat.h>

#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>
#else
#include <io.h>
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "cli/latency_stats.h"
#include "cli/match_report.h"
#include "cli/squid_protocol.h"
#include "client/match_driver.h"
#include "client/url_decomposer.h"
#include "client/verdict.h"

namespace urldb::cli::squid {

namespace {

using Clock = std::chrono::steady_clock;

struct Line {
  std::string text;
  Clock::time_point received;
  bool tooLong = false;
  bool blocked = false;  // answered OK
};

// One worker's queue. The reader appends; the worker takes everything at once.
struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<Line> lines;
  bool closed = false;
};

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
#if defined(_WIN32)
    const int n = ::_write(fd, text.data() + done, unsigned(text.size() - done));
#else
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

#if defined(_WIN32)
long readSome(int fd, char* buffer, size_t size) { return ::_read(fd, buffer, unsigned(size)); }
#else
long readSome(int fd, char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return long(n);
  }
}
#endif

// What one answering thread keeps from batch to batch, so that a lookup
// reuses the buffers of the one before.
struct Answerer {
  std::shared_ptr<const LiveRules::Snapshot> snapshot;
  client::DecomposedUrl url;
  std::vector<client::RuleHit> hits;
  std::string reason;
  std::string connectUrl;
  std::string message;
  std::string answers;
  std::vector<Line> lines;
  LatencyStats stats;
};

class Helper {
 public:
  Helper(LiveRules& rules, const RuleNamer& namer, const HelperOptions& options, int out)
      : rules_(rules),
        namer_(namer),
        options_(options),
        out_(out),
        queues_(options.threads ? options.threads : 1),
        workers_(queues_.size()) {}

  int run(int in) {
    std::vector<std::thread> workers;
    for (size_t i = 0; i < queues_.size(); ++i) workers.emplace_back([this, i] { work(queues_[i], workers_[i]); });
    const int code = readLines(in);
    for (auto& q : queues_) {
      std::lock_guard<std::mutex> guard(q.mutex);
      q.closed = true;
      q.ready.notify_one();
    }
    for (auto& w : workers) w.join();
    return code;
  }

  // "lookups N, ..." over every thread's lookups so far.
  std::string statsLine() const {
    LatencyStats total;
    reader_.stats.addTo(total);
    for (const Answerer& a : workers_) a.stats.addTo(total);
    return total.line();
  }

 private:
  // At most this many lines of one read are answered on the reader thread.
  static constexpr size_t kInlineLines = 32;
  // A buffer kept for a later line holds at most this (an ordinary URL's
  // line); one grown by a long line is let go. At most kSpareTexts are kept
  // by the reader, and as many more on their way back from the workers.
  static constexpr size_t kSpareTextBytes = 8192;
  static constexpr size_t kSpareTexts = 1024;

  // Moves the emptied buffers of `lines` that are worth keeping to `spare`,
  // up to kSpareTexts, and empties `lines`.
  static void keepTexts(std::vector<Line>& lines, std::vector<std::string>& spare) {
    for (Line& l : lines) {
      if (spare.size() >= kSpareTexts) break;
      if (l.text.capacity() > kSpareTextBytes) continue;
      l.text.clear();
      spare.push_back(std::move(l.text));
    }
    lines.clear();
  }

  // Splits input into lines; a line over the limit is kept short and marked.
  // The lines that one read completes go out together: answered on this
  // thread when they are few and nothing handed out before is still
  // unanswered (so no channel's earlier line can be overtaken, and a proxy
  // asking a few at a time pays no thread hand-over), else to the workers.
  int readLines(int in) {
    std::vector<char> buffer(1 << 16);
    Line line;
    for (;;) {
      const long n = readSome(in, buffer.data(), buffer.size());
      if (n < 0) {
        const int why = errno;
        flush();
        std::cerr << "urldb: serve: reading the requests failed: " << std::strerror(why) << "\n";
        return 1;
      }
      if (n == 0) break;
      const char* p = buffer.data();
      const char* end = p + n;
      while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* stop = nl ? nl : end;
        if (line.text.empty() && !line.tooLong) line.received = Clock::now();
        const size_t room = options_.maxLineBytes > line.text.size() ? options_.maxLineBytes - line.text.size() : 0;
        const size_t take = std::min(room, size_t(stop - p));
        line.text.append(p, take);
        if (take < size_t(stop - p)) line.tooLong = true;
        p = stop;
        if (nl) {
          ++p;
          complete(line);
        }
      }
      flush();
    }
    if (!line.text.empty() || line.tooLong) complete(line);
    flush();
    return 0;
  }

  // Moves `line` to the lines of this read and leaves it empty for the
  // next, with the buffer of a line answered before when there is one.
  void complete(Line& line) {
    reader_.lines.push_back(Line{});
    Line& done = reader_.lines.back();
    done.text.swap(line.text);
    done.received = line.received;
    done.tooLong = line.tooLong;
    line.tooLong = false;
    if (spareTexts_.empty() && returnedCount_.load(std::memory_order_relaxed) != 0) {
      std::lock_guard<std::mutex> guard(returnedMutex_);
      spareTexts_.swap(returned_);
      returnedCount_.store(0, std::memory_order_relaxed);
    }
    if (!spareTexts_.empty()) {
      line.text.swap(spareTexts_.back());
      spareTexts_.pop_back();
    }
  }

  // Answers or hands out the lines of this read.
  void flush() {
    std::vector<Line>& lines = reader_.lines;
    if (lines.empty()) return;
    if (lines.size() <= kInlineLines && unanswered_.load(std::memory_order_acquire) == 0) {
      answerAll(reader_);
      // Their buffers serve the next lines read.
      keepTexts(lines, spareTexts_);
      // The reader may wait long for its next line: it holds no database
      // meanwhile, so that a replaced one is not kept alive by it.
      reader_.snapshot.reset();
      return;
    }
    // The channel ID picks the worker; lines without one share worker 0.
    // Each worker's share goes in under one lock.
    unanswered_.fetch_add(lines.size(), std::memory_order_acq_rel);
    std::vector<std::vector<Line>> shares(queues_.size());
    for (Line& l : lines) {
      size_t worker = 0;
      const std::string_view channel = channelOf(l.text);
      if (!channel.empty()) {
        uint64_t id = 0;
        for (const char c : channel) id = id * 10 + uint64_t(c - '0');  // wraps past 20 digits: any worker will do
        worker = size_t(id % queues_.size());
      }
      shares[worker].push_back(std::move(l));
    }
    lines.clear();
    for (size_t w = 0; w < shares.size(); ++w) {
      if (shares[w].empty()) continue;
      Queue& q = queues_[w];
      std::lock_guard<std::mutex> guard(q.mutex);
      if (q.lines.empty()) {
        q.lines.swap(shares[w]);
      } else {
        for (Line& l : shares[w]) q.lines.push_back(std::move(l));
      }
      q.ready.notify_one();
    }
  }

  void work(Queue& q, Answerer& self) {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(q.mutex);
        // An idle worker lets go of a replaced database within a quarter
        // second, so that its memory does not wait for the next request.
        while (!q.ready.wait_for(lock, std::chrono::milliseconds(250), [&] { return q.closed || !q.lines.empty(); })) {
          if (self.snapshot) {
            lock.unlock();
            rules_.current(self.snapshot);
            lock.lock();
          }
        }
        if (q.lines.empty()) return;
        self.lines.swap(q.lines);
      }
      const size_t count = self.lines.size();
      answerAll(self);
      {
        // The buffers go back to the reader for the lines it reads next.
        std::lock_guard<std::mutex> guard(returnedMutex_);
        keepTexts(self.lines, returned_);
        returnedCount_.store(returned_.size(), std::memory_order_relaxed);
      }
      unanswered_.fetch_sub(count, std::memory_order_acq_rel);
    }
  }

  // Answers `a.lines` in order with one write.
  void answerAll(Answerer& a) {
    rules_.current(a.snapshot);
    a.answers.clear();
    for (Line& line : a.lines) answer(line, a);
    {
      std::lock_guard<std::mutex> guard(outMutex_);
      writeAll(out_, a.answers);
    }
    const auto now = Clock::now();
    for (const Line& line : a.lines)
      a.stats.record(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now - line.received).count()),
                    line.blocked);
  }

  // Appends the answer to `line` to `a.answers`, with the buffers of `a`.
  void answer(Line& line, Answerer& a) {
    const Request request = parseRequest(line.text);
    if (line.tooLong) {
      a.message.assign("request longer than ");
      appendNumber(a.message, options_.maxLineBytes);
      a.message += " bytes";
      return appendAnswer(a.answers, request.channel, Result::bh, {}, a.message);
    }
    if (!request.error.empty()) return appendAnswer(a.answers, request.channel, Result::bh, {}, request.error);
    a.reason.clear();
    // CONNECT (a tunnel, mostly HTTPS) names only host and port.
    std::string_view target = request.url;
    if (connectTargetUrl(request.url, a.connectUrl)) target = a.connectUrl;
    if (!client::decomposeUrl(target, a.url, &a.reason)) {
      a.message.assign("not a URL (").append(a.reason) += ')';
      return appendAnswer(a.answers, request.channel, Result::bh, {}, a.message);
    }
    a.hits.clear();
    const LiveRules::Snapshot& snapshot = *a.snapshot;
    client::matchUrl(snapshot.database(), snapshot.tags(), a.url, rules_.hostService(), a.hits);
    // An exception that counts wins; else the first blocking hit that counts names the answer.
    const client::RuleHit* blocking = nullptr;
    for (const client::RuleHit& hit : a.hits) {
      if (!client::hitCounts(hit.tag, a.url)) continue;
      const uint8_t kind = client::verdictKind(hit.tag);
      if (kind == URLDB_TAG_ALLOW) return appendAnswer(a.answers, request.channel, Result::err, {}, {});
      if (kind == URLDB_TAG_BLOCK && blocking == nullptr) blocking = &hit;
    }
    if (blocking == nullptr) return appendAnswer(a.answers, request.channel, Result::err, {}, {});
    line.blocked = true;
    char tag[8];
    const auto written = std::to_chars(tag, tag + sizeof tag, blocking->tag);
    a.message.assign("blocked by ");
    namer_(snapshot, blocking->id, a.message);
    appendAnswer(a.answers, request.channel, Result::ok, std::string_view(tag, size_t(written.ptr - tag)), a.message);
  }

  LiveRules& rules_;
  const RuleNamer& namer_;
  const HelperOptions& options_;
  const int out_;
  std::deque<Queue> queues_;
  std::mutex outMutex_;
  std::deque<Answerer> workers_;        // one a worker
  Answerer reader_;                     // the reader thread's
  std::atomic<size_t> unanswered_{0};   // lines handed to workers and not yet written
  // Emptied buffers of answered lines, for the lines the reader reads next:
  // the reader's own, and those the workers hand back under returnedMutex_
  // (returnedCount_ tells the reader whether any wait, without the lock).
  std::vector<std::string> spareTexts_;
  std::mutex returnedMutex_;
  std::vector<std::string> returned_;
  std::atomic<size_t> returnedCount_{0};
};

// Reloads on SIGHUP and when the container file changes; prints statistics
// on SIGUSR1. Stops when `done` is set.
class Control {
 public:
  Control(LiveRules& rules, const Helper& helper, const HelperOptions& options)
      : rules_(rules), helper_(helper), options_(options) {}

  void start() {
    lastSeen_ = fileStamp();
#if !defined(_WIN32)
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGHUP);
    sigaddset(&signals_, SIGUSR1);
#endif
    thread_ = std::thread([this] { loop(); });
  }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  // What tells a changed container file: a new file renamed into place
  // has another inode, one written over has another time or size.
  struct Stamp {
    int64_t time = 0;
    uint64_t size = 0;
    uint64_t inode = 0;
    bool present = false;
    bool operator==(const Stamp&) const = default;
  };

  Stamp fileStamp() const {
    Stamp s;
    if (rules_.containerPath().empty()) return s;
#if !defined(_WIN32)
    struct stat st {};
    if (::stat(rules_.containerPath().c_str(), &st) != 0) return s;
    s.time = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.size = uint64_t(st.st_size);
    s.inode = uint64_t(st.st_ino) ^ (uint64_t(st.st_dev) << 48);
#else
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(rules_.containerPath(), ec);
    if (ec) return s;
    s.time = int64_t(time.time_since_epoch().count());
    s.size = uint64_t(std::filesystem::file_size(rules_.containerPath(), ec));
    if (ec) return s;
#endif
    s.present = true;
    return s;
  }

  void reload(const char* why) {
    if (std::string failed = rules_.reload(); !failed.empty()) {
      std::cerr << "urldb: serve: " << why << ": reload failed, the previous database goes on serving: " << failed
                << std::endl;
    }
  }

  void loop() {
    auto lastCheck = Clock::now();
    while (!done_) {
#if !defined(_WIN32)
      timespec wait{0, 100 * 1000 * 1000};
      const int sig = sigtimedwait(&signals_, nullptr, &wait);
      if (sig == SIGHUP) {
        lastSeen_ = fileStamp();  // what this reload reads: the watch need not load it again
        reload("SIGHUP");
      }
      if (sig == SIGUSR1 && options_.stats) std::cerr << "urldb: serve: " << helper_.statsLine() << std::endl;
#else
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
#endif
      rules_.releaseRetired();
      if (options_.watchMilliseconds == 0) continue;
      if (Clock::now() - lastCheck < std::chrono::milliseconds(options_.watchMilliseconds)) continue;
      lastCheck = Clock::now();
      const Stamp now = fileStamp();
      if (now.present && !(now == lastSeen_)) {
        lastSeen_ = now;
        reload("the container file changed");
      }
    }
  }

  LiveRules& rules_;
  const Helper& helper_;
  const HelperOptions& options_;
  std::atomic<bool> done_{false};
  std::thread thread_;
  Stamp lastSeen_;
#if !defined(_WIN32)
  sigset_t signals_;
#endif
};

}  // namespace

void blockControlSignals() {
#if !defined(_WIN32)
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A proxy gone away shows as a failed write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

int serveSquid(LiveRules& rules, const RuleNamer& namer, const HelperOptions& options, int in, int out) {
  blockControlSignals();
  Helper helper(rules, namer, options, out);
  Control control(rules, helper, options);
  control.start();
  const int code = helper.run(in);
  control.stop();
  if (options.stats) std::cerr << "urldb: serve: " << helper.statsLine() << std::endl;
  return code;
}

}  // namespace urldb::cli::squid
