// Writing a node back into its record format.
#include "ruletree/rule_node.h"

namespace urldb {

int32_t RuleNode::write(::ByteWriter*) const { return 0; }

// Not built yet: every write of a real node fails.
int32_t HashKeyedNode::write(::ByteWriter*) const { return -1; }
int32_t FlagKeyedNode::write(::ByteWriter*) const { return -1; }
int32_t CountKeyedNode::write(::ByteWriter*) const { return -1; }
int32_t Exists::write(::ByteWriter*) const { return -1; }
int32_t IsHash::write(::ByteWriter*) const { return -1; }
int32_t PartCountIs::write(::ByteWriter*) const { return -1; }
int32_t PartHasLength::write(::ByteWriter*) const { return -1; }
int32_t HasHashOnPosition::write(::ByteWriter*) const { return -1; }
int32_t PartPrefix::write(::ByteWriter*) const { return -1; }
int32_t PartSuffix::write(::ByteWriter*) const { return -1; }
int32_t PartSubstring::write(::ByteWriter*) const { return -1; }

}  // namespace urldb
