// `urldb match URL` as a whole process, and where its time goes.
//
//   BM_Process/NAME   wall time of one process, started with posix_spawn
//                     and waited for, output discarded; each iteration is
//                     one run and the counter median_ms is the median run.
//                     NAME: match (urldb match http://x.test/), help
//                     (urldb help: process start and dynamic linking only)
//                     and true (/bin/true: what the system charges for any
//                     process). vs_help: the median over help's median.
//   BM_Phases/MODE    the command's steps in this process, each timed, on a
//                     fresh host per iteration (so the module is loaded and
//                     relocated each time, as in a new process); counters
//                     are the medians in milliseconds: open (dlopen, locate
//                     and check the container), check (the container's check
//                     alone, on its bytes as open left them), start, load
//                     (kind 5, loaded and acquired), match (decompose and
//                     match one URL), teardown (release, unload, stop),
//                     close (dlclose).
// Run the whole file in one go: vs_help needs help's run first.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "client/match_driver.h"
#include "client/url_decomposer.h"
#include "dbtools/container.h"
#include "hosting/module_host.h"

extern char** environ;

namespace {

using urldb::hosting::HostMode;
using urldb::hosting::ModuleHost;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 15;
const char* const kUrl = "http://x.test/";

double since(Clock::time_point began) {
  return std::chrono::duration<double>(Clock::now() - began).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs argv to its end with standard output and error on /dev/null; the
// exit status, or -1 when it could not start.
int runProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, double> g_medians;

void BM_Process(benchmark::State& state, const std::string& name,
                const std::vector<std::string>& argv) {
  std::vector<double> runs;
  for (auto _ : state) {
    const auto began = Clock::now();
    const int status = runProcess(argv);
    const double took = since(began);
    if (status != 0) return state.SkipWithError((name + " failed").c_str());
    state.SetIterationTime(took);
    runs.push_back(took);
  }
  const double m = median(runs);
  g_medians[name] = m;
  state.counters["median_ms"] = m * 1e3;
  if (name != "help" && g_medians.count("help")) state.counters["vs_help"] = m / g_medians["help"];
}
BENCHMARK_CAPTURE(BM_Process, true, std::string("true"), {"/bin/true"})
    ->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Process, help, std::string("help"), {URLDB_CLI_PATH, "help"})
    ->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Process, match, std::string("match"), {URLDB_CLI_PATH, "match", kUrl})
    ->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);

void BM_Phases(benchmark::State& state) {
  const auto mode = HostMode(state.range(0));
  state.SetLabel(urldb::hosting::nameOf(mode));
  std::map<std::string, std::vector<double>> phases;
  for (auto _ : state) {
    const auto began = Clock::now();
    auto t = Clock::now();
    auto* host = new ModuleHost(URLDB_MODULE_PATH, mode);
    phases["open"].push_back(since(t));

    t = Clock::now();
    const bool checked = urldb::dbtools::readContainer(host->containerBytes()).ok();
    phases["check"].push_back(since(t));

    t = Clock::now();
    const uint32_t started = host->start();
    phases["start"].push_back(since(t));

    t = Clock::now();
    ViewDescriptor descriptor{};
    descriptor.descriptorVersion = 3;
    const uint32_t loaded = host->load(URLDB_KIND_RULES);
    const uint32_t acquired = loaded == 0 ? host->acquire(URLDB_KIND_RULES, &descriptor) : loaded;
    phases["load"].push_back(since(t));
    if (!checked || started != 0 || acquired != 0 || descriptor.dataPointer == nullptr) {
      delete host;
      return state.SkipWithError("the module or kind 5 did not come up");
    }

    t = Clock::now();
    urldb::client::DecomposedUrl url;
    std::vector<urldb::client::RuleHit> hits;
    if (urldb::client::decomposeUrl(kUrl, url)) {
      urldb::client::matchUrl(*static_cast<const RuleDatabase*>(descriptor.dataPointer), url,
                              ModuleHost::hostServiceFunction(), hits);
    }
    benchmark::DoNotOptimize(hits.data());
    phases["match"].push_back(since(t));

    t = Clock::now();
    host->release(&descriptor);
    host->unload(URLDB_KIND_RULES);
    host->stop();
    phases["teardown"].push_back(since(t));

    t = Clock::now();
    delete host;
    phases["close"].push_back(since(t));
    state.SetIterationTime(since(began));
  }
  for (const auto& [name, times] : phases) state.counters[name + "_ms"] = median(times) * 1e3;
}
BENCHMARK(BM_Phases)->Arg(int(HostMode::audited))->Arg(int(HostMode::production))
    ->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
