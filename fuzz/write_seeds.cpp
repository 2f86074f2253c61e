// Writes the seed corpora of the fuzz targets: one directory per target
// under the directory named on the command line, each holding small
// well-formed inputs (the fixture database's sections, the demonstration
// rules, a packed container, sample URLs) for the fuzzer to mutate.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dbtools/container.h"
#include "rules/demonstration_rules.h"
#include "dbtools/fixture_database.h"
#include "dbtools/section_encoders.h"
#include "tests/support/filter_corpus.h"

namespace {

namespace fs = std::filesystem;
using urldb::dbtools::Bytes;

// An existing seed of the same name is replaced, so the tool can be run again over its own output.
// The single check after the write also catches a failed open, because a stream that did not open
// stays failed. The exception ends the run through the handler in main.
void writeSeed(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write seed " + (dir / name).string());
}

Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The rule database seeds, and the same behind the two bytes that choose a
// refused allocation for the failing-host target.
void writeRuleSeed(const fs::path& dir, const std::string& name, const Bytes& section) {
  writeSeed(dir / "rule_database", name, section);
  writeSeed(dir / "rule_database_decoder", name, section);
  // The choice goes in front low byte first, so 7 becomes 07 00 and 0x8000 | 200 becomes C8 80.
  // File names carry it in decimal, the last one ending in -32968.
  for (const uint16_t choice : {uint16_t{1}, uint16_t{7}, uint16_t{40}, uint16_t{0x8000 | 200}}) {
    Bytes prefixed{uint8_t(choice & 0xFF), uint8_t(choice >> 8)};
    prefixed.insert(prefixed.end(), section.begin(), section.end());
    writeSeed(dir / "rule_database_no_memory", name + "-" + std::to_string(choice), prefixed);
  }
}

void writeRuleSeeds(const fs::path& dir, const Bytes& fixtureSection) {
  using namespace urldb::dbtools;
  writeRuleSeed(dir, "fixture", fixtureSection);
  const urldb::rules::DemonstrationRules& demo = urldb::rules::demonstrationRules();
  std::vector<RuleRecordFields> records;
  // The whole record list goes into every demo seed below, the single-tree ones included.
  for (const urldb::rules::RuleTag& rule : demo.tags) records.push_back({rule.ruleId, rule.tag});
  // Only the full demo seed carries keys; the single-tree seeds pass an empty list, so the corpus
  // has both shapes.
  const uint64_t keys[] = {0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};
  writeRuleSeed(dir, "demo", encodeRuleDatabase({.formatVersion = 2, .dataVersion = 418}, keys,
                                            records, demo.roots));
  // One tree per seed as well: small inputs mutate faster.
  for (size_t i = 0; i < demo.roots.size(); ++i) {
    const NodeRecord root[] = {demo.roots[i]};
    writeRuleSeed(dir, "demo-root-" + std::to_string(i),
              encodeRuleDatabase({.formatVersion = 1, .dataVersion = 1}, {}, records, root));
  }
}

// A program for the registry target, then the eight sections.
Bytes registrySeed(const std::vector<uint8_t>& program,
                   const std::array<std::vector<uint8_t>, 8>& sections) {
  // The program's length is a single byte, so a program may have at most 255 bytes; the longest
  // one built here has 60.
  Bytes out{uint8_t(program.size())};
  out.insert(out.end(), program.begin(), program.end());
  for (const auto& section : sections) {
    // Each section follows a two-byte length, low byte first: 0x1234 bytes are announced as 34 12.
    // A longer section would have its length cut and every later section read from the wrong
    // place, so it is refused.
    if (section.size() > 0xFFFF) throw std::length_error("section too long for a registry seed");
    out.push_back(uint8_t(section.size()));
    out.push_back(uint8_t(section.size() >> 8));
    out.insert(out.end(), section.begin(), section.end());
  }
  return out;
}

void writeRegistrySeeds(const fs::path& dir, const std::array<std::vector<uint8_t>, 8>& sections) {
  std::vector<uint8_t> parsed, raw;
  // Each kind adds three bytes with the kind in their low four bits: kind 3 gives 03 23 33 to the
  // parsed program and 13 23 43 to the raw one. Ten kinds make 30 bytes a program, and the
  // combined seed runs the parsed half before the raw half.
  for (uint8_t kind = 0; kind < 10; ++kind) {
    parsed.insert(parsed.end(), {kind, uint8_t(0x20 | kind), uint8_t(0x30 | kind)});
    raw.insert(raw.end(), {uint8_t(0x10 | kind), uint8_t(0x20 | kind), uint8_t(0x40 | kind)});
  }
  writeSeed(dir, "parsed", registrySeed(parsed, sections));
  writeSeed(dir, "raw", registrySeed(raw, sections));
  std::vector<uint8_t> both = parsed;
  both.insert(both.end(), raw.begin(), raw.end());
  writeSeed(dir, "both", registrySeed(both, sections));
}

}  // namespace

// Rules files: the demonstration rules, and small files of every statement.
void writeRuleLanguageSeeds(const fs::path& dir) {
  const std::string_view demo = urldb::rules::demonstrationRulesText();
  writeSeed(dir, "demonstration", Bytes(demo.begin(), demo.end()));
  // The last snippet, unlike the others, leaves out the text after "is" and never closes its
  // brace. The literal with the non-ASCII host is split after \xBC because a hex escape takes
  // every hex digit that follows, and the "c" of "cher" is one.
  const char* seeds[] = {
      "format 1\ndata version 7\nkey 0x10\nrules 1 to 9 tag 3\nrule 10 untagged\n"
      "host is \"a.test\" => 1, 10 {\n  path has 2 segments => 2\n  else query is present => nothing\n}\n",
      "tree {\n  path segment -1 to -3 ends with \".pdf\" ignoring case => 5 tag 1\n} else {\n"
      "  empty host label 1 has length 0\n  else fragment is absent => 6 tag 2\n}\n",
      "part 9 3 components at 2 over 0 places is hash 0xffffffffffffffff lowercased 7 => 1 tag 1\n"
      "username component 1 contains 3 bytes hash 12 ignoring case => 2 tag 1\n"
      "host 2 labels at -1 is \"B\xC3\xBC" "cher.Example\" and query parameter 1 starts with \"id=\" => 3 tag 9\n",
      "host is => 1\nhost is \"a\" {\n",
  };
  int n = 0;
  // The length comes from strlen, so the terminating zero stays out of the seed. Names follow the
  // position in the array, so a snippet inserted in the middle renames those after it.
  for (const char* s : seeds) writeSeed(dir, "snippet-" + std::to_string(n++), Bytes(s, s + std::strlen(s)));
}

// Exits with 2 for a wrong argument count, 1 when an exception stops the run and 0 when every seed
// was written. Seeds written before a failure stay on disk.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  using namespace urldb::dbtools;
  try {
    const fs::path root = argv[1];
    // The array counts from 0 and section ids from 1, so sections[6] is section 7.
    const auto sections = fixtureSectionPayloads();
    writeSeed(root / "signature_table", "fixture", sections[0]);
    writeSeed(root / "block_header", "fixture", sections[1]);
    BlockHeaderFields big{.formatVersion = 1, .dataVersion = 7};
    // The pairs join up: 106 + 2 is 108 and 108 + 2 is 110, and the second numbers add up to the 8
    // bytes of the tail. Change them together with the tail. Entry 2 is left at its default.
    big.blocks[0] = {106, 2};
    big.blocks[1] = {108, 2};
    big.blocks[3] = {110, 4};
    const uint8_t tail[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    writeSeed(root / "block_header", "big-endian", encodeBlockHeaderSection(big, ByteOrder::big, tail));
    writeSeed(root / "url_table", "fixture", sections[2]);
    // The eight bytes of the second value all differ, so a reader that takes them in the wrong
    // order gets a different number.
    const UrlRecord urls[] = {{5, 0x1122334455667788ull}};
    writeSeed(root / "url_table", "big-endian",
              encodeUrlTable({.formatVersion = 1, .dataVersion = 9}, ByteOrder::big, urls));
    writeSeed(root / "bloom_filter", "fixture-4", sections[3]);
    writeSeed(root / "bloom_filter", "fixture-5", sections[4]);
    writeSeed(root / "group_filter", "fixture", sections[5]);
    writeRuleSeeds(root, sections[6]);
    writeRuleLanguageSeeds(root / "rule_language");
    writeRegistrySeeds(root / "registry", sections);
    // The leading byte is the section id that the target takes from data[0]. Only ids 1 to 8 are
    // seeded; other values are left to mutation.
    for (uint8_t id = 1; id <= 8; ++id) {
      Bytes seed{id};
      seed.insert(seed.end(), sections[id - 1].begin(), sections[id - 1].end());
      writeSeed(root / "section_stats", "section-" + std::to_string(id), seed);
    }
    writeSeed(root / "container", "fixture", packContainer(sections));
    const char* urlSeeds[] = {
        "https://user:pw@www.Example.TEST:8080/a/./b/../c%2e/index.html?id=7&&q=x#top",
        "http://192.168.0.1.:80/",
        "http://0x7f.1/x",
        "http://[::ffff:1.2.3.4]/p",
        "file:///C:/dir/../file.txt",
        "mailto:someone@example.test",
        "sc://opaque-Host/%2E%2e/x?y",
        ("http://b\xC3\xBC" "cher.example/\xE2\x98\x83"),
        "ws://example.test:443/chat",
        "https://xn--bcher-kva.example/",
    };
    int n = 0;
    for (const char* url : urlSeeds) {
      writeSeed(root / "url_decomposer", "url-" + std::to_string(n++), textBytes(url));
    }
    // Numbering goes on from the ten URLs above, so the first one taken here is url-10.
    // Expectations without hits are skipped and use up no number.
    for (const urldb::rules::Expectation& e : urldb::rules::demonstrationRules().expectations) {
      if (e.hits) writeSeed(root / "url_decomposer", "url-" + std::to_string(n++), textBytes(e.url));
    }
    writeSeed(root / "filter_list", "generated", textBytes(urldb::testing::makeFilterCorpus(60, 1).listText()));
    // One line for each form of rule: comment, header, host block, exception, anchored address,
    // path prefix, element hiding, option, regular expression and wildcard.
    writeSeed(root / "filter_list", "every-kind",
              textBytes("! comment\n[Adblock Plus 2.0]\n||ads.example.test^\n@@||ok.ads.example.test/x/\n"
                        "|https://a.test/p|\n||b.test/s^\n##.ad\n||c.test^$third-party\n/re+/\n||d.test/*/x\n"));
    // The hosts form has its own variations: two names after one address, an IPv6 address, and a
    // bare name with no address.
    writeSeed(root / "filter_list", "hosts",
              textBytes("# hosts\n127.0.0.1 localhost\n0.0.0.0 ads.example.test track.example.test\n"
                        "::1 v6.example.test\nplain.example.test\n"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
