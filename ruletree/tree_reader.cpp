#include "ruletree/tree_reader.h"

#include "host/memory_ops.h"
#include "ruletree/rule_id_list.h"

namespace urldb {

namespace {

bool readU8(const uint8_t* bytes, uint64_t size, uint64_t* cursor, uint8_t* out) {
  if (*cursor >= size) return false;
  *out = bytes[*cursor];
  *cursor += 1;
  return true;
}

bool readU32(const uint8_t* bytes, uint64_t size, uint64_t* cursor, uint32_t* out) {
  if (*cursor > size || size - *cursor < 4) return false;
  *out = readLe32(bytes + *cursor);
  *cursor += 4;
  return true;
}

RuleNode* fail(RuleNode* node) {
  node->destroy(1);
  return nullptr;
}

RuleNode* readAtLevel(const uint8_t* bytes, uint64_t size, uint64_t* cursor, uint32_t level);

// Reads one entry record into node; false when anything is missing.
bool readEntry(RuleNode* node, const uint8_t* bytes, uint64_t size, uint64_t* cursor,
               uint32_t level) {
  uint32_t idCount = 0;
  if (!readU32(bytes, size, cursor, &idCount)) return false;
  // The ids must lie within the record: checked once, so that a huge count
  // fails before anything is allocated for it.
  if (uint64_t(idCount) * 4 > size - *cursor) return false;
  ::RuleIdList temporary{};
  for (uint32_t i = 0; i < idCount; ++i) {
    if (!appendId(&temporary, readLe32(bytes + *cursor))) {
      releaseIds(&temporary);
      return false;
    }
    *cursor += 4;
  }
  const ::RuleIdList* ids = idCount != 0 ? &temporary : nullptr;

  uint8_t leafFlag = 0;
  int32_t added = -1;
  if (!readU8(bytes, size, cursor, &leafFlag)) {
    releaseIds(&temporary);
    return false;
  }
  if (leafFlag != 0) {
    added = node->addEntry(bytes, size, cursor, nullptr, ids);
  } else {
    uint64_t keyAt = *cursor;
    node->skipKey(cursor);
    RuleNode* child = readAtLevel(bytes, size, cursor, level + 1);
    if (child == nullptr) {
      releaseIds(&temporary);
      return false;
    }
    added = node->addEntry(bytes, size, &keyAt, child, ids);
    if (added < 0) child->destroy(1);  // a refused child stays ours
  }
  releaseIds(&temporary);
  return added >= 0;
}

RuleNode* readAtLevel(const uint8_t* bytes, uint64_t size, uint64_t* cursor, uint32_t level) {
  if (level > kMaxNodeNesting) return nullptr;
  uint8_t type = 0;
  uint8_t part = 0;
  if (!readU8(bytes, size, cursor, &type) || !readU8(bytes, size, cursor, &part)) return nullptr;
  if (type == 0 || type > 8) return nullptr;
  RuleNode* node = makeNode(type, part);
  if (node == nullptr) return nullptr;
  if (node->status() != 0) return fail(node);

  uint8_t hasParams = 0;
  if (!readU8(bytes, size, cursor, &hasParams)) return fail(node);
  if (hasParams == 1 && node->readParams(bytes, size, cursor) < 0) return fail(node);

  uint32_t entryCount = 0;
  if (!readU32(bytes, size, cursor, &entryCount)) return fail(node);
  for (uint32_t i = 0; i < entryCount; ++i) {
    if (!readEntry(node, bytes, size, cursor, level)) return fail(node);
  }

  uint8_t hasElse = 0;
  if (!readU8(bytes, size, cursor, &hasElse)) return fail(node);
  if (hasElse == 1) {
    RuleNode* subtree = readAtLevel(bytes, size, cursor, level + 1);
    if (subtree == nullptr) return fail(node);
    node->setElse(subtree);
  }
  return node;
}

}  // namespace

RuleNode* readNode(const uint8_t* bytes, uint64_t size, uint64_t* cursor) {
  if (bytes == nullptr || cursor == nullptr) return nullptr;
  return readAtLevel(bytes, size, cursor, 1);
}

}  // namespace urldb
