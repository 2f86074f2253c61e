// The trees imported filters compile to: how many nodes, how deep, how many
// forks (every node below a host entry costs a URL that reaches it one more
// visit), together with the URLs each list must and must not block. The
// edges are those of the shorter shapes: runs of whole path segments tested
// as one range (empty segments, "//", an encoded or a back slash, a trailing
// "/", a segment long enough to wrap a range's 8-bit length), the whole
// path tested at once, and the choice between forms for filters of one host.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "list_matcher.h"
#include "urldb/abi.h"

namespace urldb::testing {
namespace {

struct TreeFigures {
  size_t nodes = 0;
  size_t depth = 0;  // nodes on the longest path from a root
  size_t forks = 0;  // PartPrefix of length 0 whose entries carry no ids
};

void measure(const dbtools::NodeRecord& node, size_t level, TreeFigures& out) {
  ++out.nodes;
  out.depth = std::max(out.depth, level);
  bool idle = node.type == URLDB_NODE_PART_PREFIX && node.length == 0;
  for (const dbtools::EntryRecord& entry : node.entries) {
    idle = idle && entry.ids.empty();
    if (entry.child) measure(*entry.child, level + 1, out);
  }
  if (node.elseNode) measure(*node.elseNode, level + 1, out);
  if (idle) ++out.forks;
}

TreeFigures figuresOf(const std::string& list) {
  rules::ListImporter importer;
  importer.addList(rules::ListFormat::adblock, "list.txt", list);
  TreeFigures out;
  for (const dbtools::NodeRecord& root : importer.finish().roots) measure(root, 1, out);
  return out;
}

struct ShapeCase {
  const char* name;
  std::string list;
  size_t nodes, depth, forks;
  std::vector<std::string> blocked;
  std::vector<std::string> passed;
};

std::string repeated(char c, size_t n) { return std::string(n, c); }

const std::vector<ShapeCase>& shapeCases() {
  static const std::vector<ShapeCase> cases = {
      {"whole segments as one run, then the last one's prefix",
       "||h.test/a/b/c\n", 3, 3, 0,
       {"https://h.test/a/b/c", "https://h.test/a/b/cd", "https://x.h.test/A/B/C/d?e", "https://h.test/a\\b/c"},
       {"https://h.test/a/b", "https://h.test/a/bc", "https://h.test/a//b/c", "https://h.test//a/b/c",
        "https://h.test/a/b//c", "https://h.test/a%2Fb/c", "https://h.test/ab/c", "https://h.test/x/a/b/c",
        "https://h.test/a/b?/c"}},
      {"an end anchor tests the whole path at once",
       "||h.test/media322_y/a829/pixel560-x|\n", 2, 2, 0,
       {"https://h.test/media322_y/a829/pixel560-x", "https://h.test/MEDIA322_Y/a829/Pixel560-X"},
       {"https://h.test/media322_y/a829/pixel560-x/", "https://h.test/media322_y/a829/pixel560-x?q",
        "https://h.test/media322_y/a829/pixel560-x#f", "https://h.test/media322_y/a829",
        "https://h.test/media322_y/a829/pixel560-x/y", "https://h.test/media322_y//a829/pixel560-x",
        "https://h.test/media322_y/a829/pixel560-xx"}},
      {"an end anchor after one segment",
       "||h.test/a|\n", 2, 2, 0,
       {"https://h.test/a", "https://h.test/A"},
       {"https://h.test/a/", "https://h.test/ab", "https://h.test/", "https://h.test/a/b"}},
      {"a trailing slash: the run, then a segment that exists",
       "||h.test/a/b/\n", 3, 3, 0,
       {"https://h.test/a/b/", "https://h.test/a/b/x", "https://h.test/a/b//"},
       {"https://h.test/a/b", "https://h.test/a/bx/", "https://h.test/a%2Fb/",
        // The range over "a" and a 255-byte second segment wraps to 1 byte.
        "https://h.test/a/b" + repeated('x', 254) + "/"}},
      {"segments past 255 bytes together take two runs",
       "||h.test/" + repeated('a', 100) + "/" + repeated('b', 100) + "/" + repeated('c', 100) + "/x\n", 4, 4, 0,
       {"https://h.test/" + repeated('a', 100) + "/" + repeated('b', 100) + "/" + repeated('c', 100) + "/xy"},
       {"https://h.test/" + repeated('a', 100) + "/" + repeated('b', 100) + "/" + repeated('c', 99) + "/x",
        "https://h.test/" + repeated('a', 100) + "/" + repeated('b', 100) + "/" + repeated('c', 100) + "x/x"}},
      {"a run of 255 bytes",
       "||h.test/a/" + repeated('b', 253) + "/c\n", 3, 3, 0,
       {"https://h.test/a/" + repeated('b', 253) + "/c"},
       {"https://h.test/a/" + repeated('b', 254) + "/c", "https://h.test/a/" + repeated('b', 252) + "/c"}},
      {"a separator: the last segment and a separator byte, else the last segment whole",
       "||h.test/a/b^\n", 4, 4, 0,
       {"https://h.test/a/b", "https://h.test/a/b/", "https://h.test/a/b?x", "https://h.test/a/b:x",
        "https://h.test/a/B=1", "https://h.test/a/b/c"},
       {"https://h.test/a/bc", "https://h.test/a/b-x", "https://h.test/a//b", "https://h.test/ab", "https://h.test/a",
        "https://h.test/b"}},
      {"a separator's else branch beside a longer prefix of another filter",
       "||h.test/ab^\n||h.test/abc\n@@||h.test/abd\n", 3, 3, 0,
       {"https://h.test/ab", "https://h.test/ab/x", "https://h.test/ab?q", "https://h.test/abc", "https://h.test/ab;x"},
       {"https://h.test/abd", "https://h.test/abx", "https://h.test/a", "https://h.test/a/ab"}},
      {"a query: the whole path, the query's whole pieces as a run, the last one's prefix",
       "||h.test/a/b?x=1&y=2&z\n", 4, 4, 0,
       {"https://h.test/a/b?x=1&y=2&z", "https://h.test/a/b?x=1&y=2&zz=3", "https://h.test/A/b?X=1&y=2&Z"},
       {"https://h.test/a/b?x=1&&y=2&z", "https://h.test/a/b?x=1&y=2", "https://h.test/a/b?x=1&y=23&z",
        "https://h.test/a/b/?x=1&y=2&z", "https://h.test/a/b?w&x=1&y=2&z", "https://h.test/a?x=1&y=2&z"}},
      {"one host's filters test the first segment apart when that needs no fork",
       "||h.test/a/b/c\n||h.test/x/y/z/w\n", 6, 4, 0,
       {"https://h.test/a/b/c", "https://h.test/x/y/z/w"},
       {"https://h.test/a/b", "https://h.test/x/y/z", "https://h.test/x/y/", "https://h.test/a/y/z/w",
        "https://h.test/x/b/c"}},
      {"one host's filters keep the shortest chains when the forms tie",
       "||h.test/a/b/c\n||h.test/x\n", 5, 4, 1,
       {"https://h.test/a/b/c", "https://h.test/x", "https://h.test/xyz/b"},
       {"https://h.test/a/b", "https://h.test/y"}},
      {"a host alone, and a host's filters beside it",
       "||h.test^\n||h.test/a/b|\n", 2, 2, 0,
       {"https://h.test/", "https://h.test/a/b"},
       {"https://g.test/a/b"}},
  };
  return cases;
}

TEST(FilterShape, ListsCompileToTheirTreesAndBlockWhatTheyShould) {
  for (const ShapeCase& c : shapeCases()) {
    SCOPED_TRACE(c.name);
    ListMatcher matcher(c.list);
    EXPECT_TRUE(matcher.imported().skipped.empty());
    const TreeFigures figures = figuresOf(c.list);
    EXPECT_EQ(figures.nodes, c.nodes);
    EXPECT_EQ(figures.depth, c.depth);
    EXPECT_EQ(figures.forks, c.forks);
    for (const std::string& url : c.blocked) EXPECT_EQ(matcher.verdict(url), "block") << url;
    for (const std::string& url : c.passed) EXPECT_EQ(matcher.verdict(url), "none") << url;
  }
}

// Filters that the shorter shapes could test but the segment-wise checks
// refuse stay skipped, with the same reasons.
TEST(FilterShape, EmptyAndOverlongSegmentsStaySkipped) {
  const struct {
    std::string line;
    const char* reason;
  } cases[] = {
      {"||h.test/a//b", "empty path segment"},
      {"||h.test/a//b|", "empty path segment"},
      {"||h.test//a^", "empty path segment"},
      {"||h.test/a/" + repeated('b', 255) + "/c", "path segment longer than 254 bytes"},
      {"||h.test/a?x&&y", "empty query piece"},
  };
  for (const auto& c : cases) {
    ListMatcher matcher(c.line + "\n");
    ASSERT_EQ(matcher.imported().skipped.size(), 1u) << c.line;
    EXPECT_EQ(matcher.imported().skipped[0].reason.detail, c.reason) << c.line;
  }
}

}  // namespace
}  // namespace urldb::testing
