// Matching of the eight conditions against a decomposed URL.
#include "ruletree/rule_node.h"

namespace urldb {

void RuleNode::match(const char*, const ::UrlPartsRecord*, ::RuleIdList*) const {}

// Not built yet: no condition matches anything.
void Exists::match(const char*, const ::UrlPartsRecord*, ::RuleIdList*) const {}
void IsHash::match(const char*, const ::UrlPartsRecord*, ::RuleIdList*) const {}
void PartCountIs::match(const char*, const ::UrlPartsRecord*, ::RuleIdList*) const {}
void PartHasLength::match(const char*, const ::UrlPartsRecord*, ::RuleIdList*) const {}
void HasHashOnPosition::match(const char*, const ::UrlPartsRecord*, ::RuleIdList*) const {}
void PartPrefix::match(const char*, const ::UrlPartsRecord*, ::RuleIdList*) const {}
void PartSuffix::match(const char*, const ::UrlPartsRecord*, ::RuleIdList*) const {}
void PartSubstring::match(const char*, const ::UrlPartsRecord*, ::RuleIdList*) const {}

}  // namespace urldb
