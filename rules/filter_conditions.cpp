#include "rules/filter_conditions.h"

#include <algorithm>
#include <span>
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

// The longest text a positioned range compares: its length is one byte.
constexpr size_t kMaxRunBytes = 255;

// Steps that test `pieces`, whole components of `part` from the first, as
// few runs of consecutive components as fit: HasHashOnPosition of length
// L at the run's first position, whose range spans the L components and
// the separators between them. That is exact because the decomposer puts
// exactly one separator between two components and none inside one, and
// keeps no component over 255 bytes: a URL's range whose length wrapped
// (over 255 bytes) would start with the run's text only if its last
// component were 256 bytes longer than the run's last piece. A run stays
// within 255 bytes; pieces are at most 254 bytes each, and none is empty.
void appendRuns(ConditionChain& chain, uint8_t part, char separator, std::span<const std::string_view> pieces,
                size_t i = 0) {
  while (i < pieces.size()) {
    std::string text(pieces[i]);
    size_t end = i + 1;
    while (end < pieces.size() && text.size() + 1 + pieces[end].size() <= kMaxRunBytes) {
      text += separator;
      text += pieces[end];
      ++end;
    }
    chain.push_back(hashStep({URLDB_NODE_HAS_HASH_ON_POSITION, part, int8_t(i + 1), uint8_t(end - i), 1}, text));
    i = end;
  }
}

// The path is exactly `path` (from its first "/"): the hash of the whole
// part, one node for every such filter below a host, whatever its length.
ConditionStep wholePathStep(std::string_view path) {
  return hashStep({URLDB_NODE_IS_HASH, URLDB_PART_PATH, 0, 0, 0}, path);
}

}  // namespace

bool conditionsOf(const FilterPattern& pattern, FilterConditions& out, SkipReason& reason, ChainForm form) {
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
    ConditionChain chain = host;
    if (form == ChainForm::firstSegmentApart) appendRuns(chain, URLDB_PART_PATH, '/', std::span(segments).first(1));
    chain.push_back(wholePathStep(pattern.path));
    const size_t m = pieces.size();
    appendRuns(chain, URLDB_PART_PARAMETERS, '&', std::span(pieces).first(m - 1));
    chain.push_back(hashStep({URLDB_NODE_PART_PREFIX, URLDB_PART_PARAMETERS, int8_t(m), uint8_t(pieces[m - 1].size()), 1},
                             pieces[m - 1]));
    out.chains.push_back(std::move(chain));
    out.tag = tag;
    return true;
  }
  const size_t k = segments.size();
  const std::string_view last = segments[k - 1];
  // The first segment as a step of its own when it is whole and the form
  // asks for it.
  const size_t apart = form == ChainForm::firstSegmentApart ? 1 : 0;
  auto runs = [&](ConditionChain& chain, size_t count) {
    appendRuns(chain, URLDB_PART_PATH, '/', std::span(segments).first(std::min(apart, count)));
    appendRuns(chain, URLDB_PART_PATH, '/', std::span(segments).first(count), std::min(apart, count));
  };
  if (pattern.endAnchor) {
    ConditionChain chain = host;
    runs(chain, apart);
    chain.push_back(wholePathStep(pattern.path));
    out.chains.push_back(std::move(chain));
  } else if (pattern.separatorEnd) {
    // The segment goes on with a separator byte, or ends there (a "/",
    // "?", "#" or the end of the URL follows: the segment is the whole
    // text). A URL whose segment starts with the text and a byte more
    // cannot have it whole, so the whole segment is tested in the else
    // branch of the prefixes' node, not beside it under a fork.
    ConditionChain common = host;
    runs(common, k - 1);
    const NodeShape prefixes{URLDB_NODE_PART_PREFIX, URLDB_PART_PATH, int8_t(k), uint8_t(last.size() + 1), 1};
    for (char separator : kSegmentSeparatorBytes) {
      std::string text(last);
      text.push_back(separator);
      ConditionChain chain = common;
      chain.push_back(hashStep(prefixes, text));
      out.chains.push_back(std::move(chain));
    }
    ConditionChain whole = common;
    whole.push_back(hashStep({URLDB_NODE_HAS_HASH_ON_POSITION, URLDB_PART_PATH, int8_t(k), 1, 1}, last));
    whole.back().inElse = true;
    whole.back().elseOf = prefixes;
    out.chains.push_back(std::move(whole));
  } else {
    ConditionChain chain = host;
    runs(chain, k - 1);
    chain.push_back(hashStep({URLDB_NODE_PART_PREFIX, URLDB_PART_PATH, int8_t(k), uint8_t(last.size()), 1},
                             last));
    out.chains.push_back(std::move(chain));
  }
  out.tag = tag;
  return true;
}

}  // namespace urldb::rules
