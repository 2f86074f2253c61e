// Decomposes a list of URLs (one a line in a file, or the benchmark mix of
// bench/url_mix.h when the file is "mix") a number of times, for counting
// the decomposer's instructions per URL under callgrind; see
// decompose_instructions.sh, which divides the count by the URLs this
// prints. Not a timing benchmark.
//
//   bench_decompose_instructions FILE|mix [ROUNDS] [best|baseline|general]
//
// best: decomposeUrl as callers run it; baseline: the common path with its
// SSE2 scan, then the general parser; general: the general parser alone.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/url_mix.h"
#include "client/url_common_path.h"
#include "client/url_decomposer.h"

namespace urldb::client {

// Not inlined, so that callgrind can count from here (--toggle-collect).
[[gnu::noinline]] bool decomposeForCount(std::string_view url, DecomposedUrl& out, char way) {
  if (way == 'b') return decomposeUrl(url, out);
  if (way == 's' && decomposeCommonUrl(url, out, SpecialByteScan::Baseline)) return true;
  return decomposeUrlFully(url, out);
}

}  // namespace urldb::client

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE|mix [ROUNDS] [best|baseline|general]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> urls;
  if (std::string_view(argv[1]) == "mix") {
    urls = urldb::bench::urlMix(4096);
  } else {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 2;
    }
    for (std::string line; std::getline(in, line);) urls.push_back(line);
  }
  const long rounds = argc > 2 ? std::atol(argv[2]) : 5;
  const std::string_view way = argc > 3 ? argv[3] : "best";
  if (rounds <= 0 || (way != "best" && way != "baseline" && way != "general")) {
    std::fprintf(stderr, "rounds must be positive and the way best, baseline or general\n");
    return 2;
  }
  urldb::client::DecomposedUrl out;  // reused, as a caller does
  size_t decomposed = 0;
  const char code = way == "best" ? 'b' : way == "baseline" ? 's' : 'g';
  for (long r = 0; r < rounds; ++r)
    for (const std::string& url : urls) decomposed += urldb::client::decomposeForCount(url, out, code);
  std::printf("urls=%zu decomposed=%zu\n", urls.size() * size_t(rounds), decomposed);
  return 0;
}
