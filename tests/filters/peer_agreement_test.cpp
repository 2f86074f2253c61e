// Agreement with two real filter engines, run as black boxes through Node:
// on a generated list of every compiled form and a corpus of hits and near
// misses, urldb's verdict must equal both engines' verdicts on every URL.
// Skips (one line) when Node or npm is missing or the engines cannot be
// installed; URLDB_PEER_FILTERS sets the list's size (default 4000).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "list_matcher.h"
#include "tests/support/filter_corpus.h"

namespace urldb::testing {
namespace {

struct PeerRun {
  bool ok = false;
  std::string message;  // the one-line reason when not ok
  std::map<std::string, std::pair<std::string, std::string>> verdicts;  // url -> (ghostery, ubo)
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path scratchDir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("urldb_peers_" + std::to_string(::getpid()) + "_" + name);
  std::filesystem::create_directories(dir);
  return dir;
}

// Installs the engines (tests/peers/install_peers.sh) and asks both for
// the verdict of every URL.
PeerRun askPeers(const std::filesystem::path& dir, const std::string& list, const std::string& urls,
                 const std::string& ghosteryList = "") {
  PeerRun run;
  const std::string peers = URLDB_PEERS_DIR;
  const std::string log = (dir / "install.log").string();
  const int installed = std::system(("bash '" URLDB_SOURCE_DIR "/tests/peers/install_peers.sh' '" + peers + "' >'" +
                                     log + "' 2>&1")
                                        .c_str());
  if (installed != 0) {
    run.message = slurp(log);
    if (run.message.empty()) run.message = "peers: the install script failed";
    while (!run.message.empty() && run.message.back() == '\n') run.message.pop_back();
    return run;
  }
  std::ofstream(dir / "list.txt", std::ios::binary) << list;
  std::ofstream(dir / "urls.txt", std::ios::binary) << urls;
  std::string command = "node '" URLDB_SOURCE_DIR "/tests/peers/peer_verdicts.mjs' '" + peers + "/node_modules' '" +
                        (dir / "list.txt").string() + "' '" + (dir / "urls.txt").string() + "'";
  if (!ghosteryList.empty()) {
    std::ofstream(dir / "ghostery.txt", std::ios::binary) << ghosteryList;
    command += " '" + (dir / "ghostery.txt").string() + "'";
  }
  command += " >'" + (dir / "verdicts.txt").string() + "' 2>'" + (dir / "node.log").string() + "'";
  if (std::system(command.c_str()) != 0) {
    run.message = "peers: node failed: " + slurp((dir / "node.log").string());
    return run;
  }
  std::istringstream in(slurp((dir / "verdicts.txt").string()));
  for (std::string line; std::getline(in, line);) {
    const size_t a = line.find('\t'), b = line.rfind('\t');
    if (a == std::string::npos || a == b) continue;
    run.verdicts[line.substr(0, a)] = {line.substr(a + 1, b - a - 1), line.substr(b + 1)};
  }
  run.ok = true;
  return run;
}

size_t filterCount() {
  const char* v = std::getenv("URLDB_PEER_FILTERS");
  return v ? std::strtoul(v, nullptr, 10) : 4000;
}

// Compares every URL. Where the engines agree, urldb must say the same:
// each disagreement fails with its URL, filter and the three verdicts.
// Where the engines differ from each other no verdict can equal both; those
// URLs are counted by kind of near miss, with one example each, and all of
// them are written to `differencesFile`.
void expectAgreement(ListMatcher& matcher, const FilterCorpus& corpus, const PeerRun& peers,
                     const std::vector<std::string>& filterTexts, const std::string& differencesFile) {
  size_t disagreements = 0, peersApart = 0;
  std::map<std::string, size_t> byVerdict;
  std::map<std::string, std::pair<size_t, std::string>> apartByKind;
  std::ofstream differences(differencesFile, std::ios::binary | std::ios::trunc);
  for (const CorpusUrl& u : corpus.urls) {
    auto found = peers.verdicts.find(u.url);
    ASSERT_NE(found, peers.verdicts.end()) << "no peer verdict for " << u.url;
    const auto& [ghostery, ubo] = found->second;
    const std::string ours = matcher.verdict(u.url);
    ++byVerdict[ours];
    const std::string line = u.url + "\tfilter " + filterTexts[u.filter] + "\turldb " + ours + "\tghostery " +
                             ghostery + "\tubo " + ubo;
    if (ghostery != ubo) {
      ++peersApart;
      differences << u.kind << "\t" << line << "\n";
      auto& [count, example] = apartByKind[u.kind];
      if (count++ == 0) example = line;
      continue;
    }
    if (ours != ghostery) {
      ++disagreements;
      ADD_FAILURE() << line;
    }
  }
  std::printf("peer agreement: %zu URLs, %zu filters (%s); urldb verdicts block %zu, allow %zu, none %zu; "
              "%zu disagreements where the engines agree; %zu URLs where the engines differ (%s)\n",
              corpus.urls.size(), filterTexts.size(), matcher.imported().summary().c_str(), byVerdict["block"],
              byVerdict["allow"], byVerdict["none"], disagreements, peersApart, differencesFile.c_str());
  for (const auto& [kind, entry] : apartByKind)
    std::printf("  engines differ on %zu %s URLs, e.g. %s\n", entry.first, kind.c_str(), entry.second.c_str());
}

TEST(PeerAgreement, EveryUrlGetsBothEnginesVerdict) {
  const FilterCorpus corpus = makeFilterCorpus(filterCount(), 20261224);
  const auto dir = scratchDir("filters");
  const PeerRun peers = askPeers(dir, corpus.listText(), corpus.urlText());
  std::filesystem::remove_all(dir);
  if (!peers.ok) GTEST_SKIP() << peers.message;
  ListMatcher matcher(corpus.listText());
  // Every generated filter is of a compiled form.
  EXPECT_EQ(matcher.imported().skipped.size(), 0u)
      << (matcher.imported().skipped.empty() ? "" : matcher.imported().skipped[0].text);
  expectAgreement(matcher, corpus, peers, corpus.filters, URLDB_PEERS_DIR "/filter_differences.txt");
}

TEST(PeerAgreement, HostsFilesBlockWhatTheEnginesBlock) {
  const FilterCorpus corpus = makeFilterCorpus(filterCount() / 4, 7);
  // The hosts of the host filters, as a hosts file; Ghostery reads no
  // hosts files and gets the same hosts as ||host^ filters.
  std::string hostsFile, asFilters;
  FilterCorpus hostsCorpus;
  for (size_t i = 0; i < corpus.filters.size(); ++i) {
    const std::string& f = corpus.filters[i];
    if (f.substr(0, 2) != "||" || f.back() != '^' || f.find('/') != std::string::npos) continue;
    const std::string host = f.substr(2, f.size() - 3);
    hostsFile += (i % 2 ? "0.0.0.0 " : "127.0.0.1 ") + host + "\n";
    asFilters += f + "\n";
    hostsCorpus.filters.push_back(f);
    for (const CorpusUrl& u : corpus.urls)
      if (u.filter == i) hostsCorpus.urls.push_back({u.url, hostsCorpus.filters.size() - 1, u.kind});
  }
  const auto dir = scratchDir("hosts");
  const PeerRun peers = askPeers(dir, hostsFile, hostsCorpus.urlText(), asFilters);
  std::filesystem::remove_all(dir);
  if (!peers.ok) GTEST_SKIP() << peers.message;
  ListMatcher matcher(hostsFile, rules::ListFormat::hosts);
  expectAgreement(matcher, hostsCorpus, peers, hostsCorpus.filters, URLDB_PEERS_DIR "/hosts_differences.txt");
}

}  // namespace
}  // namespace urldb::testing
