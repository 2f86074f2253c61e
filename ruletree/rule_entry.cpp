#include "ruletree/rule_entry.h"

namespace urldb {

namespace {
template <typename T>
int32_t order(T inTree, T probe) {
  return probe < inTree ? -1 : (probe > inTree ? 1 : 0);
}
}  // namespace

int32_t compareHashEntries(const ::OrderedSetElement* inTree, const ::OrderedSetElement* probe) {
  return orderHashEntries(inTree, probe);
}

int32_t compareByteEntries(const ::OrderedSetElement* inTree, const ::OrderedSetElement* probe) {
  return orderByteEntries(inTree, probe);
}

}  // namespace urldb
