// Rules in the rule language at scale: 10,000, 100,000 and 1,000,000
// generated rules, half on hosts ("host is ...") and half on paths ("path
// segment 1 starts with ...").
//
//   BM_CompileRules/N       parse, build and encode section 7 in process;
//                           counters: rules per second, section bytes, and
//                           the time as a multiple of BM_TokenizeOnly/N
//   BM_TokenizeOnly/N       the baseline: reading the same text into tokens
//   BM_CompileCommand/N     `urldb compile` as a person runs it (file in,
//                           container out); counter: its peak resident MB,
//                           through /usr/bin/time when it is installed (a
//                           process started from this one would carry this
//                           one's peak across its exec)
//   BM_LoadThroughModule/N  load and unload of kind 5 by the module through
//                           the reference host; /0 is the embedded default
//                           database, the baseline
//   BM_MatchPerUrl/N        the match driver over a fixed mix of 1,500
//                           decomposed URLs (a third hit host rules, a third
//                           path rules, a third nothing), the same URLs at
//                           every size; counters: ns per URL and the ratio
//                           to the 10,000-rule run of the same process
//
// Rule ids are grouped by tag, so 100,000 and more rules take tag ranges.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "client/match_driver.h"
#include "hosting/module_host.h"
#include "rules/compiler.h"
#include "rules/lexer.h"
#include "rules/rule_section.h"

extern char** environ;

namespace {

using namespace urldb;

std::string hostName(size_t i) {
  std::string name = "h";  // piece by piece: GCC 12's -Wrestrict misreads "h" + a temporary
  name += std::to_string(i);
  name += ".gen.example";
  return name;
}
std::string pathKey(size_t i) {
  char b[32];
  std::snprintf(b, sizeof b, "p%07zu", i);
  return b;
}

const std::string& source(size_t n) {
  static std::map<size_t, std::string> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  std::string s;
  s.reserve(n * 48);
  const size_t half = n / 2;
  for (size_t i = 0; i < half; ++i) {
    s += "host is \"" + hostName(i) + "\" => " + std::to_string(i + 1) + " tag " + std::to_string(1 + i * 4 / half) + "\n";
  }
  for (size_t i = 0; i < n - half; ++i) {
    s += "path segment 1 starts with \"" + pathKey(i) + "\" => " + std::to_string(half + i + 1) + " tag 5\n";
  }
  return cache.emplace(n, std::move(s)).first->second;
}

const std::vector<uint8_t>& section(size_t n) {
  static std::map<size_t, std::vector<uint8_t>> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  rules::RuleCompiler compiler;
  rules::CompiledRules compiled;
  if (!compiler.compileText("generated.rules", source(n), compiled)) std::abort();
  return cache.emplace(n, rules::buildRuleSection(std::move(compiled.roots), compiled.records, compiled.header))
      .first->second;
}

std::map<size_t, double>& tokenizeSeconds() {
  static std::map<size_t, double> seconds;
  return seconds;
}

void BM_TokenizeOnly(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const rules::SourceFile file{"generated.rules", source(n)};
  size_t tokens = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    rules::Diagnostics diagnostics;
    rules::Lexer lexer(file, diagnostics);
    while (lexer.next().kind != rules::Token::end) ++tokens;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  benchmark::DoNotOptimize(tokens);
  tokenizeSeconds()[n] = seconds / double(state.iterations());
  state.counters["rules_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TokenizeOnly)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_CompileRules(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const std::string& text = source(n);
  size_t bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    rules::RuleCompiler compiler;
    rules::CompiledRules compiled;
    if (!compiler.compileText("generated.rules", text, compiled)) {
      state.SkipWithError("the generated rules do not compile");
      return;
    }
    const auto out = rules::buildRuleSection(std::move(compiled.roots), compiled.records, compiled.header);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  if (const auto it = tokenizeSeconds().find(n); it != tokenizeSeconds().end() && it->second > 0)
    state.counters["vs_tokenize"] = seconds / double(state.iterations()) / it->second;
  state.counters["rules_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["section_bytes"] = double(bytes);
}
BENCHMARK(BM_CompileRules)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_CompileCommand(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("urldb-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string rulesPath = (dir / "generated.rules").string();
  const std::string outPath = (dir / "generated.container").string();
  std::ofstream(rulesPath, std::ios::binary) << source(n);
  long peakKb = 0;
  const bool timed = ::access("/usr/bin/time", X_OK) == 0;
  const std::string peakPath = (dir / "peak").string();
  for (auto _ : state) {
    std::vector<const char*> argv;
    if (timed) argv = {"/usr/bin/time", "-f", "%M", "-o", peakPath.c_str()};
    for (const char* a : {URLDB_CLI_PATH, "compile", "--out", outPath.c_str(), rulesPath.c_str()}) argv.push_back(a);
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0) {
      state.SkipWithError("cannot start urldb");
      return;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("urldb compile failed");
      return;
    }
    long kb = usage.ru_maxrss;
    if (timed) std::ifstream(peakPath) >> kb;
    peakKb = std::max(peakKb, kb);
  }
  state.counters["peak_MB"] = double(peakKb) / 1024.0;
  state.counters["container_bytes"] = double(std::filesystem::file_size(outPath));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CompileCommand)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LoadThroughModule(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  hosting::ModuleHost host(URLDB_MODULE_PATH);
  if (n > 0) host.setSection(7, section(n));
  if (host.start() != 0) {
    state.SkipWithError("the module did not start");
    return;
  }
  for (auto _ : state) {
    if (host.load(URLDB_KIND_RULES) != 0) {
      state.SkipWithError("kind 5 did not load");
      break;
    }
    host.unload(URLDB_KIND_RULES);
  }
  state.counters["section_bytes"] = double(host.section(7).size());
  host.stop();
}
BENCHMARK(BM_LoadThroughModule)->Arg(0)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(0.5);

std::vector<client::DecomposedUrl> urlMix() {
  std::vector<client::DecomposedUrl> out;
  for (size_t i = 0; i < 1500; ++i) {
    const size_t k = (i * 7919) % 5000;  // below every size's half
    std::string url;
    switch (i % 3) {
      case 0: url = "https://" + hostName(k) + "/index.html?q=" + std::to_string(i); break;
      case 1: url = "https://www.site" + std::to_string(i) + ".test/" + pathKey(k) + "tail/more"; break;
      default: url = "https://miss" + std::to_string(i) + ".test/q" + std::to_string(i) + "/x?a=1"; break;
    }
    client::DecomposedUrl d;
    if (!client::decomposeUrl(url, d)) std::abort();
    out.push_back(std::move(d));
  }
  return out;
}

void BM_MatchPerUrl(benchmark::State& state) {
  static double baselineNs = 0;
  const size_t n = size_t(state.range(0));
  static const std::vector<client::DecomposedUrl> urls = urlMix();
  hosting::ModuleHost host(URLDB_MODULE_PATH);
  host.setSection(7, section(n));
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  if (host.start() != 0 || host.load(URLDB_KIND_RULES) != 0 || host.acquire(URLDB_KIND_RULES, &d) != 0) {
    state.SkipWithError("kind 5 did not load");
    return;
  }
  const auto& db = *static_cast<const RuleDatabase*>(d.dataPointer);
  std::vector<client::RuleHit> hits;
  size_t hitCount = 0;
  double seconds = 0;
  uint64_t matched = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& u : urls) {
      hits.clear();
      client::matchUrl(db, u, hosting::ModuleHost::hostServiceFunction(), hits);
      hitCount += hits.size();
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    matched += urls.size();
  }
  benchmark::DoNotOptimize(hitCount);
  const double ns = seconds * 1e9 / double(matched);
  if (n == 10000) baselineNs = ns;
  state.counters["ns_per_url"] = ns;
  if (baselineNs > 0) state.counters["vs_10000"] = ns / baselineNs;
  state.counters["hits_per_url"] = double(hitCount) / double(matched);
  state.SetItemsProcessed(int64_t(matched));
  host.release(&d);
  host.unload(URLDB_KIND_RULES);
  host.stop();
}
BENCHMARK(BM_MatchPerUrl)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
