// A realistic mix of URLs for the matching benchmarks: mostly ordinary web
// URLs of typical length (hosts of two to four labels, a few path segments,
// queries on about half), some with capitals, userinfo, ports, percent
// escapes or fragments, plus the demonstration hosts so that part of the
// mix hits. Deterministic.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace urldb::bench {

inline std::vector<std::string> urlMix(size_t count) {
  std::mt19937 random(20261223);
  auto pick = [&](const std::vector<std::string>& v) { return v[random() % v.size()]; };
  const std::vector<std::string> labels = {"www", "shop", "api", "cdn", "static", "mail", "news", "m", "img", "docs", "login"};
  const std::vector<std::string> names = {"example", "sample", "acme-widgets", "northwind", "contoso", "fabrikam", "tailspin", "adventure-works", "wingtip", "litware"};
  const std::vector<std::string> tlds = {"test", "example", "invalid", "test", "example"};
  const std::vector<std::string> demoHosts = {"www.example", "docs.example", "files.test", "search.invalid", "gate.example", "shop.example"};
  const std::vector<std::string> segments = {"index.html", "products", "category", "item", "2024", "images", "css", "js", "app.js",
                                             "search", "account", "settings", "Download", "a1b2c3d4e5", "view", "guide", "admin"};
  const std::vector<std::string> keys = {"id", "q", "page", "ref", "utm_source", "utm_medium", "session", "lang", "debug", "sort"};
  std::vector<std::string> urls;
  urls.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string url = (random() % 4 == 0) ? "http://" : "https://";
    if (random() % 50 == 0) url += "user:secret@";
    if (random() % 8 == 0) {
      url += pick(demoHosts);
    } else {
      if (random() % 3) url += pick(labels) + ".";
      if (random() % 5 == 0) url += pick(labels) + ".";
      url += pick(names) + "." + pick(tlds);
    }
    if (random() % 40 == 0) url += ":8080";
    const int depth = int(random() % 5);
    for (int d = 0; d < depth; ++d) {
      url += '/';
      url += pick(segments);
    }
    if (depth == 0 || random() % 3 == 0) url += "/";
    if (random() % 2) {
      const int params = 1 + int(random() % 4);
      for (int p = 0; p < params; ++p) {
        const std::string value = std::to_string(random() % 100000);  // drawn before the key
        url += p ? '&' : '?';
        url += pick(keys);
        url += '=';
        url += value;
      }
    }
    if (random() % 10 == 0) url += "#section" + std::to_string(random() % 10);
    if (random() % 10 == 0)
      for (char& c : url)
        if (c >= 'a' && c <= 'z' && random() % 4 == 0) c = char(c - 32);
    if (random() % 20 == 0) url += "%20x";
    urls.push_back(url);
  }
  return urls;
}

}  // namespace urldb::bench
