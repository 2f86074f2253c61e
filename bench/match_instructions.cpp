// Matches the benchmark mix of bench/url_mix.h (decomposed beforehand)
// against every root of the embedded default database a number of times,
// for counting the module's matching instructions per URL under callgrind;
// see match_instructions.sh, which divides the count by the URLs this
// prints. Not a timing benchmark.
//
//   bench_match_instructions [ROUNDS] [MODULE]
//
// MODULE is the module image to load (default: this build's), so that one
// driver counts two builds of the module on the same URLs.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/url_mix.h"
#include "client/match_driver.h"
#include "client/url_decomposer.h"
#include "hosting/module_host.h"

namespace urldb::client {

// Not inlined, so that callgrind can count from here (--toggle-collect).
[[gnu::noinline]] size_t matchForCount(const RuleDatabase& database, const DecomposedUrl& url,
                                       HostServiceFn service, std::vector<RuleHit>& hits) {
  hits.clear();
  matchUrl(database, url, service, hits);
  return hits.size();
}

}  // namespace urldb::client

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::atol(argv[1]) : 5;
  const std::string module = argc > 2 ? argv[2] : URLDB_MODULE_PATH;
  if (rounds <= 0) {
    std::fprintf(stderr, "usage: %s [ROUNDS] [MODULE]  (ROUNDS positive)\n", argv[0]);
    return 2;
  }
  urldb::hosting::ModuleHost host(module, urldb::hosting::HostMode::production);
  ViewDescriptor descriptor{};
  descriptor.descriptorVersion = 3;
  if (host.start() != 0 || host.load(URLDB_KIND_RULES) != 0 || host.acquire(URLDB_KIND_RULES, &descriptor) != 0) {
    std::fprintf(stderr, "cannot load the rule database of %s\n", module.c_str());
    return 1;
  }
  const auto& database = *static_cast<const RuleDatabase*>(descriptor.dataPointer);
  const std::vector<std::string> urls = urldb::bench::urlMix(4096);
  std::vector<urldb::client::DecomposedUrl> decomposed(urls.size());
  for (size_t i = 0; i < urls.size(); ++i) urldb::client::decomposeUrl(urls[i], decomposed[i]);
  const HostServiceFn service = urldb::hosting::ModuleHost::hostServiceFunction();
  std::vector<urldb::client::RuleHit> hits;
  size_t total = 0;
  for (long r = 0; r < rounds; ++r)
    for (const auto& url : decomposed) total += urldb::client::matchForCount(database, url, service, hits);
  std::printf("urls=%zu hits=%zu\n", decomposed.size() * size_t(rounds), total);
  return 0;
}
