// match_url: matches URLs against the rule database of an installed urldb
// module, as another program would: the reference host loads and starts the
// module, the module publishes its rule database (kind 5), and the SDK
// decomposes each URL and runs the rule trees over it.
//
//   match_url [--module PATH] [--container FILE] [--verdict] URL...
//
// Prints, per URL, its canonical form and each hit as "hit ID tag TAG", or
// "no match"; with --verdict, the verdict of a compiled filter list instead
// ("block", "allow" or "none"). --container serves the module the sections
// of that container file (urldb compile --out FILE) instead of the one
// embedded in it. Exit code 0 when every URL was read, 1 when one was not a
// URL or the module did not load.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <urldb/abi.h>
#include <urldb/client/match_driver.h>
#include <urldb/client/tag_table.h>
#include <urldb/client/url_decomposer.h>
#include <urldb/client/verdict.h>
#include <urldb/hosting/module_host.h>

int main(int argc, char** argv) {
  std::string modulePath = URLDB_EXAMPLE_MODULE;
  std::string containerFile;  // empty: the container embedded in the module
  bool verdict = false;
  std::vector<std::string> urls;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--module") == 0 && i + 1 < argc) {
      modulePath = argv[++i];
    } else if (std::strcmp(argv[i], "--container") == 0 && i + 1 < argc) {
      containerFile = argv[++i];
    } else if (std::strcmp(argv[i], "--verdict") == 0) {
      verdict = true;
    } else {
      urls.emplace_back(argv[i]);
    }
  }
  if (urls.empty()) {
    std::cerr << "usage: match_url [--module PATH] [--container FILE] [--verdict] URL...\n";
    return 2;
  }

  try {
    urldb::hosting::ModuleHost host = containerFile.empty()
        ? urldb::hosting::ModuleHost(modulePath, urldb::hosting::HostMode::production)
        : urldb::hosting::ModuleHost(modulePath, urldb::hosting::HostMode::production, containerFile);
    if (host.start() != URLDB_OK || host.load(URLDB_KIND_RULES) != URLDB_OK) {
      std::cerr << "match_url: " << (containerFile.empty() ? modulePath : containerFile)
                << ": the rule database did not load\n";
      return 1;
    }
    ViewDescriptor descriptor{};
    descriptor.descriptorVersion = 3;
    if (host.acquire(URLDB_KIND_RULES, &descriptor) != URLDB_OK || !descriptor.dataPointer) {
      std::cerr << "match_url: the rule database could not be acquired\n";
      return 1;
    }
    const auto& database = *static_cast<const RuleDatabase*>(descriptor.dataPointer);
    // Every hit's tag from one read of the database's tags, not a search per hit.
    const urldb::client::TagTable tags(database);

    int status = 0;
    urldb::client::DecomposedUrl url;
    std::vector<urldb::client::RuleHit> hits;
    for (const std::string& text : urls) {
      std::string reason;
      if (!urldb::client::decomposeUrl(text, url, &reason)) {
        std::cerr << "match_url: not a URL (" << reason << "): " << text << "\n";
        status = 1;
        continue;
      }
      hits.clear();
      urldb::client::matchUrl(database, tags, url, urldb::hosting::ModuleHost::hostServiceFunction(), hits);
      std::cout << url.text;
      if (verdict) {
        std::cout << "\t" << urldb::client::verdictName(urldb::client::verdictOf(hits, url)) << "\n";
        continue;
      }
      if (hits.empty()) std::cout << "\tno match";
      for (const auto& hit : hits) std::cout << "\thit " << hit.id << " tag " << hit.tag;
      std::cout << "\n";
    }

    host.release(&descriptor);
    host.unload(URLDB_KIND_RULES);
    host.stop();
    return status;
  } catch (const urldb::hosting::HostError& e) {
    std::cerr << "match_url: " << e.what() << "\n";
    return 1;
  }
}
