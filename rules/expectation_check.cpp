/*
 * Compares what matching yields for each expected URL with the ids its line lists, and reports the
 * lines that don't hold. The matcher is passed in, so this code needs no database of its own. For
 * each line the faulty ids are gathered first; an empty list means the line holds, otherwise they
 * decide both the error's place and its wording. A failed line doesn't stop the run.
 */
#include "rules/expectation_check.h"

#include <algorithm>

#include "client/url_decomposer.h"
#include "text/printable.h"

namespace urldb::rules {

namespace {

void appendIds(std::string& out, const std::vector<uint32_t>& ids) {
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(ids[i]);
  }
}

bool contains(const std::vector<uint32_t>& ids, uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The listed ids at fault (each once, in the order written) and the place
// of the first of them.
struct Faults {
  std::vector<uint32_t> ids;
  SourceLocation first;
};

Faults faultsOf(const Expectation& e, const std::vector<uint32_t>& hits) {
  Faults f;
  for (size_t i = 0; i < e.ids.size(); ++i) {
    const uint32_t id = e.ids[i];
    // An id is in order when its presence among the hits equals what the line asks for. With "hits
    // 5, 7, 7" and an answer of 5, the first 7 is a fault and the second is skipped as a repeat.
    if (contains(hits, id) == e.hits || contains(f.ids, id)) continue;
    // idWhere may hold fewer places than there are ids; the line's own place then stands in.
    if (f.ids.empty()) f.first = i < e.idWhere.size() ? e.idWhere[i] : e.where;
    f.ids.push_back(id);
  }
  return f;
}

// Takes its list by value, since sorting must not disturb the order the caller still prints.
size_t distinctCount(std::vector<uint32_t> ids) {
  std::sort(ids.begin(), ids.end());
  return size_t(std::unique(ids.begin(), ids.end()) - ids.begin());
}

// Built piece by piece: GCC 12 misreads "\"" + a temporary (-Wrestrict).
std::string quotedUrl(std::string_view url) {
  std::string quoted = "\"";
  text::appendPrintable(quoted, url);
  quoted += '"';
  return quoted;
}

}  // namespace

bool decomposesForMatching(std::string_view url, std::string& reason) {
  client::DecomposedUrl decomposed;
  // Only the verdict and the reason are kept; the decomposed URL is dropped.
  return client::decomposeUrl(url, decomposed, &reason);
}

std::string unmatchableUrlMessage(std::string_view url, std::string_view reason) {
  std::string message = "the URL ";
  message += quotedUrl(url);
  message += " cannot be matched: ";
  message += reason;
  return message;
}

void checkExpectations(const std::vector<Expectation>& expectations, const ExpectationMatcher& match,
                       Diagnostics& diagnostics) {
  std::vector<uint32_t> hits;
  std::string reason;
  for (const Expectation& e : expectations) {
    // Both buffers are reused across lines, so nothing from the previous URL may remain.
    hits.clear();
    reason.clear();
    if (!match(e.url, hits, reason)) {
      diagnostics.error(e.urlWhere.file ? e.urlWhere : e.where, unmatchableUrlMessage(e.url, reason));
      continue;
    }
    const Faults faults = faultsOf(e, hits);
    if (faults.ids.empty()) continue;
    std::string message = "expected " + quotedUrl(e.url) + (e.hits ? " to hit " : " to miss ");
    appendIds(message, e.ids);
    message += "; it hit ";
    if (!e.hits) {
      appendIds(message, faults.ids);  // the ids it should have missed, not every hit
    } else if (hits.empty()) {
      message += "nothing";
    } else {
      appendIds(message, hits);
      // When some listed ids did hit, say which did not.
      if (faults.ids.size() < distinctCount(e.ids)) {
        message += ", but not ";
        appendIds(message, faults.ids);
      }
    }
    diagnostics.error(faults.first, std::move(message));
  }
}

}  // namespace urldb::rules
