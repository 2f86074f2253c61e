/*
 * Copies the database a session holds into plain tables, in the order header versions, keys,
 * records, roots. The two sets are walked in place through their element links, while the roots
 * take a detour through a byte buffer that is written once and then decoded root by root. Results
 * are appended to out as they are read, so an error return can leave it partly filled.
 */
#include "cli/loaded_rules.h"

#include <vector>

#include "client/rule_tree_output.h"
#include "dbtools/rule_record_reader.h"

namespace urldb::cli {

namespace {

// The elements of an ordered set in ascending order, without recursion.
template <class Visit>
void inOrder(const OrderedSetElement* root, const Visit& visit) {
  std::vector<const OrderedSetElement*> stack;
  const OrderedSetElement* at = root;
  while (at != nullptr || !stack.empty()) {
    // Smaller elements lie to the left, so the walk descends there first and stacks what it
    // passes. With root 2 and children 1 and 3, it stacks 2 and 1, visits 1, then 2, then moves
    // right to 3.
    while (at != nullptr) {
      stack.push_back(at);
      at = at->left;
    }
    at = stack.back();
    stack.pop_back();
    visit(at);
    at = at->right;
  }
}

}  // namespace

std::string readLoadedRules(RuleDatabaseSession& session, rules::DecompileInput& out) {
  const RuleDatabase& db = session.database();
  out.formatVersion = db.formatVersion;
  out.dataVersion = db.dataVersion;
  inOrder(db.keySet.root, [&](const OrderedSetElement* e) {
    out.keys.push_back(reinterpret_cast<const RuleKeyElement*>(e)->key);
  });
  inOrder(db.recordSet.root, [&](const OrderedSetElement* e) {
    const auto* r = reinterpret_cast<const RuleRecord*>(e);
    out.records.push_back({r->ruleId, r->tag});
  });
  ByteWriter writer{};
  const int32_t result = client::writeRoots(db, writer);
  const std::vector<uint8_t> bytes = client::writtenBytes(writer);
  // bytes holds its own copy, so the writer can be freed before the result is looked at, which
  // covers the failure return too.
  client::freeWriter(writer, session.hostService());
  if (result != 0) return "the module could not write the rule trees (result " + std::to_string(result) + ")";
  size_t cursor = 0;
  for (uint32_t i = 0; i < db.rootCount; ++i) {
    auto root = dbtools::decodeNodeRecord(bytes, cursor);
    if (!root) return "the module's write of root " + std::to_string(i) + " cannot be read back";
    out.roots.push_back(std::move(*root));
  }
  return {};
}

}  // namespace urldb::cli
