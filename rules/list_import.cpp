#include "rules/list_import.h"

#include <algorithm>
#include <map>
#include <set>

#include "client/verdict.h"
#include "rules/condition_forest.h"
#include "rules/filter_line.h"
#include "rules/hosts_line.h"
#include "rules/text_lines.h"

namespace urldb::rules {

void ListImporter::addLineRules(const std::string& source, uint32_t line, std::string_view text,
                                const FilterPattern& pattern) {
  Pending rule;
  SkipReason reason{SkipCategory::malformed, {}};
  if (!conditionsOf(pattern, rule.conditions, reason)) {
    skipped_.push_back({source, line, std::string(text), reason});
    return;
  }
  rule.order = order_++;
  rule.source = source;
  rule.line = line;
  rule.text = std::string(text);
  rule.pattern = pattern;
  pending_.push_back(std::move(rule));
}

void ListImporter::addList(ListFormat format, const std::string& source, std::string_view text) {
  TextLines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    const uint32_t lineNumber = uint32_t(lines.number());
    // The map and the report keep a line's text; an over-long one is cut.
    std::string_view shown = line.substr(0, std::min<size_t>(line.size(), 200));
    if (format == ListFormat::adblock) {
      FilterLine parsed = parseFilterLine(line);
      if (parsed.kind == LineKind::skipped) {
        skipped_.push_back({source, lineNumber, std::string(shown), parsed.reason});
      } else if (parsed.kind == LineKind::filter) {
        addLineRules(source, lineNumber, shown, parsed.pattern);
      }
    } else {
      HostsLine parsed = parseHostsLine(line);
      if (parsed.kind == LineKind::skipped) {
        skipped_.push_back({source, lineNumber, std::string(shown), parsed.reason});
      } else if (parsed.kind == LineKind::filter) {
        for (const HostsEntry& entry : parsed.entries) {
          if (entry.host.empty()) {
            skipped_.push_back({source, lineNumber, std::string(shown), entry.reason});
            continue;
          }
          FilterPattern pattern;
          pattern.host = entry.host;
          addLineRules(source, lineNumber, shown, pattern);
        }
      }
    }
  }
}

namespace {

// The node shapes that the chains of `conditions` test right after their
// first step (the host), beside each other (not in an else branch).
void addSecondShapes(const FilterConditions& conditions, std::set<NodeShape>& shapes) {
  for (const ConditionChain& chain : conditions.chains)
    if (chain.size() > 1) shapes.insert(chain[1].inElse ? chain[1].elseOf : chain[1].shape);
}

}  // namespace

// Every condition below one host entry beside the first costs a URL that
// reaches the entry a fork and a node more, so the filters of one host
// take the form that starts their paths with the fewest shapes: the
// shortest chains, unless testing the first segment apart needs fewer.
void ListImporter::chooseChainForms() {
  std::map<std::pair<NodeShape, uint64_t>, std::vector<Pending*>> byHost;
  for (Pending& rule : pending_) {
    const ConditionStep& host = rule.conditions.chains.front().front();
    byHost[{host.shape, host.hash}].push_back(&rule);
  }
  for (auto& [key, rules] : byHost) {
    std::set<NodeShape> shortest, apart;
    for (const Pending* rule : rules) addSecondShapes(rule->conditions, shortest);
    if (shortest.size() < 2) continue;  // no form does better
    std::vector<FilterConditions> other(rules.size());
    for (size_t i = 0; i < rules.size(); ++i) {
      SkipReason reason{SkipCategory::malformed, {}};
      conditionsOf(rules[i]->pattern, other[i], reason, ChainForm::firstSegmentApart);
      addSecondShapes(other[i], apart);
    }
    if (apart.size() < shortest.size())
      for (size_t i = 0; i < rules.size(); ++i) rules[i]->conditions = std::move(other[i]);
  }
}

ImportedLists ListImporter::finish(uint32_t firstId) {
  chooseChainForms();
  std::stable_sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
    const uint8_t ka = client::verdictKind(a.conditions.tag), kb = client::verdictKind(b.conditions.tag);
    if (ka != kb) return ka < kb;  // URLDB_TAG_BLOCK before URLDB_TAG_ALLOW
    return a.conditions.tag < b.conditions.tag;
  });
  ImportedLists out;
  ConditionForest forest;
  uint32_t id = firstId;
  for (Pending& rule : pending_) {
    if (!forest.add(rule.conditions.chains, id)) {
      skipped_.push_back({rule.source, rule.line, rule.text,
                          {SkipCategory::capacity, "more tree shapes than 255 roots hold"}});
      continue;
    }
    out.records.push_back({id, rule.conditions.tag});
    out.map.push_back({id, std::move(rule.source), rule.line, std::move(rule.text)});
    ++id;
  }
  out.roots = forest.records();
  // A line counts as compiled when some rule of it made it into the trees.
  std::vector<std::pair<std::string_view, uint32_t>> lines;
  lines.reserve(out.map.size());
  for (const RuleMapEntry& e : out.map) lines.emplace_back(e.source, e.line);
  std::sort(lines.begin(), lines.end());
  out.compiled = size_t(std::unique(lines.begin(), lines.end()) - lines.begin());
  out.skipped = std::move(skipped_);
  pending_.clear();
  skipped_.clear();
  return out;
}

std::string ImportedLists::summary() const {
  std::map<std::string_view, size_t> counts;
  for (const SkippedLine& s : skipped) ++counts[categoryName(s.reason.category)];
  std::vector<std::pair<std::string_view, size_t>> byCount(counts.begin(), counts.end());
  std::stable_sort(byCount.begin(), byCount.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string out = std::to_string(compiled) + (compiled == 1 ? " filter" : " filters") + " compiled, " +
                    std::to_string(skipped.size()) + " skipped";
  for (size_t i = 0; i < byCount.size(); ++i) {
    out += i == 0 ? ": " : ", ";
    out += std::string(byCount[i].first) + " " + std::to_string(byCount[i].second);
  }
  return out;
}

}  // namespace urldb::rules
