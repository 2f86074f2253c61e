// Section 7 from arbitrary bytes: the parse gives a code and, loaded or not,
// the database is destroyed with nothing left held. A loaded database's
// roots are then written (and the written record must read back to the same
// bytes), dumped, and matched against fixed URLs, and the SDK walks every
// node's entries and runs its match driver over the database.
//
// Built a second time as fuzz_rule_database_no_memory, with
// URLDB_FUZZ_FAILING_HOST defined: there the first two input bytes
// (little-endian) choose the allocation request the host refuses (bit 15:
// and every one after it), so the input also drives every path that meets
// a refusal. Such paths must still hold nothing afterwards; only the
// read-back check is left out, as a refused read cannot read back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/match_driver.h"
#include "client/rule_tree_walk.h"
#include "client/url_decomposer.h"
#include "fuzz/fuzz_host.h"
#include "host/host_services.h"
#include "ruletree/rule_database.h"
#include "ruletree/rule_id_list.h"
#include "ruletree/rule_node.h"
#include "ruletree/tree_reader.h"

namespace {

using urldb::RuleNode;

#ifdef URLDB_FUZZ_FAILING_HOST
constexpr bool kHostFails = true;
#else
constexpr bool kHostFails = false;
#endif

// The URLs every loaded tree is matched against: one with every part, one
// with no parts at all, and one whose path and parameters are cut at the
// component limits (more than 255 components, a component over 255 bytes).
const std::vector<urldb::client::DecomposedUrl>& probeUrls() {
  static const std::vector<urldb::client::DecomposedUrl> urls = [] {
    std::string crowded = "http://a.b.c.d.e.f.g.h.example.test/";
    for (int i = 0; i < 300; ++i) crowded += "s/";
    crowded += "?" + std::string(300, 'q') + "&x=1";
    const std::string texts[] = {
        "https://user@www.shop.example.test:8080/a/b/index.html?id=7&q=x#top",
        "file:///",
        crowded,
    };
    std::vector<urldb::client::DecomposedUrl> out;
    for (const std::string& text : texts) {
      urldb::client::DecomposedUrl u;
      if (!urldb::client::decomposeUrl(text, u)) std::abort();
      out.push_back(std::move(u));
    }
    return out;
  }();
  return urls;
}

// The bytes one write of node gives, in a host block the caller releases;
// null when the write reports a failure.
uint8_t* writeNode(const RuleNode* node, uint64_t* size) {
  ::ByteWriter writer{};
  if (node->write(&writer) != 0) {
    urldb::host::release(writer.data);
    return nullptr;
  }
  *size = writer.used;
  return writer.data;
}

// Writing a tree that was read from its own written record gives that
// record again: write loses nothing the reader keeps.
void checkWriteReadsBack(const RuleNode* root) {
  uint64_t size = 0;
  uint8_t* first = writeNode(root, &size);
  if (first == nullptr) return;  // the fuzz host refused memory
  uint64_t cursor = 0;
  RuleNode* again = urldb::readNode(first, size, &cursor);
  if (kHostFails && again == nullptr) {
    urldb::host::release(first);
    return;
  }
  if (again == nullptr || cursor != size) {
    std::fprintf(stderr, "a written root record does not read back\n");
    std::abort();
  }
  uint64_t secondSize = 0;
  uint8_t* second = writeNode(again, &secondSize);
  if (second != nullptr && !kHostFails &&
      (secondSize != size || std::memcmp(first, second, size) != 0)) {
    std::fprintf(stderr, "a written root record reads back as another tree\n");
    std::abort();
  }
  urldb::host::release(second);
  again->destroy(1);
  urldb::host::release(first);
}

void exercise(const RuleNode* root) {
  checkWriteReadsBack(root);

  ::HostText text{};
  root->dump(&text);
  if (text.data != nullptr && text.data[text.size] != '\0') std::abort();
  urldb::host::release(text.data);

  for (const auto& url : probeUrls()) {
    ::RuleIdList ids{};
    root->match(url.text.c_str(), &url.parts, &ids);
    urldb::releaseIds(&ids);
  }
}

// The SDK's read-only walk, down every child and else subtree.
void walk(const ::RuleNode* node) {
  urldb::client::parametersOf(*node);
  for (const auto& entry : urldb::client::entriesOf(*node)) {
    if (entry.child != nullptr) walk(entry.child);
  }
  if (node->elseNode != nullptr) walk(node->elseNode);
}

void exerciseSdk(const ::RuleDatabase& db) {
  for (uint32_t i = 0; i < db.rootCount; ++i) {
    if (db.roots[i] != nullptr) walk(db.roots[i]);
  }
  for (const auto& url : probeUrls()) {
    std::vector<urldb::client::RuleHit> hits;
    urldb::client::matchUrl(db, url, urldb::fuzz::fuzzHostService(), hits);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  urldb::fuzz::bindFuzzHost();
  probeUrls();
  auto* db = static_cast<::RuleDatabase*>(urldb::host::allocateZeroed(sizeof(::RuleDatabase)));
  if (db == nullptr) std::abort();
  if (kHostFails) {
    if (size < 2) {
      urldb::host::release(db);
      return 0;
    }
    const uint16_t choice = uint16_t(data[0] | data[1] << 8);
    urldb::fuzz::failAllocationAt(choice & 0x7FFF, (choice & 0x8000) != 0);
    data += 2;
    size -= 2;
  }
  const int32_t result = urldb::parseRuleDatabase(db, size == 0 ? nullptr : data, size);
  if (result == urldb::kRuleDbOk) {
    for (uint32_t i = 0; i < db->rootCount; ++i) {
      if (db->roots[i] != nullptr) exercise(urldb::RuleNode::of(db->roots[i]));
    }
    exerciseSdk(*db);
  }
  urldb::destroyRuleDatabase(db);
  urldb::fuzz::failAllocationAt(0, false);
  urldb::fuzz::requireNothingHeld("rule database");
  return 0;
}
