// The demonstration rules. Edit freely: each rule's keys come from sample
// URLs (or, for substrings, from the text itself), and every rule lists URLs
// that must hit it and near misses that must not; the end-to-end test
// matches them all against the embedded database. Ids lie from 90001 up,
// above every id of the synthetic bulk; tag 4 marks ordinary rules, tag 3
// the few kept apart.
//
// Reading a tree: a node tests one condition on one part of the URL; each
// entry is a key the condition may compute, the rule ids a hit yields and
// an optional child tested after the hit; a node's else subtree is tested
// when none of its entries hit.
#include "dbtools/demo_rules.h"

#include "urldb/abi.h"

namespace urldb::dbtools {

namespace {

constexpr uint8_t kHostname = URLDB_PART_HOSTNAME;
constexpr uint8_t kPath = URLDB_PART_PATH;
constexpr uint8_t kParameters = URLDB_PART_PARAMETERS;

DemoNode isHash(uint8_t part, std::vector<DemoEntry> entries, Box<DemoNode> elseNode = {}) {
  return {.type = URLDB_NODE_IS_HASH, .part = part, .entries = std::move(entries),
          .elseNode = std::move(elseNode)};
}
// The `length` components whose last is number -position from the end
// (position < 0), or that start at number position (position > 0).
DemoNode hashOnPosition(uint8_t part, uint8_t length, int8_t position,
                        std::vector<DemoEntry> entries) {
  return {.type = URLDB_NODE_HAS_HASH_ON_POSITION, .part = part, .position = position,
          .length = length, .positionCount = 1, .entries = std::move(entries)};
}
// The first `length` bytes of component number `position`.
DemoNode prefix(uint8_t part, int8_t position, uint8_t length, std::vector<DemoEntry> entries,
                Box<DemoNode> elseNode = {}) {
  return {.type = URLDB_NODE_PART_PREFIX, .part = part, .position = position, .length = length,
          .positionCount = 1, .entries = std::move(entries), .elseNode = std::move(elseNode)};
}
// Any `length` bytes of the components number position to position + count - 1.
DemoNode substringOf(uint8_t part, int8_t position, uint8_t length, uint8_t count,
                     std::vector<DemoEntry> entries) {
  return {.type = URLDB_NODE_PART_SUBSTRING, .part = part, .position = position,
          .length = length, .positionCount = count, .entries = std::move(entries)};
}
// The number of components.
DemoNode countIs(uint8_t part, std::vector<DemoEntry> entries) {
  return {.type = URLDB_NODE_PART_COUNT_IS, .part = part, .entries = std::move(entries)};
}

DemoEntry hit(DemoKey key, std::vector<uint32_t> ids) { return {std::move(key), std::move(ids), {}}; }
DemoEntry then(DemoKey key, DemoNode child) { return {std::move(key), {}, std::move(child)}; }

}  // namespace

std::vector<DemoNode> demoTrees() {
  return {
      // Rules by exact hostname.
      isHash(kHostname, {
          hit(keyOf("http://www.example/"), {90001}),
          then(keyOf("http://docs.example/"),
               prefix(kPath, 1, 5, {hit(keyOf("http://docs.example/guide"), {90003})})),
          then(keyOf("http://files.test/"),
               countIs(kPath, {hit(keyOf("http://files.test/a/b/c"), {90004})})),
          then(keyOf("http://search.invalid/"),
               substringOf(kParameters, 1, 6, 2, {hit(substring("debug="), {90005})})),
          then(keyOf("http://gate.example/"),
               prefix(kPath, 1, 5, {hit(keyOf("http://gate.example/admin"), {90006})},
                      isHash(kHostname, {hit(keyOf("http://gate.example/"), {90007})}))),
      }),
      // Rules by the last two labels of the hostname.
      hashOnPosition(kHostname, 2, -1, {hit(keyOf("http://shop.example/"), {90002})}),
  };
}

std::vector<DemoRule> demoRules() {
  return {
      {90001, 4, "the hostname is www.example",
       {"http://www.example/", "https://WWW.Example/any/path?q=1", "http://user@www.example:8080/"},
       {"http://www.example.test/", "http://ww.example/", "http://wwww.example/",
        "http://example/www.example"}},
      {90002, 4, "the hostname is shop.example or ends in .shop.example",
       {"http://shop.example/", "https://cart.shop.example/basket", "http://a.b.shop.example"},
       {"http://myshop.example/", "http://shop.example.test/", "http://shop.examples/",
        "http://example/"}},
      {90003, 4, "on docs.example, the first path segment begins with \"guide\"",
       {"http://docs.example/guide", "http://docs.example/guidebook/intro?page=2"},
       {"http://docs.example/guid", "http://docs.example/intro/guide",
        "http://www.docs.example/guide", "http://docs.example/Guide"}},
      {90004, 4, "on files.test, the path has exactly three segments",
       {"http://files.test/a/b/c", "http://files.test/x/y/z?q=1"},
       {"http://files.test/a/b", "http://files.test/a/b/c/d", "http://files.test/a/b/c/",
        "http://files.example/a/b/c"}},
      {90005, 3, "on search.invalid, one of the first two query parameters contains \"debug=\"",
       {"http://search.invalid/?debug=1", "http://search.invalid/find?q=x&xdebug=2"},
       {"http://search.invalid/?debug", "http://search.invalid/?a=1&b=2&debug=1",
        "http://search.invalid/debug=1", "http://search.invalid/?DEBUG=1"}},
      {90006, 3, "on gate.example, the first path segment begins with \"admin\"",
       {"http://gate.example/admin", "http://gate.example/administrator/users"},
       {"http://gate.example/", "http://gate.example/Admin", "http://gate.example/x/admin"}},
      {90007, 4, "on gate.example, any other path (the else branch of 90006)",
       {"http://gate.example/", "http://gate.example/Admin", "http://gate.example/x/admin"},
       {"http://gate.example/admin", "http://gate.example/administrator/users",
        "http://other.example/"}},
  };
}

}  // namespace urldb::dbtools
