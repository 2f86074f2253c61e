// Generating the default database: the build runs this on every change of
// the generator, and it must stay well under two seconds.
#include <benchmark/benchmark.h>

#include "dbtools/default_database.h"
#include "dbtools/default_rule_database.h"

namespace {

void BM_GenerateDefaultContainer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(urldb::dbtools::generateDefaultContainer());
  state.SetLabel("all eight sections, packed");
}
BENCHMARK(BM_GenerateDefaultContainer)->Unit(benchmark::kMillisecond);

void BM_GenerateRuleDatabase(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(urldb::dbtools::generateDefaultRuleDatabase());
  state.SetLabel("section 7: trees, settled entry order, ids, encoding");
}
BENCHMARK(BM_GenerateRuleDatabase)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
