// A generated filter list of every form the importer compiles, with a URL
// corpus of hits and near misses for each filter: the same host glued to a
// longer label, the host as a label prefix, its parent domain, the path one
// byte short or under another segment, upper case, a port, user
// information, the other scheme, a trailing dot, a query and a fragment.
// Deterministic from its seed. Used by the agreement test against the peer
// engines and by the side-by-side benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbtools/deterministic_random.h"

namespace urldb::testing {

struct CorpusUrl {
  std::string url;
  size_t filter = 0;           // index of the filter it was made for
  const char* kind = "hit";    // which near miss: "port", "user info", ...
};

struct FilterCorpus {
  std::vector<std::string> filters;
  std::vector<CorpusUrl> urls;

  std::string listText() const {
    std::string out = "! generated filter list\n";
    for (const std::string& f : filters) out += f + "\n";
    return out;
  }
  std::string urlText() const {
    std::string out;
    for (const CorpusUrl& u : urls) out += u.url + "\n";
    return out;
  }
};

namespace filter_corpus_detail {

inline const char* const kWords[] = {"ads", "banner", "track", "pixel", "img", "js", "v1", "static", "media",
                                     "cdn", "beacon", "count", "log", "assets", "a", "b"};
inline const char* const kTlds[] = {"test", "example", "invalid", "test", "example"};

class Maker {
 public:
  explicit Maker(uint64_t seed) : random_(seed) {}

  std::string word() {
    std::string w = kWords[random_.below(std::size(kWords))];
    if (random_.chance(600)) w += std::to_string(random_.below(1000));
    if (random_.chance(100)) w += random_.chance(500) ? "-x" : "_y";
    if (random_.chance(80)) w += ".js";
    return w;
  }
  std::string baseHost() {
    // Built piece by piece (GCC 12 misreads a literal added to a temporary,
    // -Wrestrict), drawing the word first as the expression did.
    const std::string tail = word().substr(0, 3);
    std::string h = "d";
    h += std::to_string(random_.below(1u << 30));
    h += tail;
    for (char& c : h)
      if (c == '.' || c == '_') c = 'q';
    return h + "." + kTlds[random_.below(std::size(kTlds))];
  }
  std::string mixedCase(const std::string& s) {
    if (!random_.chance(250)) return s;
    std::string out = s;
    for (char& c : out)
      if (c >= 'a' && c <= 'z' && random_.chance(400)) c = char(c - 32);
    return out;
  }
  std::string path(size_t segments) {
    std::string p;
    for (size_t i = 0; i < segments; ++i) {
      p += '/';
      p += word();
    }
    return p;
  }
  dbtools::DeterministicRandom& random() { return random_; }

 private:
  dbtools::DeterministicRandom random_;
};

inline std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

}  // namespace filter_corpus_detail

// `filterCount` filters; with `nearMisses` about fifteen URLs per filter,
// without it one hit and one miss per filter.
inline FilterCorpus makeFilterCorpus(size_t filterCount, uint64_t seed, bool nearMisses = true) {
  using namespace filter_corpus_detail;
  Maker make(seed);
  auto& random = make.random();
  FilterCorpus corpus;
  std::vector<std::string> hosts;
  hosts.reserve(filterCount / 3 + 1);

  for (size_t i = 0; i < filterCount; ++i) {
    // A third of the filters reuse a host, so that filters share nodes and
    // exceptions meet the blocks they except.
    std::string host;
    if (!hosts.empty() && random.chance(350)) {
      host = hosts[random.below(hosts.size())];
    } else {
      host = make.baseHost();
      hosts.push_back(host);
    }
    const bool sub = random.chance(300);
    if (sub) host = make.word().substr(0, 4) + std::to_string(random.below(10)) + "." + host;
    for (char& c : host)
      if (c == '_') c = '-';

    const int form = int(random.below(12));
    const bool exception = random.chance(200);
    std::string path, query, filter;
    std::string scheme = "https";
    bool prefix = false, separator = false;
    switch (form) {
      case 0:
      case 1:
        filter = "||" + make.mixedCase(host) + "^";
        break;
      case 2:
        path = make.path(1 + random.below(3));
        if (random.chance(400)) path.resize(path.size() - 1 - random.below(path.size() - path.rfind('/') - 1));
        prefix = true;
        filter = "||" + make.mixedCase(host) + make.mixedCase(path);
        break;
      case 3:
        path = make.path(1 + random.below(2));
        prefix = true;
        filter = "||" + make.mixedCase(host) + "^" + make.mixedCase(path.substr(1));
        break;
      case 4:
        path = make.path(1 + random.below(2)) + "/";
        prefix = true;
        filter = "||" + make.mixedCase(host) + make.mixedCase(path);
        break;
      case 5:
        path = make.path(1 + random.below(2));
        prefix = true;
        filter = "|https://" + make.mixedCase(host) + make.mixedCase(path);
        break;
      case 6:
        scheme = "http";
        filter = "|http://" + make.mixedCase(host) + "^";
        break;
      case 7:
        path = make.path(1 + random.below(3));
        filter = "||" + make.mixedCase(host) + make.mixedCase(path) + "|";
        break;
      case 8:
        path = make.path(1 + random.below(2));
        separator = true;
        filter = "||" + make.mixedCase(host) + make.mixedCase(path) + "^";
        break;
      case 9:
        filter = "|https://" + make.mixedCase(host) + "^";
        break;
      case 10:
        path = make.path(1 + random.below(2));
        {
          // Piece by piece (GCC 12's -Wrestrict misreads "?" + a temporary),
          // drawing the number before the word as the expression did.
          const std::string value = std::to_string(random.below(100));
          query = "?";
          query += make.word();
          query += '=';
          query += value;
        }
        if (random.chance(500)) {
          query += '&';
          query += make.word().substr(0, 2);
        }
        filter = "||" + make.mixedCase(host) + make.mixedCase(path) + make.mixedCase(query);
        break;
      default:
        path = make.path(1);
        prefix = true;
        filter = "||" + make.mixedCase(host) + make.mixedCase(path) + "*";
        break;
    }
    if (exception) filter = "@@" + filter;
    const size_t index = corpus.filters.size();
    corpus.filters.push_back(filter);

    auto add = [&](std::string url, const char* kind = "hit") { corpus.urls.push_back({std::move(url), index, kind}); };
    const std::string tail = prefix ? (random.chance(500) ? "x.gif" : "") : "";
    std::string fullPath = path.empty() ? "/" : path + tail;
    if (path.empty() && random.chance(500)) fullPath += make.word();
    const std::string base = scheme + "://" + host;
    if (!query.empty()) {
      add(base + path + query);
      add(base + path + query + "&more=1", "query continues");
      add(base + path + query.substr(0, query.size() - 1), "query one byte short");
      add(base + path + "?x=1&" + query.substr(1), "query piece under another");
      add(base + path + "/" + query, "slash before query");
      add(base + path + "x" + query, "path one byte longer");
      add(scheme + "://" + upper(host + path + query), "upper case");
      add(base + ":8080" + path + query, "port");
      add(base + path, "no query");
      add(base + path + "#" + query, "query in fragment");
      continue;
    }
    add(base + fullPath);
    if (!nearMisses) {
      add(scheme + "://x" + host + fullPath, "glued prefix");
      continue;
    }
    add(scheme + "://x" + host + fullPath, "glued prefix");
    add(base + ".other" + fullPath, "host as label prefix");
    if (host.find('.') != host.rfind('.'))
      add(scheme + "://" + host.substr(host.find('.') + 1) + fullPath, "parent domain");
    add(scheme + "://www." + host + fullPath, "subdomain");
    add(scheme + "://" + upper(host + fullPath), "upper case");
    add(base + ":8080" + fullPath, "port");
    add(scheme + "://user@" + host + fullPath, "user info");
    add((scheme == "https" ? "http://" : "https://") + host + fullPath, "other scheme");
    add(scheme + "://" + host + "." + fullPath, "trailing dot");
    add(base + fullPath + "?q=1", "query");
    add(base + fullPath + "#f", "fragment");
    add(base + fullPath + "/", "slash after");
    if (path.size() > 1) {
      add(base + path.substr(0, path.size() - 1), "one byte short");
      add(base + "/other" + path, "under another segment");
      add(base + path + "x", "one byte longer");
    }
    if (separator) {
      for (const char* after : {":x", "=1", "~", "-x", ".x", "_", "%20", "!", ","}) add(base + path + after, "after separator");
    }
  }
  return corpus;
}

}  // namespace urldb::testing
