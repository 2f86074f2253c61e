/*
 * Runs the expect lines of freshly compiled rules through the real module. A scoped object starts
 * the module over the new section and acquires its rule database; a callback then decomposes each
 * URL, matches it and hands the rule ids to the checker. Mismatches go to the diagnostics, while a
 * module that cannot be used comes back as the returned text.
 */
#include "cli/expectation_matching.h"

#include "client/match_driver.h"
#include "client/tag_table.h"
#include "client/url_decomposer.h"
#include "hosting/module_host.h"
#include "rules/expectation_check.h"

namespace urldb::cli {

namespace {

// The module started over the section, kind 5 loaded and acquired, for the
// life of the object.
class LoadedSection {
 public:
  LoadedSection(const std::string& modulePath, std::span<const uint8_t> ruleSection)
      : host_(modulePath, hosting::HostMode::production) {
    host_.setSection(7, ruleSection);
    // A failed step records its text and returns normally instead of throwing, so the destructor
    // still runs and undoes just the steps whose flags were set.
    if (const uint32_t r = host_.start(); r != URLDB_OK) {
      problem_ = "the module did not start (result " + std::to_string(r) + ")";
      return;
    }
    if (const uint32_t r = host_.load(URLDB_KIND_RULES); r != URLDB_OK) {
      problem_ = "the module did not load the compiled rules (result " + std::to_string(r) + ")";
      return;
    }
    loaded_ = true;
    descriptor_.descriptorVersion = 3;
    if (const uint32_t r = host_.acquire(URLDB_KIND_RULES, &descriptor_);
        r != URLDB_OK || descriptor_.dataPointer == nullptr) {
      problem_ = "the compiled rules could not be acquired (result " + std::to_string(r) + ")";
      return;
    }
    acquired_ = true;
  }
  ~LoadedSection() {
    // Undone in reverse order: the descriptor is given back before the rules it points into are
    // unloaded.
    if (acquired_) host_.release(&descriptor_);
    if (loaded_) host_.unload(URLDB_KIND_RULES);
  }
  // A copy would release the same descriptor a second time.
  LoadedSection(const LoadedSection&) = delete;
  LoadedSection& operator=(const LoadedSection&) = delete;

  const std::string& problem() const { return problem_; }
  // Valid only while problem() is empty; before a successful acquire the pointer may be null.
  const RuleDatabase& database() const { return *static_cast<const RuleDatabase*>(descriptor_.dataPointer); }

 private:
  hosting::ModuleHost host_;
  ViewDescriptor descriptor_{};
  bool loaded_ = false, acquired_ = false;
  std::string problem_;
};

}  // namespace

std::string checkExpectationsThroughModule(const std::string& modulePath, std::span<const uint8_t> ruleSection,
                                           const std::vector<rules::Expectation>& expectations,
                                           rules::Diagnostics& diagnostics) {
  if (expectations.empty()) return {};
  const std::string cannot = "the expect lines cannot be checked: ";
  try {
    // Declared ahead of the tag table and the matching buffers, so it is destroyed after them and
    // the database outlives its users.
    LoadedSection loaded(modulePath, ruleSection);
    if (!loaded.problem().empty()) return cannot + loaded.problem();
    const RuleDatabase& database = loaded.database();
    const client::TagTable tags(database);
    const HostServiceFn service = hosting::ModuleHost::hostServiceFunction();
    client::DecomposedUrl url;
    std::vector<client::RuleHit> hits;
    rules::checkExpectations(
        expectations,
        [&](std::string_view text, std::vector<uint32_t>& ids, std::string& reason) {
          // A URL that cannot be decomposed is answered with false and the reason, which is
          // distinct from true with no ids, a URL that matched nothing.
          if (!client::decomposeUrl(text, url, &reason)) return false;
          hits.clear();
          client::matchUrl(database, tags, url, service, hits);
          ids.clear();
          for (const client::RuleHit& hit : hits) ids.push_back(hit.id);
          return true;
        },
        diagnostics);
  } catch (const hosting::HostError& e) {
    return cannot + e.what();
  }
  return {};
}

}  // namespace urldb::cli
