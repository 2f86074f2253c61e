// The text dump of a node and its parameters.
//
// One line per entry, in level order, each followed at once by its child's
// text; then the node's closing line, ending in "X" or followed by the else
// subtree's text. Lines are appended whole or not at all: when the host
// gives no memory the text keeps its last whole line and is marked
// incomplete (ruletree/host_text.h), and the dump stops.
#include "ruletree/host_text.h"
#include "ruletree/level_order.h"
#include "ruletree/rule_entry.h"
#include "ruletree/rule_id_list.h"
#include "ruletree/rule_node.h"

namespace urldb {

namespace {

constexpr const char* kConditionNames[9] = {
    "None",       "Exists",     "IsHash",     "PartCountIs", "PartHasLength",
    "HasHashOnPosition", "PartPrefix", "PartSuffix", "PartSubstring"};
constexpr const char* kPartNames[6] = {"None",       "Username", "Hostname",
                                       "Path",       "Parameters", "Fragment"};

// "Name (Part<params>) ", the start of every line of the node.
bool appendLineHead(::HostText* out, const RuleNode* node) {
  const char* name = node->type < 9 ? kConditionNames[node->type] : "None";
  if (!appendText(out, name) || !appendText(out, " (", 2)) return false;
  if (node->part < 6) {
    if (!appendText(out, kPartNames[node->part])) return false;
  } else if (!appendText(out, "Part", 4) || !appendUnsigned(out, node->part)) {
    return false;
  }
  node->describeParams(out);
  if (textIncomplete(out)) return false;
  return appendText(out, ") ", 2);
}

bool appendKey(::HostText* out, const ::HashRuleEntry* e) {
  return appendText(out, "[", 1) && appendUnsigned(out, e->hash) && appendText(out, ",", 1) &&
         appendUnsigned(out, e->lowercased) && appendText(out, "]", 1);
}
bool appendKey(::HostText* out, const ::ByteRuleEntry* e) { return appendUnsigned(out, e->key); }

bool appendIds(::HostText* out, const ::RuleIdList* ids) {
  if (ids == nullptr) return true;
  for (const ::RuleIdLink* l = ids->first; l != nullptr; l = l->next) {
    if (l != ids->first && !appendText(out, ",", 1)) return false;
    if (!appendUnsigned(out, elementOfLink(l)->id)) return false;
  }
  return true;
}

template <typename Entry>
void dumpFamily(const RuleNode* node, ::HostText* out) {
  if (out == nullptr || node->entries == nullptr || textIncomplete(out)) return;
  uint32_t depth = 1;
  for (const ::OrderedSetElement* e = node->entries->root; e != nullptr;
       e = levelOrderNext(e, &depth)) {
    const Entry* entry = reinterpret_cast<const Entry*>(e);
    const uint64_t lineStart = out->size;
    if (!appendLineHead(out, node) || !appendKey(out, entry) || !appendText(out, " ", 1) ||
        !appendIds(out, entry->ids) || !appendText(out, "\n", 1)) {
      failLine(out, lineStart);
      return;
    }
    if (entry->child != nullptr) {
      RuleNode::of(entry->child)->dump(out);
      if (textIncomplete(out)) return;
    }
  }
  const uint64_t lineStart = out->size;
  if (!appendLineHead(out, node) || !appendText(out, "N ", 2) ||
      !appendText(out, node->elseNode != nullptr ? "\n" : "X\n")) {
    failLine(out, lineStart);
    return;
  }
  if (node->elseNode != nullptr) node->elseNode->dump(out);
}

// ",a,b,c" with a failure cutting the text back to where it began.
void appendParams(::HostText* out, const int64_t* values, int count) {
  if (out == nullptr || textIncomplete(out)) return;
  const uint64_t start = out->size;
  for (int i = 0; i < count; ++i) {
    if (!appendText(out, ",", 1) || !appendSigned(out, values[i])) {
      failLine(out, start);
      return;
    }
  }
}

}  // namespace

void RuleNode::dump(::HostText*) const {}
void RuleNode::describeParams(::HostText*) const {}

void HashKeyedNode::dump(::HostText* out) const { dumpFamily<::HashRuleEntry>(this, out); }
void FlagKeyedNode::dump(::HostText* out) const { dumpFamily<::ByteRuleEntry>(this, out); }
void CountKeyedNode::dump(::HostText* out) const { dumpFamily<::ByteRuleEntry>(this, out); }

void PartHasLength::describeParams(::HostText* out) const {
  const int64_t v[1] = {position};
  appendParams(out, v, 1);
}
void HasHashOnPosition::describeParams(::HostText* out) const {
  const int64_t v[3] = {length, position, positionCount};
  appendParams(out, v, 3);
}
void PartPrefix::describeParams(::HostText* out) const {
  const int64_t v[3] = {position, length, positionCount};
  appendParams(out, v, 3);
}
void PartSuffix::describeParams(::HostText* out) const {
  const int64_t v[3] = {position, length, positionCount};
  appendParams(out, v, 3);
}
void PartSubstring::describeParams(::HostText* out) const {
  const int64_t v[3] = {position, length, positionCount};
  appendParams(out, v, 3);
}

}  // namespace urldb
