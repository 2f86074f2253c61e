// Writes a generated filter list of N filters and a sample of its URL
// corpus (hits and near misses, tests/support/filter_corpus.h) for the
// side-by-side benchmark:  urldb_peer_corpus N URL_COUNT OUT_DIR
// gives OUT_DIR/list.txt, OUT_DIR/urls.txt and OUT_DIR/base.urldb, a
// container whose sections are all empty: compiled with --base, the list's
// container holds the list alone, not the embedded database's 6 MB of
// other sections, which the host would otherwise read and check too.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "dbtools/container.h"
#include "dbtools/deterministic_random.h"
#include "tests/support/filter_corpus.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: urldb_peer_corpus FILTERS URL_COUNT OUT_DIR\n");
    return 2;
  }
  const size_t filters = std::strtoul(argv[1], nullptr, 10);
  const size_t urlCount = std::strtoul(argv[2], nullptr, 10);
  const std::string dir = argv[3];
  const urldb::testing::FilterCorpus corpus = urldb::testing::makeFilterCorpus(filters, 0x5EED + filters);
  std::ofstream(dir + "/list.txt", std::ios::binary) << corpus.listText();
  // An even sample over the whole corpus, in a fixed shuffled order.
  urldb::dbtools::DeterministicRandom random(42);
  std::ofstream urls(dir + "/urls.txt", std::ios::binary);
  for (size_t i = 0; i < urlCount; ++i) urls << corpus.urls[random.below(corpus.urls.size())].url << "\n";
  const std::vector<uint8_t> base = urldb::dbtools::packContainer({});
  std::ofstream(dir + "/base.urldb", std::ios::binary)
      .write(reinterpret_cast<const char*>(base.data()), std::streamsize(base.size()));
  return urls ? 0 : 1;
}
