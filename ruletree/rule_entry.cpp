/*
 * Gives the inline entry orderings an out-of-line form, for callers that pass a comparison as a
 * function pointer.
 */
#include "ruletree/rule_entry.h"

namespace urldb {

int32_t compareHashEntries(const ::OrderedSetElement* inTree, const ::OrderedSetElement* probe) {
  return orderHashEntries(inTree, probe);
}

int32_t compareByteEntries(const ::OrderedSetElement* inTree, const ::OrderedSetElement* probe) {
  return orderByteEntries(inTree, probe);
}

}  // namespace urldb
