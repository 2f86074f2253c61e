#include "rules/filter_conditions.h"

#include <string_view>

#include "client/verdict.h"
#include "hashing/crc64.h"
#include "urldb/abi.h"

namespace urldb::rules {
namespace {

// Positions are signed bytes; stay well inside them.
constexpr size_t kMaxComponents = 100;

bool hasLetter(std::string_view s) {
  for (char c : s)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return false;
}

// A step that compares `text` without case: by the lowercased entry, or
// by either entry when the text has no letter.
ConditionStep hashStep(NodeShape shape, std::string_view text) {
  ConditionStep step;
  step.shape = shape;
  if (!hasLetter(text)) {
    step.keyCase = KeyCase::either;
    step.hash = crc64(text.data(), text.size(), false);
  } else {
    step.keyCase = KeyCase::lowercase;
    step.hash = crc64(text.data(), text.size(), true);
  }
  return step;
}

NodeShape componentHash(uint8_t part, int position) {
  return {URLDB_NODE_HAS_HASH_ON_POSITION, part, int8_t(position), 1, 1};
}

std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (true) {
    size_t end = s.find(separator, i);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(i));
      return out;
    }
    out.push_back(s.substr(i, end - i));
    i = end + 1;
  }
}

bool isDotSegment(std::string_view s) { return s == "." || s == ".."; }

}  // namespace

bool conditionsOf(const FilterPattern& pattern, FilterConditions& out, SkipReason& reason) {
  out = {};
  ConditionChain host;
  const std::vector<std::string_view> labels = split(pattern.host, '.');
  if (labels.size() > kMaxComponents) {
    reason = {SkipCategory::host, "host with more than 100 labels"};
    return false;
  }
  // The whole host in one step: its labels as the last labels of the URL's
  // host (HasHashOnPosition of as many labels at -1), so that a URL meets
  // one node per host length it has rather than one node per label; hosts
  // of one label count share a root. The range holds the "." between the
  // labels and stays exact although its length is kept in 8 bits: a label
  // longer than 255 bytes marks the host truncated (no position from the
  // end is tested), and the bytes a wrapped length still covers could
  // equal the filter's host only if the URL's last label were longer.
  const size_t n = labels.size();
  ConditionStep hostStep =
      hashStep({URLDB_NODE_HAS_HASH_ON_POSITION, URLDB_PART_HOSTNAME, -1, uint8_t(n), 1}, pattern.host);
  hostStep.keyCase = KeyCase::either;  // parsed hosts are lowercase: both probes see one hash
  host.push_back(hostStep);
  uint8_t tag = pattern.exception ? URLDB_TAG_ALLOW : URLDB_TAG_BLOCK;
  if (pattern.anchor != HostAnchor::domain) {
    // Exactly this host: the whole host's hash (IsHash), one root for
    // every anchored filter.
    host.front() = hashStep({URLDB_NODE_IS_HASH, URLDB_PART_HOSTNAME, 0, 0, 0}, pattern.host);
    host.front().keyCase = KeyCase::either;
    tag |= pattern.anchor == HostAnchor::startHttp ? URLDB_TAG_START_HTTP : URLDB_TAG_START_HTTPS;
  }
  if (pattern.path.empty()) {
    out.tag = tag;
    out.chains.push_back(std::move(host));
    return true;
  }

  tag |= URLDB_TAG_HOST_THEN_PATH;
  if (pattern.endAnchor) tag |= URLDB_TAG_URL_END;
  const std::vector<std::string_view> segments = split(std::string_view(pattern.path).substr(1), '/');
  if (segments.size() > kMaxComponents) {
    reason = {SkipCategory::path, "path with more than 100 segments"};
    return false;
  }
  for (size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].size() > 254) {
      reason = {SkipCategory::path, "path segment longer than 254 bytes"};
      return false;
    }
    if (isDotSegment(segments[i])) {
      reason = {SkipCategory::path, "dot segment in the path"};
      return false;
    }
    // A whole segment is tested by its hash, which an empty one has none
    // of; only the segment where a prefix pattern stops may be empty.
    const bool whole = i + 1 < segments.size() || pattern.endAnchor || pattern.separatorEnd || pattern.hasQuery;
    if (whole && segments[i].empty()) {
      reason = {SkipCategory::path, "empty path segment"};
      return false;
    }
  }

  ConditionChain common = host;
  const size_t k = segments.size();
  if (pattern.hasQuery) {
    // The whole path, then the query's pieces between "&" from the first,
    // the piece where the pattern stops by its prefix.
    const std::vector<std::string_view> pieces = split(pattern.query, '&');
    if (pieces.size() > kMaxComponents) {
      reason = {SkipCategory::path, "query with more than 100 pieces"};
      return false;
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (pieces[i].size() > 254) {
        reason = {SkipCategory::path, "query piece longer than 254 bytes"};
        return false;
      }
      if (i + 1 < pieces.size() && pieces[i].empty()) {
        reason = {SkipCategory::path, "empty query piece"};
        return false;
      }
    }
    ConditionChain chain = common;
    for (size_t i = 0; i < k; ++i)
      chain.push_back(hashStep(componentHash(URLDB_PART_PATH, int(i + 1)), segments[i]));
    ConditionStep count;
    count.shape = {URLDB_NODE_PART_COUNT_IS, URLDB_PART_PATH, 0, 0, 0};
    count.keyByte = uint8_t(k);
    chain.push_back(count);
    const size_t m = pieces.size();
    for (size_t i = 0; i + 1 < m; ++i)
      chain.push_back(hashStep(componentHash(URLDB_PART_PARAMETERS, int(i + 1)), pieces[i]));
    chain.push_back(hashStep({URLDB_NODE_PART_PREFIX, URLDB_PART_PARAMETERS, int8_t(m), uint8_t(pieces[m - 1].size()), 1},
                             pieces[m - 1]));
    out.chains.push_back(std::move(chain));
    out.tag = tag;
    return true;
  }
  for (size_t i = 0; i + 1 < k; ++i)
    common.push_back(hashStep(componentHash(URLDB_PART_PATH, int(i + 1)), segments[i]));
  const std::string_view last = segments[k - 1];

  if (pattern.endAnchor) {
    ConditionChain chain = common;
    chain.push_back(hashStep(componentHash(URLDB_PART_PATH, int(k)), last));
    ConditionStep count;
    count.shape = {URLDB_NODE_PART_COUNT_IS, URLDB_PART_PATH, 0, 0, 0};
    count.keyByte = uint8_t(k);
    chain.push_back(count);
    out.chains.push_back(std::move(chain));
  } else if (pattern.separatorEnd) {
    // The segment ends there (a "/", "?", "#" or the end of the URL
    // follows) or goes on with a separator byte.
    ConditionChain whole = common;
    whole.push_back(hashStep(componentHash(URLDB_PART_PATH, int(k)), last));
    out.chains.push_back(std::move(whole));
    for (char separator : kSegmentSeparatorBytes) {
      std::string text(last);
      text.push_back(separator);
      ConditionChain chain = common;
      chain.push_back(hashStep({URLDB_NODE_PART_PREFIX, URLDB_PART_PATH, int8_t(k), uint8_t(text.size()), 1},
                               text));
      out.chains.push_back(std::move(chain));
    }
  } else {
    ConditionChain chain = common;
    chain.push_back(hashStep({URLDB_NODE_PART_PREFIX, URLDB_PART_PATH, int8_t(k), uint8_t(last.size()), 1},
                             last));
    out.chains.push_back(std::move(chain));
  }
  out.tag = tag;
  return true;
}

}  // namespace urldb::rules
