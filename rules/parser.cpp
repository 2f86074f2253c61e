/*
 * Reads the rule language by recursive descent and builds a Block of Statements, drawing tokens
 * from the lexer through a short lookahead queue. statements() loops over the lines, statement()
 * picks the form by the first token, and the methods for blocks, else branches, declarations and
 * conditions call one another from there. A syntax error is thrown as a Fault; statements()
 * catches it, reports it and skips the line, so parsing goes on. Who consumes the line end
 * matters: after a closing "}" it is left to the caller, since "else" may follow.
 */
#include "rules/parser.h"

#include <deque>
#include <string_view>

#include "rules/condition_text.h"
#include "rules/lexer.h"
#include "urldb/abi.h"

namespace urldb::rules {

namespace {

// Thrown inside one statement; the parser reports it and skips the line.
struct Fault {
  SourceLocation where;
  std::string message;
};

class Parser {
 public:
  Parser(const SourceFile& file, Diagnostics& diagnostics, const StatementSink* sink)
      : lexer_(file, diagnostics), diag_(diagnostics), sink_(sink) {}

  Block file() {
    Block top = statements(0);
    return top;
  }

 private:
  // Tokens come from the lexer as they are needed: a file of a million
  // lines is never held as tokens.
  const Token& peek(size_t ahead = 0) {
    if (ahead < ahead_.size()) return ahead_[ahead];
    while (ahead >= ahead_.size()) {
      // Once queued, the end token stands for every position behind it, and the lexer is not asked
      // again.
      if (!ahead_.empty() && ahead_.back().kind == Token::end) return ahead_.back();
      // Adding to the back of a deque keeps references to its elements valid, so a reference from
      // an earlier peek holds until take() removes that token.
      ahead_.push_back(lexer_.next());
    }
    return ahead_[ahead];
  }
  // The end token is returned but stays queued, so the queue is never empty after a peek and
  // callers may go on taking at the end of the file.
  Token take() {
    peek();
    if (ahead_.front().kind == Token::end) return ahead_.front();
    Token t = std::move(ahead_.front());
    ahead_.pop_front();
    return t;
  }
  bool isWord(std::string_view w, size_t ahead = 0) {
    const Token& t = peek(ahead);
    return t.kind == Token::word && t.text == w;
  }
  bool atLineEnd() { return peek().kind == Token::newline || peek().kind == Token::end; }

  // The fault is placed at the token found, so callers pass the one they looked at and not the one
  // before it.
  [[noreturn]] void fail(const Token& t, const std::string& expected) const {
    throw Fault{t.where, "expected " + expected + ", found " + describe(t)};
  }
  void expectWord(std::string_view w, const std::string& after) {
    if (!isWord(w)) {
      std::string expected = "'";  // built piece by piece: GCC 12 misreads "'" + a temporary (-Wrestrict)
      expected += w;
      expected += "' ";
      expected += after;
      fail(peek(), expected);
    }
    take();
  }
  Token number(const std::string& what) {
    if (peek().kind != Token::number) fail(peek(), what);
    return take();
  }
  // A minus sign is refused even before 0. Callers pass a max that fits the type they cast the
  // result to, so those casts lose nothing.
  uint64_t unsignedNumber(const std::string& what, uint64_t max) {
    const Token t = number(what);
    if (t.negative || t.overflow || t.magnitude > max) {
      throw Fault{t.where, what + " from 0 to " + std::to_string(max) + " was expected, not " + t.text};
    }
    return t.magnitude;
  }
  int64_t signedNumber(const std::string& what, int64_t min, int64_t max) {
    const Token t = number(what);
    // A magnitude above INT64_MAX becomes INT64_MAX whatever its sign. That lies outside the
    // ranges callers pass, so it is refused below, and the negation cannot overflow.
    const int64_t v = t.overflow || t.magnitude > uint64_t(INT64_MAX) ? INT64_MAX
                      : t.negative ? -int64_t(t.magnitude) : int64_t(t.magnitude);
    if (v < min || v > max) {
      throw Fault{t.where, what + " from " + std::to_string(min) + " to " + std::to_string(max) +
                               " was expected, not " + t.text};
    }
    return v;
  }

  // Skips the rest of a faulty line; a "{" that ends it still opens a block,
  // which is parsed and dropped so the braces stay paired.
  void skipLine(int depth) {
    lexer_.quietToLineEnd();
    // Holds the answer for the last token only: a "{" in the middle of the line does not open a
    // block.
    bool opened = false;
    while (!atLineEnd()) opened = take().kind == Token::open;
    if (opened) {
      endOfLine();
      // The block goes through the normal parser, so syntax faults in it are still reported; only
      // its statements are thrown away. An "else" behind its "}" is left for the loop in
      // statements().
      statements(depth + 1);
      closeBrace(depth + 1);
    }
  }
  void endOfLine() {
    if (peek().kind == Token::newline) take();
  }
  void requireLineEnd(const std::string& after) {
    if (!atLineEnd()) fail(peek(), "the end of the line after " + after);
    endOfLine();
  }

  // Statements up to a "}" (depth > 0) or the end of the file.
  Block statements(int depth) {
    Block block;
    bool faulted = false;  // the last line was refused
    while (true) {
      while (peek().kind == Token::newline) take();
      // A copy, because the location is still needed after the token has been taken.
      const Token t = peek();
      if (t.kind == Token::end) {
        return block;
      }
      if (t.kind == Token::close) {
        // The "}" stays queued for whoever opened the block: blockAfterOpen() or closeBrace()
        // takes it.
        if (depth > 0) return block;
        diag_.error(t.where, "'}' closes no block");
        take();
        // An "else" after a stray "}" is dropped with its line.
        skipLine(depth);
        continue;
      }
      // One call of statement() can add several entries, as "} else {" puts the else branch beside
      // the line it follows. All entries from this index on belong to the current call.
      const size_t before = block.statements.size();
      // Read now, because statement() takes the word.
      const bool elseLine = isWord("else");
      try {
        statement(depth, block);
        // The lexer reports its faults without throwing, so a statement may have parsed from a
        // damaged token. It is dropped when the latest such fault lies on the line it began on.
        if (lexer_.faultOnLine(t.where.line)) {
          block.statements.erase(block.statements.begin() + ptrdiff_t(before), block.statements.end());
          faulted = true;
        } else if (elseLine && faulted) {
          // The mark tells that the line before this else was refused; otherwise it would seem to
          // follow the last statement kept. The flag stays set here, so further else lines are
          // marked too.
          for (size_t i = before; i < block.statements.size(); ++i) block.statements[i].afterFault = true;
        } else {
          faulted = false;
        }
      } catch (const Fault& f) {
        // What was added before the throw stays: with a stray word after "}", the line and its
        // block are kept and only the rest of the line is refused.
        diag_.error(f.where, f.message);
        skipLine(depth);
        faulted = true;
      }
      // A top-level statement (with an else that followed on its line) is
      // handed on whole, and not kept.
      if (depth == 0 && sink_ != nullptr) {
        // Moving the statements out and clearing the vector means that only one top-level
        // statement and its branches are held at a time.
        for (Statement& s : block.statements) (*sink_)(std::move(s));
        block.statements.clear();
      }
    }
  }

  // Takes the "}" of a block opened at `depth - 1`; the caller checks what
  // follows it on the line.
  bool closeBrace(int depth) {
    (void)depth;
    if (peek().kind == Token::close) {
      take();
      return true;
    }
    // statements() returns inside a block only before a "}" or at the end of the file, so this is
    // the end of the file.
    diag_.error(peek().where, "expected '}' to close a block, found " + describe(peek()));
    return false;
  }

  // Called once the "{" has been taken. The body starts on the next line, and whatever follows the
  // "}" on its line is left for the caller to check.
  std::unique_ptr<Block> blockAfterOpen(int depth, const SourceLocation& openedAt) {
    if (depth + 1 > kMaxBlockNesting) throw Fault{openedAt, "blocks nested deeper than " + std::to_string(kMaxBlockNesting)};
    requireLineEnd("'{'");
    auto block = std::make_unique<Block>(statements(depth + 1));
    if (peek().kind != Token::close) {
      // Reported and not thrown, so the body read up to the end of the file is kept.
      diag_.error(peek().where, "expected '}' to close the block opened at " + openedAt.str() + ", found " + describe(peek()));
      return block;
    }
    take();
    return block;
  }

  // A first token that is not handled here goes on to ruleLine(), which expects a condition and
  // words the fault if there is none.
  void statement(int depth, Block& block) {
    const Token first = peek();
    const bool top = depth == 0;
    if (first.kind == Token::open) {
      throw Fault{first.where, "a block opens at the end of its condition's line, not on a line of its own: "
                               "move this '{' up to the end of the line before"};
    }
    if (first.kind == Token::word) {
      const std::string& w = first.text;
      if (w == "else") return elseStatement(depth, block);
      if (top) {
        if (w == "tree") return treeStatement(depth, block);
        if (w == "include" || w == "format" || w == "data" || w == "key" || w == "rule" ||
            w == "rules" || w == "expect") {
          return declaration(block);
        }
      } else if (w == "tree" || w == "include" || w == "format" || w == "key" || w == "rules" ||
                 w == "expect" || (w == "rule" && peek(1).kind == Token::number) ||
                 (w == "data" && isWord("version", 1))) {
        // Inside a block, "rule" and "data" get this message only when the next token shows that a
        // declaration was meant; otherwise ruleLine() refuses them.
        throw Fault{first.where, "'" + w + "' belongs at the top of a file, not inside a block"};
      }
    }
    Statement s = ruleLine(depth);
    block.statements.push_back(std::move(s));
    afterClose(depth, block);
  }

  // After a line whose block closed: "} else ..." continues on that line.
  void afterClose(int depth, Block& block) {
    // A line without a block has had its end consumed by ruleLine(), so asking for one here would
    // refuse the next line.
    if (block.statements.empty() || !block.statements.back().block) return;
    if (isWord("else")) return elseStatement(depth, block);
    requireLineEnd("'}'");
  }

  // "else {" keeps the block as it is, while "else LINE" wraps LINE in a block of one statement,
  // so the branch is a Block either way. Whether anything stands before the else is not checked
  // here.
  void elseStatement(int depth, Block& block) {
    Statement s;
    s.kind = Statement::elseBranch;
    s.where = take().where;  // "else"
    if (peek().kind == Token::open) {
      const SourceLocation openedAt = take().where;
      s.block = blockAfterOpen(depth, openedAt);
      block.statements.push_back(std::move(s));
      afterClose(depth, block);
      return;
    }
    if (atLineEnd()) fail(peek(), "'{' or a condition after 'else'");
    s.block = std::make_unique<Block>();
    s.block->statements.push_back(ruleLine(depth + 1));
    // Still valid after s is moved below: the Block lives behind a unique_ptr, and only the
    // pointer moves.
    Statement& inner = s.block->statements.back();
    block.statements.push_back(std::move(s));
    // In "A {" ... "} else B {" ... "} else C {", C goes into the block that wraps B. Each link is
    // one level deeper, so a long chain counts towards kMaxBlockNesting.
    if (inner.block) {
      // "else LINE {" ... "}" may go on with "else" for the node of LINE.
      if (isWord("else")) return elseStatement(depth + 1, *block.statements.back().block);
      requireLineEnd("'}'");
    }
  }

  void treeStatement(int depth, Block& block) {
    Statement s;
    s.kind = Statement::tree;
    s.where = take().where;
    if (peek().kind != Token::open) fail(peek(), "'{' after 'tree'");
    const SourceLocation openedAt = take().where;
    s.block = blockAfterOpen(depth, openedAt);
    block.statements.push_back(std::move(s));
    // The else is added to the tree at the back of the block, so the tree must have been pushed
    // before this.
    if (isWord("else")) {
      // "} else" of a tree gives its root an else branch: it is parsed as
      // an else statement inside the tree's block.
      elseStatement(depth + 1, *block.statements.back().block);
      return;
    }
    requireLineEnd("'}'");
  }

  void declaration(Block& block) {
    Statement s;
    // statement() has already checked the word, so the last branch below needs no test of its own.
    const Token w = take();
    s.where = w.where;
    if (w.text == "include") {
      s.kind = Statement::include;
      if (peek().kind != Token::string) fail(peek(), "the quoted name of a rules file after 'include'");
      s.text = take().text;
      requireLineEnd("the file name");
    } else if (w.text == "format") {
      s.kind = Statement::format;
      s.number = unsignedNumber("a format version", 65535);
      requireLineEnd("the format version");
    } else if (w.text == "data") {
      s.kind = Statement::dataVersion;
      expectWord("version", "after 'data'");
      s.number = unsignedNumber("a data version", 65535);
      requireLineEnd("the data version");
    } else if (w.text == "key") {
      s.kind = Statement::key;
      s.number = unsignedNumber("a 64-bit key", UINT64_MAX);
      requireLineEnd("the key");
    } else if (w.text == "rule") {
      s.kind = Statement::rule;
      s.first = uint32_t(unsignedNumber("a rule id", UINT32_MAX));
      // "untagged" leaves s.tag at its initial value. One of the two words is required, so a
      // forgotten tag is a fault.
      if (isWord("untagged")) {
        take();
      } else {
        expectWord("tag", "or 'untagged' after the rule id");
        s.tag = uint8_t(unsignedNumber("a tag", 255));
      }
      requireLineEnd("the rule's tag");
    } else if (w.text == "rules") {
      s.kind = Statement::ruleRange;
      s.first = uint32_t(unsignedNumber("the first rule id", UINT32_MAX));
      expectWord("to", "after the first rule id");
      // Kept so that a reversed range is reported at its second number. Equal bounds pass: "rules
      // 7 to 7 tag 1" covers one id.
      const Token lastToken = peek();
      s.last = uint32_t(unsignedNumber("the last rule id", UINT32_MAX));
      if (s.last < s.first) throw Fault{lastToken.where, "the last rule id must not be below the first"};
      expectWord("tag", "after the rule ids");
      s.tag = uint8_t(unsignedNumber("a tag", 255));
      requireLineEnd("the tag");
    } else {  // expect
      s.kind = Statement::expect;
      if (peek().kind != Token::string) fail(peek(), "a quoted URL after 'expect'");
      const Token url = take();
      s.text = url.text;
      s.textWhere = url.where;
      if (isWord("hits")) {
        s.hits = true;
      } else if (!isWord("misses")) {
        fail(peek(), "'hits' or 'misses' after the URL");
      }
      take();
      // Without tags, idList() does not know "nothing", so both "hits" and "misses" need at least
      // one id.
      s.ids = idList("'hits' or 'misses'", false);
      requireLineEnd("the rule ids");
    }
    block.statements.push_back(std::move(s));
  }

  // With `tags`, each id may carry its own tag: "5 tag 2, 6" gives two refs, and the second keeps
  // its initial tag. An empty list comes back only for "nothing".
  std::vector<IdRef> idList(const std::string& after, bool tags) {
    std::vector<IdRef> ids;
    if (tags && isWord("nothing")) {
      take();
      return ids;
    }
    while (true) {
      IdRef ref;
      ref.where = peek().where;
      if (peek().kind != Token::number) fail(peek(), "a rule id after " + (ids.empty() ? after : std::string("','")));
      ref.id = uint32_t(unsignedNumber("a rule id", UINT32_MAX));
      if (tags && isWord("tag")) {
        take();
        ref.tag = uint8_t(unsignedNumber("a tag", 255));
      }
      ids.push_back(ref);
      if (peek().kind != Token::comma) return ids;
      // After a comma the loop insists on another id, so a trailing comma is a fault.
      take();
    }
  }

  // Consumes the line end, except when the line opened a block: then the next token is the one
  // after the "}", and the caller must deal with it.
  Statement ruleLine(int depth) {
    Statement s;
    s.kind = Statement::line;
    s.where = peek().where;
    // An empty node takes exactly one condition; "and", "=>" and "{" are refused by the check for
    // the line end.
    if (isWord("empty")) {
      take();
      s.emptyNode = true;
      s.chain.push_back(condition());
      requireLineEnd("the condition of an empty node");
      return s;
    }
    s.chain.push_back(condition());
    while (isWord("and")) {
      take();
      s.chain.push_back(condition());
    }
    if (peek().kind == Token::arrow) {
      take();
      // Keeps "=> nothing" apart from a line without an arrow, as both leave the list of ids
      // empty.
      s.hasArrow = true;
      s.ids = idList("'=>' (or 'nothing')", true);
    }
    if (peek().kind == Token::open) {
      const SourceLocation openedAt = take().where;
      s.block = blockAfterOpen(depth, openedAt);
      return s;
    }
    if (!atLineEnd()) {
      fail(peek(), s.hasArrow ? "',', '{' or the end of the line after the rule ids"
                              : "'and', '=>', '{' or the end of the line after the condition");
    }
    endOfLine();
    return s;
  }

  // ---- Conditions --------------------------------------------------------

  uint8_t partName() {
    const Token t = peek();
    if (t.kind == Token::word) {
      static const std::pair<const char*, uint8_t> kParts[] = {
          {"username", URLDB_PART_USERNAME}, {"host", URLDB_PART_HOSTNAME},
          {"path", URLDB_PART_PATH},         {"query", URLDB_PART_PARAMETERS},
          {"fragment", URLDB_PART_FRAGMENT}};
      for (const auto& [name, value] : kParts) {
        if (t.text == name) {
          take();
          return value;
        }
      }
      if (t.text == "part") {
        take();
        // Any number up to 255 is accepted, whether or not the part has a name above.
        return uint8_t(unsignedNumber("a part number", 255));
      }
    }
    fail(t, "a condition: a part of the URL (username, host, path, query, fragment or 'part N')");
  }

  // The component word of `part`, singular or plural; "component" fits any.
  void unitWord(uint8_t part) {
    const Token t = peek();
    const std::string unit = unitText(part, false);
    if (t.kind == Token::word &&
        (t.text == unit || t.text == unit + "s" || t.text == "component" || t.text == "components")) {
      take();
      return;
    }
    fail(t, "'" + unit + "' (or 'component')");
  }
  // Accepts the component word of any part. unitWord() then refuses one that does not fit the part
  // at hand, with a message that names the right one.
  bool isUnitWord(size_t ahead = 0) {
    const Token& t = peek(ahead);
    if (t.kind != Token::word) return false;
    for (const char* u : {"label", "segment", "parameter", "component"}) {
      const std::string s = u;
      if (t.text == s || t.text == s + "s") return true;
    }
    return false;
  }

  int8_t position() {
    return int8_t(signedNumber("a position (1 the first, -1 the last)", -128, 127));
  }

  // POS [to POS | over N places]: the position and the number of places.
  void positionRange(Condition& c) {
    c.position = position();
    c.positionCount = 1;
    if (isWord("to")) {
      take();
      const Token endToken = peek();
      // The range is wider than that of a position: a start at 127 with 254 more places ends at
      // 381, and one at -128 ends at -382.
      const int64_t end = signedNumber("the last position tried", -128 - 254, 127 + 254);
      // The distance in the direction of the search: "1 to 3" and "-1 to -3" both give 2, which
      // makes three places. "-1 to 2" gives -3 and is refused.
      const int64_t span = c.position >= 0 ? end - c.position : c.position - end;
      if (span < 0) {
        throw Fault{endToken.where, c.position >= 0
                                        ? "positions from " + std::to_string(c.position) + " are tried upwards: expected a position at or above it"
                                        : "positions from " + std::to_string(c.position) + " are tried downwards: expected a position at or below it"};
      }
      // span + 1 must fit in the eight bits of positionCount; 255 places is the most it can hold.
      if (span > 254) throw Fault{endToken.where, "at most 255 places can be tried"};
      c.positionCount = uint8_t(span + 1);
    } else if (isWord("over")) {
      take();
      c.positionCount = uint8_t(unsignedNumber("a number of places", 255));
      if (!isWord("places") && !isWord("place")) fail(peek(), "'places' after the number");
      take();
    }
  }

  // "text" [ignoring case] | hash N [ignoring case | lowercased N]; with
  // `window`, a hash needs "N bytes" before it.
  KeySpec key(bool window) {
    KeySpec k;
    k.where = peek().where;
    if (peek().kind == Token::string) {
      k.kind = KeySpec::literal;
      k.text = take().text;
      if (isWord("ignoring")) {
        take();
        expectWord("case", "after 'ignoring'");
        k.ignoreCase = true;
      }
      return k;
    }
    // A raw hash does not show how many bytes went into it, so a window must state its length. A
    // quoted text brings its own.
    if (window) {
      if (peek().kind != Token::number) fail(peek(), "a quoted text, or 'N bytes hash KEY' for a raw key");
      k.byteLength = uint32_t(unsignedNumber("a window length in bytes", 255));
      if (!isWord("bytes") && !isWord("byte")) fail(peek(), "'bytes' after the window length");
      take();
    }
    if (!isWord("hash")) fail(peek(), window ? "'hash' after the window length" : "a quoted text or 'hash KEY'");
    take();
    k.kind = KeySpec::hash;
    k.value = unsignedNumber("a 64-bit key", UINT64_MAX);
    if (isWord("ignoring")) {
      take();
      expectWord("case", "after 'ignoring'");
      // For a raw hash, "ignoring case" is the same as "lowercased 1"; for a quoted text it sets
      // ignoreCase instead.
      k.lowercased = 1;
    } else if (isWord("lowercased")) {
      take();
      k.lowercased = uint8_t(unsignedNumber("a lowercased byte", 255));
    }
    return k;
  }

  // The token after the part decides the form: "is" or "are", "has", a number for a run of
  // components, or a component word for a test at a position.
  Condition condition() {
    Condition c;
    c.where = peek().where;
    c.part = partName();
    const Token t = peek();
    if (isWord("is") || isWord("are")) {
      take();
      if (isWord("present") || isWord("absent")) {
        c.type = URLDB_NODE_EXISTS;
        // Set before the word is taken, so that the key is located at "present" or "absent".
        c.key.where = peek().where;
        c.key.kind = KeySpec::flag;
        c.key.present = take().text == "present";
        return c;
      }
      c.type = URLDB_NODE_IS_HASH;
      c.key = key(false);
      return c;
    }
    if (isWord("has")) {
      take();
      c.type = URLDB_NODE_PART_COUNT_IS;
      c.key.where = peek().where;
      c.key.kind = KeySpec::count;
      c.key.value = unsignedNumber("a number of " + unitText(c.part, true), 255);
      unitWord(c.part);
      return c;
    }
    if (t.kind == Token::number) {
      // N UNITS at RANGE is KEY
      c.type = URLDB_NODE_HAS_HASH_ON_POSITION;
      // "path 2 segments at 1 is ..." gives length 2, position 1 and one place to try.
      c.length = uint8_t(unsignedNumber("a number of " + unitText(c.part, true), 255));
      unitWord(c.part);
      expectWord("at", "and a position after the number of " + unitText(c.part, true));
      positionRange(c);
      if (!isWord("is") && !isWord("are")) fail(peek(), "'is' after the position");
      take();
      c.key = key(false);
      return c;
    }
    if (isUnitWord()) {
      unitWord(c.part);
      const Token posToken = peek();
      positionRange(c);
      if (isWord("has")) {
        take();
        // positionRange() also accepts a range, so a length test has to refuse one here, pointing
        // back at the position.
        if (c.positionCount != 1) throw Fault{posToken.where, "a length is tested at one position only"};
        expectWord("length", "after 'has'");
        c.type = URLDB_NODE_PART_HAS_LENGTH;
        // positionRange() has set this to 1, but a length test carries no count of places.
        // testOf() in the match tracer leaves it 0 for such a node as well.
        c.positionCount = 0;
        c.key.where = peek().where;
        c.key.kind = KeySpec::count;
        c.key.value = unsignedNumber("a length", 255);
        return c;
      }
      if (isWord("starts") || isWord("ends")) {
        c.type = take().text == "starts" ? URLDB_NODE_PART_PREFIX : URLDB_NODE_PART_SUFFIX;
        expectWord("with", c.type == URLDB_NODE_PART_PREFIX ? "after 'starts'" : "after 'ends'");
      } else if (isWord("contains")) {
        take();
        c.type = URLDB_NODE_PART_SUBSTRING;
      } else {
        fail(peek(), "'has length', 'starts with', 'ends with' or 'contains'");
      }
      c.key = key(true);
      return c;
    }
    fail(t, "'is', 'has', a " + unitText(c.part, false) + " and its position, or a number of " +
                unitText(c.part, true));
  }

  Lexer lexer_;
  // Tokens peeked at but not yet taken. The parser looks at most one token past the next, so there
  // are never more than two.
  std::deque<Token> ahead_;
  Diagnostics& diag_;
  // Null when the caller wants the whole tree returned as one Block.
  const StatementSink* sink_;
};

}  // namespace

Block parseRules(const SourceFile& file, Diagnostics& diagnostics) {
  return Parser(file, diagnostics, nullptr).file();
}

void parseRules(const SourceFile& file, Diagnostics& diagnostics, const StatementSink& sink) {
  // The returned Block is dropped because it is empty: each top-level statement has gone to the
  // sink, which is used only during this call.
  Parser(file, diagnostics, &sink).file();
}

}  // namespace urldb::rules
