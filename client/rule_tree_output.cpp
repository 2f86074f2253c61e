/*
 * Runs the write or dump operation of one root or of all roots into a caller's buffer, then copies
 * the result out or frees it. Copies must be taken before the free, which resets the record. The
 * two operations treat trouble differently: writing stops at a missing or failing root, while
 * dumping skips a missing root and watches the text's incomplete flag.
 */
#include "client/rule_tree_output.h"

namespace urldb::client {

int32_t writeRoots(const RuleDatabase& db, ByteWriter& writer, std::optional<uint32_t> root) {
  if (root && *root >= db.rootCount) return -1;
  const uint32_t first = root.value_or(0);
  // Root 2 alone gives the range 2 to 3; no root gives 0 to rootCount.
  const uint32_t end = root ? *root + 1 : db.rootCount;
  for (uint32_t i = first; i < end; ++i) {
    RuleNode* node = db.roots[i];
    if (node == nullptr || node->ops->write(node, &writer) != 0) return -1;
  }
  return 0;
}

bool dumpRoots(const RuleDatabase& db, HostText& text, std::optional<uint32_t> root) {
  if (root && *root >= db.rootCount) return false;
  const uint32_t first = root.value_or(0);
  const uint32_t end = root ? *root + 1 : db.rootCount;
  // The flag is tested before each root, so nothing is added after a dump that ran short.
  for (uint32_t i = first; i < end && textComplete(text); ++i) {
    RuleNode* node = db.roots[i];
    if (node != nullptr) node->ops->dump(node, &text);
  }
  return textComplete(text);
}

std::vector<uint8_t> writtenBytes(const ByteWriter& writer) {
  if (writer.data == nullptr) return {};
  return std::vector<uint8_t>(writer.data, writer.data + writer.used);
}

std::string textOf(const HostText& text) {
  if (text.data == nullptr) return {};
  return std::string(text.data, text.size);
}

void freeWriter(ByteWriter& writer, HostServiceFn hostService) {
  if (writer.data != nullptr) hostService(URLDB_HOST_FREE, writer.data);
  // Saved first because the reset below would clear it.
  const uint64_t step = writer.growthStep;
  writer = ByteWriter{};
  writer.growthStep = step;
}

void freeText(HostText& text, HostServiceFn hostService) {
  if (text.data != nullptr) hostService(URLDB_HOST_FREE, text.data);
  text = HostText{};
}

}  // namespace urldb::client
