// The text dump of a node and its parameters.
#include "ruletree/rule_node.h"

namespace urldb {

void RuleNode::dump(::HostText*) const {}
void RuleNode::describeParams(::HostText*) const {}

// Not built yet: the dump appends nothing.
void HashKeyedNode::dump(::HostText*) const {}
void FlagKeyedNode::dump(::HostText*) const {}
void CountKeyedNode::dump(::HostText*) const {}
void PartHasLength::describeParams(::HostText*) const {}
void HasHashOnPosition::describeParams(::HostText*) const {}
void PartPrefix::describeParams(::HostText*) const {}
void PartSuffix::describeParams(::HostText*) const {}
void PartSubstring::describeParams(::HostText*) const {}

}  // namespace urldb
