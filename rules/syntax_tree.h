// The parsed form of a rules file: statements as written, with their
// places, before includes are followed and trees built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rules/diagnostics.h"

namespace urldb::rules {

// The key a condition tests for, as written.
struct KeySpec {
  enum Kind : uint8_t {
    flag,   // is present / is absent
    count,  // has N segments, has length N
    literal,  // "text", compiled to its CRC-64
    hash,   // hash 0x..., a raw 64-bit key
  };
  Kind kind = flag;
  SourceLocation where;
  bool present = false;      // flag
  uint64_t value = 0;        // count: the key byte; hash: the key
  std::string text;          // text
  bool ignoreCase = false;   // text: compiled to the lowercase variant (lowercased 1)
  uint8_t lowercased = 0;    // hash: the lowercased byte as written
  uint32_t byteLength = 0;   // hash of a prefix, suffix or substring: "N bytes"
};

// One condition: a node's test (type, part, parameters) and the key of its
// entry. `length` of the window conditions comes from the key (the text's
// size, or "N bytes") when the tree is built.
struct Condition {
  SourceLocation where;
  uint8_t type = 0;  // URLDB_NODE_*
  uint8_t part = 0;  // URLDB_PART_*, or any byte with "part N"
  int8_t position = 0;
  uint8_t length = 0;         // HasHashOnPosition: the number of components
  uint8_t positionCount = 0;  // types 5 to 8: places tried
  KeySpec key;
};

struct IdRef {
  SourceLocation where;
  uint32_t id = 0;
  std::optional<uint8_t> tag;  // "ID tag T"
};

struct Block;

struct Statement {
  enum Kind : uint8_t {
    line,         // CONDITION [and CONDITION]... [=> IDS] [{ BLOCK }] | empty CONDITION
    elseBranch,   // else LINE | else { BLOCK }
    tree,         // tree { BLOCK }
    include,      // include "FILE"
    format,       // format N
    dataVersion,  // data version N
    key,          // key N
    rule,         // rule ID tag T | rule ID untagged
    ruleRange,    // rules FIRST to LAST tag T
    expect,       // expect "URL" hits|misses ID, ...
  };
  Kind kind = line;
  SourceLocation where;
  std::vector<Condition> chain;   // line
  bool hasArrow = false;          // line: "=>" written
  bool emptyNode = false;         // line "empty CONDITION": the node alone, no entry
  std::vector<IdRef> ids;         // line; expect
  std::unique_ptr<Block> block;   // line with "{", else, tree
  std::string text;               // include: the file; expect: the URL
  SourceLocation textWhere;       // expect: the URL's opening quote
  uint64_t number = 0;            // format, data version, key
  uint32_t first = 0, last = 0;   // rule (first), rules
  std::optional<uint8_t> tag;     // rule, rules; none: untagged
  bool hits = false;              // expect
  // else: the line before it was refused, so the node it would belong to
  // is unknown; the compiler drops it without a word of its own.
  bool afterFault = false;
};

struct Block {
  std::vector<Statement> statements;
};

// A URL a rules file says must or must not yield some ids.
struct Expectation {
  SourceLocation where;
  std::string url;
  bool hits = false;
  std::vector<uint32_t> ids;
  SourceLocation urlWhere;              // the URL's opening quote
  std::vector<SourceLocation> idWhere;  // where each of `ids` stands
};

}  // namespace urldb::rules
