#include "rules/compiler.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "dbtools/entry_order.h"
#include "files/file_reading.h"
#include "rules/condition_keys.h"
#include "rules/condition_text.h"
#include "rules/expectation_check.h"
#include "rules/lexer.h"
#include "rules/parser.h"
#include "rules/tag_table.h"
#include "urldb/abi.h"
#include "urldb/tag_ranges.h"

namespace urldb::rules {

FileReader diskReader() {
  return [](const std::string& path, std::string& why) -> std::optional<std::string> {
    std::string text;
    if (const files::ReadFailure failure = files::readWholeFile(path, text); failure != files::ReadFailure::none) {
      why = files::readFailureText(failure);
      return std::nullopt;
    }
    return text;
  };
}

namespace {

// A node's test: everything of a condition but its key.
struct Shape {
  uint8_t type = 0, part = 0;
  int8_t position = 0;
  uint8_t length = 0, positionCount = 0;
  bool operator==(const Shape&) const = default;
};
struct ShapeHash {
  size_t operator()(const Shape& s) const {
    return size_t(s.type) | size_t(s.part) << 8 | size_t(uint8_t(s.position)) << 16 |
           size_t(s.length) << 24 | size_t(s.positionCount) << 32;
  }
};


struct Node;

struct Entry {
  ConditionKey key;
  std::vector<uint32_t> ids;
  std::unique_ptr<Node> child;
};

// A node's entries by key: open addressing over indices into the entries,
// which stay in the order their lines came.
class EntryIndex {
 public:
  // The index of the entry with `key`, or `fresh` after recording it there.
  template <class KeyOf>
  size_t findOrAdd(const dbtools::EntryKey& key, size_t fresh, const KeyOf& keyOf) {
    if ((count_ + 1) * 2 > slots_.size()) grow(keyOf);
    size_t at = slot(key);
    while (slots_[at] != 0) {
      const size_t index = slots_[at] - 1;
      if (keyOf(index) == key) return index;
      at = (at + 1) & (slots_.size() - 1);
    }
    slots_[at] = uint32_t(fresh + 1);
    ++count_;
    return fresh;
  }
  void clear() { std::vector<uint32_t>().swap(slots_); count_ = 0; }

 private:
  size_t slot(const dbtools::EntryKey& k) const {
    const uint64_t h = (k.primary ^ (uint64_t(k.secondary) << 56)) * 0x9E3779B97F4A7C15ull;
    return size_t(h >> 17) & (slots_.size() - 1);
  }
  template <class KeyOf>
  void grow(const KeyOf& keyOf) {
    std::vector<uint32_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, 0);
    for (uint32_t v : old) {
      if (v == 0) continue;
      size_t at = slot(keyOf(v - 1));
      while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = v;
    }
  }
  std::vector<uint32_t> slots_;
  size_t count_ = 0;
};

struct Node {
  Shape shape;
  SourceLocation where;  // the first condition that made it
  std::vector<Entry> entries;
  EntryIndex index;
  std::unique_ptr<Node> elseNode;
};

constexpr int kMaxLevels = 256;

std::string describeShape(const Shape& s);

}  // namespace

class TreeBuilder {
 public:
  TreeBuilder(Diagnostics& diagnostics, std::vector<std::unique_ptr<SourceFile>>& files,
              const FileReader& reader)
      : diag_(diagnostics), files_(files), reader_(reader) {}

  void file(const std::string& path, const SourceLocation& includedFrom) {
    std::string why;
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::weakly_canonical(path, ec);
    const std::string identity = ec ? path : abs.string();
    if (std::find(stack_.begin(), stack_.end(), identity) != stack_.end()) {
      diag_.error(includedFrom, "this include makes a cycle: " + quotedBytes(path) + " is already being read");
      return;
    }
    if (!read_.insert(identity).second) return;  // a file is read once
    const std::optional<std::string> text = reader_(path, why);
    if (!text) {
      diag_.error(includedFrom, "the rules file " + quotedBytes(path) + " " + why);
      return;
    }
    text_(path, *text, identity);
  }

  void text_(const std::string& name, std::string text, const std::string& identity) {
    files_.push_back(std::make_unique<SourceFile>(SourceFile{name, std::move(text)}));
    const SourceFile& f = *files_.back();
    read_.insert(identity);
    stack_.push_back(identity);
    Node* outer = lastRoot_;
    lastRoot_ = nullptr;
    parseRules(f, diag_, [&](Statement&& s) { topStatement(s, f); });
    lastRoot_ = outer;
    stack_.pop_back();
  }

  void finish(CompiledRules& out) {
    for (auto& root : roots_) out.roots.push_back(record(*root));
    // Tags: every id of the trees needs one (or an explicit "untagged").
    for (const auto& [id, where] : pending_) {
      if (tags_.find(id) == nullptr) {
        diag_.error(where, "rule " + std::to_string(id) + " has no tag: give it one ('=> " + std::to_string(id) +
                               " tag T' or 'rule " + std::to_string(id) + " tag T'), or declare 'rule " +
                               std::to_string(id) + " untagged'");
      }
    }
    if (tags_.taggedIds() > kMaxRecords) {
      uint32_t first = 0;
      if (const TagTable::Run* run = tags_.untaggedAbove(tags_.firstTagged(), &first)) {
        diag_.error(run->where, "rule " + std::to_string(first) + " is untagged, but with more than 65535 tagged "
                                "rules every id above the first tagged one takes the tag of its range");
      }
    }
    try {
      out.records = tags_.records();
    } catch (const RuleSectionError& e) {
      diag_.error(SourceLocation{}, e.what());
    }
    out.tags = tags_.expanded();
    out.taggedIds = tags_.taggedIds();
    out.header.formatVersion = format_ ? uint16_t(format_->first) : 2;
    out.header.dataVersion = dataVersion_ ? uint16_t(dataVersion_->first) : 0;
    out.header.keys = keys_;
    // A misses line naming an id that no rule yields would hold whatever
    // the trees do: a slip in the id, said before anything is matched. (A
    // hits line naming one fails as it is matched, and says so.)
    for (const Expectation& e : expectations_) {
      for (size_t i = 0; i < e.ids.size() && !e.hits; ++i) {
        if (!yielded_.contains(e.ids[i]))
          diag_.error(e.idWhere[i], "no rule yields " + std::to_string(e.ids[i]) + ", so this line holds whatever the trees do");
      }
    }
    out.expectations = std::move(expectations_);
  }

 private:
  // ---- Statements ----------------------------------------------------------

  // One statement at the top of `file`; lastRoot_ is the tree of the line
  // before, which an "else" there belongs to.
  void topStatement(const Statement& s, const SourceFile& file) {
    if (diag_.full()) return;
    switch (s.kind) {
      case Statement::line: {
        const Shape shape = shapeOf(s.chain.front());
        Node* root = nullptr;
        if (auto it = topShapes_.find(shape); it != topShapes_.end()) {
          root = it->second;
        } else if ((root = newRoot(shape, s.chain.front().where)) != nullptr) {
          topShapes_.emplace(shape, root);
        }
        if (root) addLine(*root, s, 0, 1);
        lastRoot_ = root;
        break;
      }
      case Statement::tree: {
        lastRoot_ = nullptr;
        const Statement* firstLine = firstLineOf(*s.block);
        if (!firstLine) {
          diag_.error(s.where, "a tree needs at least one condition line");
          break;
        }
        Node* root = newRoot(shapeOf(firstLine->chain.front()), firstLine->chain.front().where);
        if (!root) break;
        fillSlot(*rootSlot(root), *s.block, 1);
        lastRoot_ = root;
        break;
      }
      case Statement::elseBranch:
        if (s.afterFault) break;  // its line was refused: no node to give it to
        if (!lastRoot_) {
          diag_.error(s.where, "'else' must follow the condition line whose node it belongs to");
          break;
        }
        fillSlot(lastRoot_->elseNode, *s.block, 2);
        break;
      case Statement::include: {
        lastRoot_ = nullptr;
        std::filesystem::path p(s.text);
        if (p.is_relative()) p = std::filesystem::path(file.name).parent_path() / p;
        file_(p.string(), s.where);
        lastRoot_ = nullptr;
        break;
      }
      default:
        lastRoot_ = nullptr;
        declaration(s);
    }
  }

  void file_(const std::string& path, const SourceLocation& from) { file(path, from); }

  static const Statement* firstLineOf(const Block& b) {
    for (const Statement& s : b.statements)
      if (s.kind == Statement::line) return &s;
    return nullptr;
  }

  Node* newRoot(const Shape& shape, const SourceLocation& where) {
    if (roots_.size() >= kMaxRoots) {
      diag_.error(where, "a 256th tree: a section holds at most 255 (this condition starts a tree because no "
                         "earlier one tests the same)");
      return nullptr;
    }
    auto n = std::make_unique<Node>();
    n->shape = shape;
    n->where = where;
    roots_.push_back(std::move(n));
    return roots_.back().get();
  }
  std::unique_ptr<Node>* rootSlot(Node* root) {
    for (auto& r : roots_)
      if (r.get() == root) return &r;
    return nullptr;
  }

  // The statements of a block that is one node's place: an entry's child,
  // an else branch or a tree.
  void fillSlot(std::unique_ptr<Node>& slot, const Block& block, int level) {
    for (const Statement& s : block.statements) {
      if (diag_.full()) return;
      if (s.kind == Statement::line) {
        Node* node = nodeIn(slot, s.chain.front(), level);
        if (node) addLine(*node, s, 0, level);
      } else if (s.kind == Statement::elseBranch) {
        if (s.afterFault) continue;  // its line was refused: no node to give it to
        if (!slot) {
          diag_.error(s.where, "'else' must follow the condition line whose node it belongs to");
          continue;
        }
        fillSlot(slot->elseNode, *s.block, level + 1);
      } else {
        diag_.error(s.where, "only condition lines and 'else' belong inside a block");
      }
    }
  }

  // The node in `slot` for condition c: made when the slot is empty; when
  // it holds a node of another test, that is an error.
  Node* nodeIn(std::unique_ptr<Node>& slot, const Condition& c, int level) {
    const Shape shape = shapeOf(c);
    if (level > kMaxLevels) {
      diag_.error(c.where, "conditions nested deeper than " + std::to_string(kMaxLevels) + ", which the module does not read");
      return nullptr;
    }
    if (!slot) {
      slot = std::make_unique<Node>();
      slot->shape = shape;
      slot->where = c.where;
      return slot.get();
    }
    if (slot->shape == shape) return slot.get();
    diag_.error(c.where, "conflicting conditions: here the tree already tests '" + describeShape(slot->shape) +
                             "' (from " + slot->where.str() + "); one place holds one condition, so test this one "
                             "in that node's 'else' or under another entry");
    return nullptr;
  }

  // Adds chain[at...] of line `s` below `node` (which tests chain[at]).
  void addLine(Node& node, const Statement& s, size_t at, int level) {
    if (s.emptyNode) return;  // the node alone
    const Condition& c = s.chain[at];
    std::string error;
    const ConditionKey key = conditionKey(c, error);
    if (!error.empty()) {
      diag_.error(c.key.where, error);
      return;
    }
    const dbtools::EntryKey ek = entryKey(c.type, key);
    const uint8_t type = node.shape.type;
    const size_t index = node.index.findOrAdd(ek, node.entries.size(), [&](size_t i) {
      return entryKey(type, node.entries[i].key);
    });
    if (index == node.entries.size()) node.entries.push_back(Entry{key, {}, nullptr});
    Entry* entry = &node.entries[index];
    if (at + 1 < s.chain.size()) {
      Node* child = nodeIn(entry->child, s.chain[at + 1], level + 1);
      if (child) addLine(*child, s, at + 1, level + 1);
      return;
    }
    for (const IdRef& ref : s.ids) {
      entry->ids.push_back(ref.id);
      use(ref);
    }
    if (s.block) fillSlot(entry->child, *s.block, level + 1);
  }

  static bool windowed(uint8_t type) {
    return type == URLDB_NODE_PART_PREFIX || type == URLDB_NODE_PART_SUFFIX || type == URLDB_NODE_PART_SUBSTRING;
  }

  static dbtools::EntryKey entryKey(uint8_t type, const ConditionKey& k) {
    if (dbtools::isHashKeyedType(type)) return {k.hash, k.lowercased};
    return {k.keyByte, 0};
  }

  // The node test of c; for windows the length comes from the key (the
  // text's size once escaped as its part is; converting a host label's
  // window only lowercases it).
  static Shape shapeOf(const Condition& c) {
    Shape s{c.type, c.part, c.position, c.length, c.positionCount};
    if (windowed(c.type)) {
      const size_t n = c.key.kind != KeySpec::literal ? c.key.byteLength
                       : c.part == URLDB_PART_HOSTNAME ? c.key.text.size()
                                                       : escapeForPart(c.part, c.key.text).size();
      s.length = uint8_t(n > 255 ? 255 : n);  // a longer text is an error of its key
    }
    return s;
  }

  void use(const IdRef& ref) {
    yielded_.insert(ref.id);
    if (ref.tag) declareTag(ref.id, ref.id, ref.tag, ref.where);
    // Checked at the end: a tag may be given further down.
    else if (tags_.find(ref.id) == nullptr) pending_.emplace(ref.id, ref.where);
  }

  void declareTag(uint32_t first, uint32_t last, std::optional<uint8_t> tag, const SourceLocation& where) {
    const auto conflict = tags_.declare(first, last, tag, where);
    if (!conflict) return;
    auto name = [](std::optional<uint8_t> t) { return t ? "tag " + std::to_string(*t) : std::string("untagged"); };
    diag_.error(where, "rule " + std::to_string(conflict->id) + " is " + name(tag) + " here but " +
                           name(conflict->earlier.tag) + " at " + conflict->earlier.where.str() + ": a rule has one tag");
  }

  void declaration(const Statement& s) {
    switch (s.kind) {
      case Statement::format:
        if (s.number != 1 && s.number != 2) {
          diag_.error(s.where, "format " + std::to_string(s.number) + ": the loader reads formats 1 and 2");
        } else {
          headerValue(format_, s, "format");
        }
        break;
      case Statement::dataVersion:
        headerValue(dataVersion_, s, "data version");
        break;
      case Statement::key:
        if (s.number == URLDB_TAG_RANGES_KEY) {
          diag_.error(s.where, "this key is the tag-range marker, which the compiler writes itself when "
                               "more than 65535 rules carry tags");
        } else {
          keys_.push_back(s.number);
        }
        break;
      case Statement::rule:
        declareTag(s.first, s.first, s.tag, s.where);
        break;
      case Statement::ruleRange:
        declareTag(s.first, s.last, s.tag, s.where);
        break;
      case Statement::expect: {
        // A URL the SDK cannot decompose is never matched: say so now, with
        // the other errors of the file, rather than after the trees are built.
        if (std::string reason; !decomposesForMatching(s.text, reason))
          diag_.error(s.textWhere, unmatchableUrlMessage(s.text, reason));
        Expectation e{s.where, s.text, s.hits, {}, s.textWhere, {}};
        for (const IdRef& r : s.ids) {
          e.ids.push_back(r.id);
          e.idWhere.push_back(r.where);
        }
        expectations_.push_back(std::move(e));
        break;
      }
      default:
        break;
    }
  }

  void headerValue(std::optional<std::pair<uint64_t, SourceLocation>>& slot, const Statement& s, const char* what) {
    if (slot && slot->first != s.number) {
      diag_.error(s.where, std::string(what) + " " + std::to_string(s.number) + " here but " +
                               std::to_string(slot->first) + " at " + slot->second.str());
      return;
    }
    if (!slot) slot.emplace(s.number, s.where);
  }

  // ---- Output --------------------------------------------------------------

  static dbtools::NodeRecord record(Node& n) {
    dbtools::NodeRecord r{.type = n.shape.type, .part = n.shape.part, .position = n.shape.position,
                          .length = n.shape.length, .positionCount = n.shape.positionCount};
    r.entries.reserve(n.entries.size());
    for (Entry& e : n.entries) {
      dbtools::EntryRecord er;
      er.ids = std::move(e.ids);
      er.hash = e.key.hash;
      er.lowercased = e.key.lowercased;
      er.keyByte = e.key.keyByte;
      if (e.child) er.child = record(*e.child);
      r.entries.push_back(std::move(er));
    }
    n.index.clear();
    if (n.elseNode) r.elseNode = record(*n.elseNode);
    return r;
  }

  Diagnostics& diag_;
  std::vector<std::unique_ptr<SourceFile>>& files_;
  const FileReader& reader_;
  std::vector<std::string> stack_;
  std::set<std::string> read_;
  std::vector<std::unique_ptr<Node>> roots_;
  Node* lastRoot_ = nullptr;
  std::unordered_map<Shape, Node*, ShapeHash> topShapes_;
  TagTable tags_;
  std::unordered_map<uint32_t, SourceLocation> pending_;  // ids used before any tag
  std::unordered_set<uint32_t> yielded_;                  // every id a rule yields
  std::optional<std::pair<uint64_t, SourceLocation>> format_, dataVersion_;
  std::vector<uint64_t> keys_;
  std::vector<Expectation> expectations_;
};

namespace {

std::string describeShape(const Shape& s) {
  const std::string part = partText(s.part);
  switch (s.type) {
    case URLDB_NODE_EXISTS: return part + " is present or absent";
    case URLDB_NODE_IS_HASH: return part + " is some text";
    case URLDB_NODE_PART_COUNT_IS: return part + " has some number of components";
    default: break;
  }
  if (s.type > URLDB_NODE_PART_SUBSTRING) return part + " ?";
  // The rest is told apart by position, run length and window length, so
  // those are named in the rule language's words ("path segment 1 starts
  // with 4 bytes"): the key alone is left out.
  std::string text = conditionText(NodeTest{s.type, s.part, s.position, s.length, s.positionCount}, EntryKeyValue{});
  if (s.type == URLDB_NODE_PART_HAS_LENGTH) {
    text.resize(text.find(" has length ") + 5);
    return text + "some length";
  }
  text.resize(text.find(" hash 0x"));
  return s.type == URLDB_NODE_HAS_HASH_ON_POSITION ? text + " some text" : text;
}

}  // namespace

bool RuleCompiler::finish(TreeBuilder& builder, CompiledRules& out) {
  // The checks of the whole (tags above all) run even after errors, so a
  // run reports all it can.
  builder.finish(out);
  if (!diagnostics_.empty()) {
    out = CompiledRules{};
    return false;
  }
  return true;
}

bool RuleCompiler::compileFiles(const std::vector<std::string>& paths, CompiledRules& out) {
  TreeBuilder builder(diagnostics_, files_, reader_);
  for (const std::string& p : paths) builder.file(p, SourceLocation{});
  return finish(builder, out);
}

bool RuleCompiler::compileText(const std::string& name, std::string text, CompiledRules& out) {
  TreeBuilder builder(diagnostics_, files_, reader_);
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::weakly_canonical(name, ec);
  builder.text_(name, std::move(text), ec ? name : abs.string());
  return finish(builder, out);
}

std::optional<dbtools::Bytes> compileToSection(RuleCompiler& compiler, const std::vector<std::string>& paths) {
  CompiledRules rules;
  if (!compiler.compileFiles(paths, rules)) return std::nullopt;
  try {
    return buildRuleSection(std::move(rules.roots), rules.records, rules.header);
  } catch (const RuleSectionError& e) {
    compiler.diagnostics().error(SourceLocation{}, e.what());
    return std::nullopt;
  }
}

}  // namespace urldb::rules
