// Random rule sets in the rule language: for every rule, URLs that must hit
// it and near misses that must not. Each set is compiled, loaded by the
// module and matched; every URL's ids must be exactly what an independent
// reading of the rules says, in the order matching yields them. The match
// trace of --explain must agree, and the set must decompile and compile
// back to the same section.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/match_driver.h"
#include "dbtools/deterministic_random.h"
#include "dbtools/rule_database_decoder.h"
#include "rules/compiler.h"
#include "rules/decompiler.h"
#include "rules/match_trace.h"
#include "rules/rule_section.h"
#include "started_module.h"
#include "tests/module/loaded_rule_section.h"

namespace urldb {
namespace {

using dbtools::DeterministicRandom;

// What a host's second condition tests (one kind per host: an entry leads
// to one node).
enum class Shape { prefix, suffix, substring, count, length, whole, run };
constexpr Shape kShapes[] = {Shape::prefix, Shape::suffix, Shape::substring, Shape::count,
                             Shape::length, Shape::whole, Shape::run};

struct HostPlan {
  std::string name;
  Shape shape;
  int position = 1;     // prefix
  size_t width = 3;     // window texts
  bool elseFragment = false;  // else branch: fragment is TEXT (else query is present/absent)
  bool elsePresent = false;   // query is present (else absent): one flag per host
};

struct Rule {
  uint32_t id;
  size_t host;
  enum Kind { hostOnly, second, otherwise, suffixRoot } kind;
  std::string key;  // text, or a number for count and length, "1"/"0" for present/absent
};

class RandomRules : public testing::StartedModule {
 protected:
  void load(const std::vector<uint8_t>& bytes) { rules.load(bytes); }
  void unload() { rules.unload(); }
  void TearDown() override {
    unload();
    StartedModule::TearDown();
  }
  const RuleDatabase& db() const { return rules.db(); }

  testing::LoadedRuleSection rules{host};
};

std::string letters(DeterministicRandom& rng, size_t n, const char* alphabet = "abcde") {
  std::string s;
  const size_t k = std::strlen(alphabet);
  for (size_t i = 0; i < n; ++i) s += alphabet[rng.below(k)];
  return s;
}

// ---- The independent reading: which rules a URL meets ----------------------

const ComponentSpan* select(const PartComponents& c, int q) {
  if (q >= 1 && q <= c.componentCount) return &c.components[q - 1];
  if (q <= -1 && -q <= c.componentCount && !c.truncated) return &c.components[c.componentCount + q];
  return nullptr;
}

struct Oracle {
  std::vector<HostPlan> hosts;
  std::vector<Rule> rules;

  // The key the second condition of host h computes for the URL, if any of
  // the given keys; for windows over several places the first place and
  // offset whose text is a key.
  static std::optional<std::string> secondKey(const HostPlan& h, const client::DecomposedUrl& u,
                                              const std::set<std::string>& keys) {
    const PartComponents& path = u.parts.path;
    auto text = [&](const ComponentSpan& s) { return std::string(client::spanText(u, s)); };
    auto found = [&](const std::string& k) -> std::optional<std::string> {
      if (keys.count(k)) return k;
      return std::nullopt;
    };
    switch (h.shape) {
      case Shape::prefix: {
        const ComponentSpan* s = select(path, h.position);
        if (!s || s->size < h.width) return std::nullopt;
        return found(text(*s).substr(0, h.width));
      }
      case Shape::suffix: {
        const ComponentSpan* s = select(path, -1);
        if (!s || s->size < h.width) return std::nullopt;
        return found(text(*s).substr(s->size - h.width));
      }
      case Shape::substring:
        for (int q = 1; q <= 2; ++q) {
          const ComponentSpan* s = select(u.parts.parameters, q);
          if (!s || s->size < h.width) continue;
          const std::string t = text(*s);
          for (size_t k = 0; k + h.width <= t.size(); ++k)
            if (auto f = found(t.substr(k, h.width))) return f;
        }
        return std::nullopt;
      case Shape::count:
        if (path.componentCount == 0 || path.truncated) return std::nullopt;
        return found(std::to_string(path.componentCount));
      case Shape::length: {
        const ComponentSpan* s = select(path, 1);
        if (!s || s->size == 0) return std::nullopt;
        return found(std::to_string(s->size));
      }
      case Shape::whole:
        if (path.whole.size == 0) return std::nullopt;
        return found(std::string(client::spanText(u, path.whole)));
      case Shape::run: {
        if (path.componentCount < 2) return std::nullopt;
        const ComponentSpan& a = path.components[0];
        const ComponentSpan& b = path.components[1];
        return found(u.text.substr(a.start, size_t(b.start + b.size - a.start)));
      }
    }
    return std::nullopt;
  }

  std::vector<uint32_t> ids(const client::DecomposedUrl& u) const {
    std::vector<uint32_t> out;
    const std::string hostText(client::spanText(u, u.parts.hostname.whole));
    for (size_t h = 0; h < hosts.size(); ++h) {
      if (hosts[h].name != hostText) continue;
      for (const Rule& r : rules)
        if (r.host == h && r.kind == Rule::hostOnly) out.push_back(r.id);
      std::set<std::string> keys, elseKeys;
      for (const Rule& r : rules) {
        if (r.host != h) continue;
        if (r.kind == Rule::second) keys.insert(r.key);
        if (r.kind == Rule::otherwise) elseKeys.insert(r.key);
      }
      if (auto k = secondKey(hosts[h], u, keys)) {
        for (const Rule& r : rules)
          if (r.host == h && r.kind == Rule::second && r.key == *k) out.push_back(r.id);
      } else if (!elseKeys.empty()) {
        std::optional<std::string> k;
        if (hosts[h].elseFragment) {
          const std::string f(client::spanText(u, u.parts.fragment));
          if (u.parts.fragment.size > 0 && elseKeys.count(f)) k = f;
        } else {
          // Exists consults only its smallest key: "0" (absent) when there.
          const std::string flag = u.parts.parameters.whole.size > 0 ? "1" : "0";
          if (*elseKeys.begin() == flag) k = flag;
        }
        if (k) {
          for (const Rule& r : rules)
            if (r.host == h && r.kind == Rule::otherwise && r.key == *k) out.push_back(r.id);
        }
      }
    }
    // The second tree: the last path segment's last four bytes.
    const ComponentSpan* last = select(u.parts.path, -1);
    if (last && last->size >= 4) {
      const std::string t(client::spanText(u, *last));
      for (const Rule& r : rules)
        if (r.kind == Rule::suffixRoot && t.substr(t.size() - 4) == r.key) out.push_back(r.id);
    }
    return out;
  }
};

// ---- The generator ---------------------------------------------------------

struct RuleSet {
  std::string source;
  Oracle oracle;
  std::vector<std::pair<std::string, uint32_t>> hits;    // URL, the rule it must hit
  std::vector<std::pair<std::string, uint32_t>> misses;  // URL, the rule it must miss
};

std::string conditionOf(const HostPlan& h, const std::string& key) {
  switch (h.shape) {
    case Shape::prefix: return "path segment " + std::to_string(h.position) + " starts with \"" + key + "\"";
    case Shape::suffix: return "path segment -1 ends with \"" + key + "\"";
    case Shape::substring: return "query parameter 1 to 2 contains \"" + key + "\"";
    case Shape::count: return "path has " + key + " segments";
    case Shape::length: return "path segment 1 has length " + key;
    case Shape::whole: return "path is \"" + key + "\"";
    case Shape::run: return "path 2 segments at 1 is \"" + key + "\"";
  }
  return "";
}

// A path and query that meet host h's second condition with `key`, built
// of letters its keys never use (x, y, z) around the key.
std::string urlMeeting(const HostPlan& h, const std::string& key, DeterministicRandom& rng) {
  const std::string filler = letters(rng, 2, "xyz");
  switch (h.shape) {
    case Shape::prefix:
      return h.position == 1 ? "/" + key + filler + "/" + filler : "/" + filler + "/" + key + filler;
    case Shape::suffix: return "/" + filler + "/" + filler + key;
    case Shape::substring:
      return rng.chance(500) ? "/?" + filler + key + "=1" : "/?" + filler + "=1&" + filler + key;
    case Shape::count: {
      std::string p;
      for (int i = 0; i < std::stoi(key); ++i) p += "/" + filler;
      return p;
    }
    case Shape::length: return "/" + std::string(size_t(std::stoi(key)), 'x') + "/" + filler;
    case Shape::whole: return key;
    case Shape::run: return "/" + key + "/" + filler;
  }
  return "/";
}

// The same with the key broken: one of its bytes changed, a count or length
// one off.
std::string urlMissing(const HostPlan& h, const std::string& key, DeterministicRandom& rng) {
  if (h.shape == Shape::count || h.shape == Shape::length) {
    return urlMeeting(h, std::to_string(std::stoi(key) + 1), rng);
  }
  std::string broken = key;
  const size_t at = h.shape == Shape::whole ? 1 + rng.below(key.size() - 1) : rng.below(key.size());
  broken[at] = broken[at] == '/' ? 'q' : 'q';
  return urlMeeting(h, broken, rng);
}

RuleSet generate(uint64_t seed) {
  DeterministicRandom rng(seed);
  RuleSet set;
  Oracle& o = set.oracle;
  const size_t hostCount = 3 + rng.below(6);
  for (size_t i = 0; i < hostCount; ++i) {
    HostPlan h;
    h.name = "h" + std::to_string(i) + ".s" + std::to_string(seed) + ".test";
    h.shape = kShapes[rng.below(std::size(kShapes))];
    h.position = rng.chance(500) ? 1 : 2;
    h.width = 2 + rng.below(3);
    h.elseFragment = rng.chance(500);
    h.elsePresent = rng.chance(500);
    o.hosts.push_back(h);
  }
  auto keyFor = [&](const HostPlan& h) -> std::string {
    switch (h.shape) {
      case Shape::count: return std::to_string(1 + rng.below(4));
      case Shape::length: return std::to_string(1 + rng.below(6));
      case Shape::whole: return "/" + letters(rng, 1 + rng.below(2)) + "/" + letters(rng, 1);
      case Shape::run: return letters(rng, 1 + rng.below(2)) + "/" + letters(rng, 1 + rng.below(2));
      default: return letters(rng, h.width);
    }
  };
  const size_t ruleCount = 10 + rng.below(40);
  std::string& src = set.source;
  src = "# random rule set " + std::to_string(seed) + "\n";
  const char* suffixKeys[] = {".htm", ".php", ".asp"};
  for (size_t i = 0; i < ruleCount; ++i) {
    Rule r;
    r.id = uint32_t(1000 + i * 3 + rng.below(3));
    r.host = rng.below(hostCount);
    const HostPlan& h = o.hosts[r.host];
    const uint64_t pick = rng.below(10);
    r.kind = i == 0 || pick < 2 ? Rule::hostOnly : pick < 7 ? Rule::second : pick < 9 ? Rule::otherwise : Rule::suffixRoot;
    const std::string tag = " tag " + std::to_string(1 + rng.below(5));
    const std::string hostLine = "host is \"" + h.name + "\"";
    switch (r.kind) {
      case Rule::hostOnly:
        src += hostLine + " => " + std::to_string(r.id) + tag + "\n";
        set.hits.push_back({"http://" + h.name + "/" + letters(rng, 3, "xyz"), r.id});
        set.misses.push_back({"http://" + h.name.substr(1) + "/", r.id});
        break;
      case Rule::second:
        r.key = keyFor(h);
        // Written either chained or as a block.
        if (rng.chance(500)) {
          src += hostLine + " and " + conditionOf(h, r.key) + " => " + std::to_string(r.id) + tag + "\n";
        } else {
          src += hostLine + " {\n  " + conditionOf(h, r.key) + " => " + std::to_string(r.id) + tag + "\n}\n";
        }
        set.hits.push_back({"http://" + h.name + urlMeeting(h, r.key, rng), r.id});
        set.misses.push_back({"http://" + h.name + urlMissing(h, r.key, rng), r.id});
        set.misses.push_back({"http://x" + h.name + urlMeeting(h, r.key, rng), r.id});
        break;
      case Rule::otherwise: {
        // The second condition's node must exist for an else to hang on:
        // give it an entry-less node when the host has no second rule yet.
        const std::string elseCondition =
            h.elseFragment ? "fragment is \"" + (r.key = letters(rng, 2, "fg")) + "\""
                           : std::string("query is ") + ((r.key = h.elsePresent ? "1" : "0") == "1" ? "present" : "absent");
        src += hostLine + " {\n  empty " + conditionOf(h, keyFor(h)) + "\n  else " + elseCondition + " => " +
               std::to_string(r.id) + tag + "\n}\n";
        // A path and query that no second condition's key fits.
        const std::string path = "/zzzzzzzzz/zzzzzzzzz/zzzzzzzzz/zzzzzzzzz/zzzzzzzzz";
        std::string url = "http://" + h.name + path;
        if (h.elseFragment) url += "#" + r.key;
        else if (r.key == "1") url += "?zz";
        set.hits.push_back({url, r.id});
        set.misses.push_back({"http://" + h.name + path + (h.elseFragment ? "#" + r.key + "x" : r.key == "1" ? "" : "?zz"), r.id});
        break;
      }
      case Rule::suffixRoot:
        r.key = suffixKeys[rng.below(3)];
        src += "path segment -1 ends with \"" + r.key + "\" => " + std::to_string(r.id) + tag + "\n";
        set.hits.push_back({"http://" + o.hosts[0].name + "/a/page" + r.key, r.id});
        set.misses.push_back({"http://" + o.hosts[0].name + "/a/page" + r.key + "l", r.id});
        break;
    }
    o.rules.push_back(r);
  }
  // The host tree first: the root order is the order of first appearance.
  return set;
}

TEST_F(RandomRules, EveryRuleHitsItsUrlsAndMissesItsNearMisses) {
  size_t checked = 0;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const RuleSet set = generate(seed);
    rules::RuleCompiler compiler;
    rules::CompiledRules compiled;
    ASSERT_TRUE(compiler.compileText("random.rules", set.source, compiled))
        << compiler.diagnostics().format() << set.source;
    // Rule ids are unique per rule; a rule generated twice on one key
    // shares the entry, which the oracle's source order also gives.
    const std::vector<uint8_t> bytes = rules::buildRuleSection(compiled.roots, compiled.tags, compiled.header);
    load(bytes);

    auto check = [&](const std::string& url, uint32_t rule, bool hit) {
      client::DecomposedUrl d;
      ASSERT_TRUE(client::decomposeUrl(url, d)) << url;
      std::vector<client::RuleHit> hits;
      client::matchUrl(db(), d, hosting::ModuleHost::hostServiceFunction(), hits);
      std::vector<uint32_t> ids;
      for (const auto& h : hits) ids.push_back(h.id);
      const std::vector<uint32_t> expected = set.oracle.ids(d);
      EXPECT_EQ(ids, expected) << url << "\n" << set.source;
      EXPECT_EQ(std::count(ids.begin(), ids.end(), rule) > 0, hit) << url << " rule " << rule << "\n" << set.source;
      std::vector<uint32_t> traced;
      for (const auto& t : rules::traceMatch(db(), d)) traced.push_back(t.id);
      EXPECT_EQ(traced, ids) << url;
      ++checked;
    };
    for (const auto& [url, rule] : set.hits) check(url, rule, true);
    for (const auto& [url, rule] : set.misses) check(url, rule, false);

    // Decompiled and compiled again: the same section.
    rules::DecompileInput in;
    const dbtools::DecodedRuleDatabase decoded = dbtools::decodeRuleDatabase(bytes);
    in.formatVersion = decoded.formatVersion;
    in.dataVersion = decoded.dataVersion;
    in.keys = decoded.keys;
    in.records = decoded.records;
    in.roots = decoded.roots;
    const std::string text = rules::decompile(in);
    rules::RuleCompiler again;
    rules::CompiledRules recompiled;
    ASSERT_TRUE(again.compileText("decompiled.rules", text, recompiled)) << again.diagnostics().format() << text;
    EXPECT_EQ(rules::buildRuleSection(recompiled.roots, recompiled.tags, recompiled.header), bytes) << text;
    unload();
  }
  EXPECT_GT(checked, 1000u);
}

}  // namespace
}  // namespace urldb
