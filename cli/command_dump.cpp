// urldb dump: the rule trees of the rule database as text, or as a
// Graphviz DOT picture.
//
//   urldb dump [--root N] [--container FILE] [--module PATH]
//   urldb dump --dot [--root N] [--depth D] [--container FILE] [--module PATH]
//
// The text is the module's own dump of each root. The DOT graph draws each
// node as a box, each entry as an edge labelled with its key and ids (to
// the child node, or to an ellipse for a leaf entry) and each else subtree
// as a dashed edge; --depth D draws D levels and marks what lies deeper.
#include <iostream>
#include <optional>
#include <sstream>

#include "cli/commands.h"
#include "cli/database_options.h"
#include "cli/printable.h"
#include "cli/rule_database_session.h"
#include "client/rule_tree_output.h"
#include "client/rule_tree_walk.h"

namespace urldb::cli {

namespace {

// Turns a node's condition type into the word shown in its box. The bound 9 is the length of the
// table and has to grow with it; a type of 9 or more prints "None", the same as type 0.
const char* conditionName(uint8_t type) {
  static const char* names[] = {"None", "Exists", "IsHash", "PartCountIs", "PartHasLength",
                                "HasHashOnPosition", "PartPrefix", "PartSuffix", "PartSubstring"};
  return type < 9 ? names[type] : "None";
}

// Works like conditionName, but a part beyond the table keeps its number in the label: part 3
// gives "Path", part 7 gives "Part7".
std::string partName(uint8_t part) {
  static const char* names[] = {"None", "Username", "Hostname", "Path", "Parameters", "Fragment"};
  if (part < 6) return names[part];
  std::string name = "Part";
  name += std::to_string(part);
  return name;
}

// Writes DOT statements to the stream while it walks a tree, depth first. One counter numbers
// boxes, leaf ellipses and "..." markers alike, and it runs on from root to root, so the trees of
// several roots can share one graph without two of them using the same node name.
class DotWriter {
 public:
  DotWriter(std::ostream& out, uint64_t maxDepth) : out_(out), maxDepth_(maxDepth) {}

  // Draws the tree first, because the edge from the root's caption needs the number that drawNode
  // returns. Captions are named r0, r1 and so on, apart from the n names of the counter, so the
  // two cannot collide.
  void root(const RuleNode* node, uint32_t index) {
    const uint64_t id = drawNode(node, 1);
    out_ << "  r" << index << " [shape=plaintext, label=\"root " << index << "\"];\n";
    out_ << "  r" << index << " -> n" << id << ";\n";
  }

 private:
  // Draws the node and all below it down to the depth limit, and returns its number so that the
  // caller can write the edge leading here. The number is taken before any recursion, so a
  // parent's is lower than its children's: a first root with a leaf entry and then a child entry
  // becomes n0, the ellipse n1 and the child n2.
  uint64_t drawNode(const RuleNode* node, uint64_t depth) {
    const uint64_t id = next_++;
    std::string label = conditionName(node->type);
    label += " (";
    label += partName(node->part);
    // The parameters follow the part inside the parentheses: type 4 on part 3 with the single
    // parameter 12 reads "PartHasLength (Path,12)".
    for (int p : client::parametersOf(*node)) {
      label += ',';
      label += std::to_string(p);
    }
    out_ << "  n" << id << " [label=\"" << label << ")\"];\n";
    for (const client::EntryView& e : client::entriesOf(*node)) {
      std::string edge;
      // A hashed entry is labelled with both its values, as in [123,1], the second being its
      // lowercased field; an entry that is not hashed shows its plain key.
      if (e.hashed) {
        edge += '[';
        edge += std::to_string(e.hash);
        edge += ',';
        edge += std::to_string(e.lowercased);
        edge += ']';
      } else {
        edge = std::to_string(e.key);
      }
      std::string ids;
      for (size_t i = 0; i < e.ids.size(); ++i) {
        if (i != 0) ids += ',';
        ids += std::to_string(e.ids[i]);
      }
      // An entry with a child has its ids on the edge, after " : ", since the box it leads to
      // describes the child's own condition. Depth counts from 1 at the root, so with --depth 1
      // the test 1 < 1 fails at once and each child becomes a marker.
      if (e.child != nullptr) {
        const uint64_t to = depth < maxDepth_ ? drawNode(e.child, depth + 1) : deeper();
        out_ << "  n" << id << " -> n" << to << " [label=\"" << edge;
        if (!ids.empty()) out_ << " : " << ids;
        out_ << "\"];\n";
      } else {
        // A leaf entry gets an ellipse of its own holding its ids, or "-" when it has none. Leaves
        // are drawn whatever the depth limit, as they belong to the level of their node.
        const uint64_t leaf = next_++;
        out_ << "  n" << leaf << " [shape=ellipse, label=\"" << (ids.empty() ? "-" : ids)
             << "\"];\n";
        out_ << "  n" << id << " -> n" << leaf << " [label=\"" << edge << "\"];\n";
      }
    }
    // An else subtree counts as one level down, just like an entry's child, so a long chain of
    // else nodes uses up --depth too.
    if (node->elseNode != nullptr) {
      const uint64_t to = depth < maxDepth_ ? drawNode(node->elseNode, depth + 1) : deeper();
      out_ << "  n" << id << " -> n" << to << " [style=dashed, label=\"else\"];\n";
    }
    return id;
  }
  // Each cut branch gets a new marker; one shared marker would make separate branches appear to
  // meet in the same node.
  uint64_t deeper() {
    const uint64_t id = next_++;
    out_ << "  n" << id << " [shape=plaintext, label=\"...\"];\n";
    return id;
  }

  std::ostream& out_;
  uint64_t maxDepth_;
  // The next free n number; drawNode, its leaves and deeper() all draw from it.
  uint64_t next_ = 0;
};

// Checks the options that need no database before the session opens, so a usage error costs no
// load. A negative code from readRootOption means carry on; any other is the exit code.
int runDump(const Arguments& args) {
  std::optional<uint64_t> root, depth;
  if (const int code = readRootOption(args, root); code >= 0) return code;
  if (const auto v = args.value("--depth")) {
    depth = decimalIn(*v, 1, 1000000);
    if (!depth) return args.usageError("--depth takes a number of levels from 1, not " + inQuotes(*v));
  }
  const bool dot = args.has("--dot");
  if (depth && !dot) return args.usageError("--depth applies to --dot only");

  RuleDatabaseSession session(args);
  if (const std::string error = session.open(); !error.empty()) return args.failure(error);
  const RuleDatabase& db = session.database();
  // Whether root N exists depends on the database, so this check has to wait until the session is
  // open.
  if (const std::string error = missingRoot(root, db.rootCount); !error.empty()) return args.failure(error);

  if (dot) {
    std::ostringstream out;
    out << "digraph rules {\n  node [shape=box, fontname=\"monospace\"];\n";
    // Without --depth the limit is the largest 64-bit number, which no tree reaches.
    DotWriter writer(out, depth.value_or(UINT64_MAX));
    for (uint32_t i = 0; i < db.rootCount; ++i) {
      // Skipping inside the loop, rather than starting at the chosen root, leaves one path for
      // both cases and keeps the root's real index in its caption.
      if (root && i != *root) continue;
      writer.root(db.roots[i], i);
    }
    out << "}\n";
    std::cout << out.str();
    return 0;
  }
  HostText text{};
  const bool complete = client::dumpRoots(db, text, root ? std::optional<uint32_t>(uint32_t(*root)) : std::nullopt);
  // The text is printed before it is freed, and also when the dump is incomplete, so the user
  // still gets the lines that were finished. It goes back through the session's host service, so
  // the session must still be alive here.
  std::cout << client::textOf(text);
  client::freeText(text, session.hostService());
  if (!complete) return args.failure("the host gave no memory; the text stops after its last whole line");
  return 0;
}

}  // namespace

const Command& dumpCommand() {
  static const Command command{
      "dump",
      "print the rule trees as text or as Graphviz DOT",
      withDatabaseOptions({
          {"--root", Option::value, "N", "only root N (0 to 254)"},
          {"--dot", Option::flag, nullptr, "print a Graphviz DOT graph instead of the text dump"},
          {"--depth", Option::value, "D", "with --dot: draw D levels (from 1) and mark what lies deeper"},
      }),
      "",
      0,
      runDump,
      "The text is the module's own dump of each root. The DOT graph draws each node as a box, each\n"
      "entry as an edge labelled with its key and ids, each else subtree as a dashed edge.\n"
      "Example: urldb dump --dot --root 0 --depth 4 | dot -Tsvg > tree.svg\n",
  };
  return command;
}

}  // namespace urldb::cli
