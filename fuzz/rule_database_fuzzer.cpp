// Section 7 from arbitrary bytes: the parse gives a code and, loaded or not,
// the database is destroyed with nothing left held. A loaded database's
// roots are then written (and the written record must read back to the same
// bytes), dumped, and matched against a fixed URL.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/url_decomposer.h"
#include "fuzz/fuzz_host.h"
#include "host/host_services.h"
#include "ruletree/rule_database.h"
#include "ruletree/rule_id_list.h"
#include "ruletree/rule_node.h"
#include "ruletree/tree_reader.h"

namespace {

using urldb::RuleNode;

const urldb::client::DecomposedUrl& probeUrl() {
  static const urldb::client::DecomposedUrl url = [] {
    urldb::client::DecomposedUrl u;
    if (!urldb::client::decomposeUrl(
            "https://user@www.shop.example.test:8080/a/b/index.html?id=7&q=x#top", u)) {
      std::abort();
    }
    return u;
  }();
  return url;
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
  if (again == nullptr || cursor != size) {
    std::fprintf(stderr, "a written root record does not read back\n");
    std::abort();
  }
  uint64_t secondSize = 0;
  uint8_t* second = writeNode(again, &secondSize);
  if (second != nullptr &&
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

  const auto& url = probeUrl();
  ::RuleIdList ids{};
  root->match(url.text.c_str(), &url.parts, &ids);
  urldb::releaseIds(&ids);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  urldb::fuzz::bindFuzzHost();
  probeUrl();
  auto* db = static_cast<::RuleDatabase*>(urldb::host::allocateZeroed(sizeof(::RuleDatabase)));
  if (db == nullptr) std::abort();
  const int32_t result = urldb::parseRuleDatabase(db, size == 0 ? nullptr : data, size);
  if (result == urldb::kRuleDbOk) {
    for (uint32_t i = 0; i < db->rootCount; ++i) {
      if (db->roots[i] != nullptr) exercise(urldb::RuleNode::of(db->roots[i]));
    }
  }
  urldb::destroyRuleDatabase(db);
  urldb::fuzz::requireNothingHeld("rule database");
  return 0;
}
