// Filter lists compiled by the importer, loaded as kind 5 into the real
// module and matched URL by URL: the verdict and hits a caller would get.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/match_driver.h"
#include "client/tag_table.h"
#include "client/url_decomposer.h"
#include "client/verdict.h"
#include "hosting/module_host.h"
#include "rules/filter_section.h"
#include "rules/list_import.h"

namespace urldb::testing {

// Does the whole setup in its constructor: filter text is imported, encoded into a section, given
// to a module host, loaded and acquired as one view. hits() and verdict() then decompose a URL and
// match it against that view, so one object can answer many URLs. A failed setup step is reported
// as a test failure but does not stop the constructor, so both queries check the view's data
// pointer before matching.
class ListMatcher {
 public:
  explicit ListMatcher(const std::string& list, rules::ListFormat format = rules::ListFormat::adblock) {
    rules::ListImporter importer;
    importer.addList(format, "list.txt", list);
    imported_ = importer.finish();
    rootCount_ = imported_.roots.size();
    std::string error;
    ok_ = rules::encodeFilterSection(imported_, section_, error);
    EXPECT_TRUE(ok_) << error;
    host_ = std::make_unique<hosting::ModuleHost>(URLDB_MODULE_PATH);
    EXPECT_EQ(host_->start(), 0u);
    host_->setSection(7, section_);
    EXPECT_EQ(host_->load(URLDB_KIND_RULES), 0u);
    descriptor_.descriptorVersion = 3;
    EXPECT_EQ(host_->acquire(URLDB_KIND_RULES, &descriptor_), 0u);
    // database() dereferences the pointer, so the table is read only when the acquire produced
    // one; otherwise tags_ stays empty.
    if (descriptor_.dataPointer != nullptr) tags_ = client::TagTable(database());
  }
  ~ListMatcher() {
    // The view is given back before the host stops.
    if (descriptor_.dataPointer != nullptr) host_->release(&descriptor_);
    host_->stop();
  }

  const rules::ImportedLists& imported() const { return imported_; }
  size_t sectionSize() const { return section_.size(); }
  size_t rootCount() const { return rootCount_; }

  std::vector<client::RuleHit> hits(const std::string& url) {
    std::vector<client::RuleHit> out;
    client::DecomposedUrl parts;
    // An empty result can mean a refused URL, no database or no match; verdict() tells the first
    // apart.
    if (!client::decomposeUrl(url, parts) || descriptor_.dataPointer == nullptr) return out;
    client::matchUrl(database(), tags_, parts, hosting::ModuleHost::hostServiceFunction(), out);
    return out;
  }

  // "block", "allow", "none", or "invalid" for a URL the decomposer refuses.
  std::string verdict(const std::string& url) {
    client::DecomposedUrl parts;
    if (!client::decomposeUrl(url, parts)) return "invalid";
    std::vector<client::RuleHit> found;
    if (descriptor_.dataPointer == nullptr) return "none";
    client::matchUrl(database(), tags_, parts, hosting::ModuleHost::hostServiceFunction(), found);
    return std::string(client::verdictName(client::verdictOf(found, parts)));
  }

 private:
  const RuleDatabase& database() const { return *static_cast<const RuleDatabase*>(descriptor_.dataPointer); }

  rules::ImportedLists imported_;
  dbtools::Bytes section_;
  bool ok_ = false;
  size_t rootCount_ = 0;
  // Declared after section_ and so destroyed before it: the bytes handed to setSection() outlive
  // the host.
  std::unique_ptr<hosting::ModuleHost> host_;
  ViewDescriptor descriptor_{};
  client::TagTable tags_;  // of the database acquired, read once
};

}  // namespace urldb::testing
