/* abi_layout: a C program that sees urldb only through its C header, as a
 * host written in C does. It prints the layout of the records a caller
 * reads and checks it against the documented offsets; the header's own
 * static assertions have already held when it compiles. Build it with
 * pkg-config against an install:
 *
 *   cc -std=c11 $(pkg-config --cflags urldb) examples/abi_layout.c -o abi_layout
 *
 * Exit code 0 when every offset is as documented, 1 otherwise. */
#include <stddef.h>
#include <stdio.h>

#include <urldb/abi.h>

struct Expectation {
  const char* field;
  size_t actual;
  size_t expected;
};

#define FIELD(type, member, offset) {#type "." #member, offsetof(type, member), offset}
#define SIZE(type, size) {"sizeof(" #type ")", sizeof(type), size}

static const struct Expectation kLayout[] = {
    SIZE(ModuleInterface, 40),
    FIELD(ModuleInterface, moduleService, 16),
    FIELD(ViewDescriptor, kind, 4),
    FIELD(ViewDescriptor, dataPointer, 8),
    FIELD(ViewDescriptor, loaded, 24),
    SIZE(OrderedSetElement, 32),
    FIELD(RuleRecord, ruleId, 32),
    FIELD(RuleRecord, tag, 36),
    FIELD(RuleKeyElement, key, 32),
    FIELD(HashRuleEntry, hash, 32),
    FIELD(HashRuleEntry, lowercased, 40),
    FIELD(HashRuleEntry, child, 48),
    FIELD(HashRuleEntry, ids, 56),
    FIELD(ByteRuleEntry, key, 32),
    FIELD(ByteRuleEntry, child, 40),
    FIELD(ByteRuleEntry, ids, 48),
    FIELD(RuleIdElement, id, 0),
    FIELD(RuleIdElement, link, 8),
    FIELD(RuleNode, ops, 0),
    FIELD(RuleNode, type, 8),
    FIELD(RuleNode, part, 9),
    FIELD(RuleNode, entries, 16),
    FIELD(RuleNode, elseNode, 24),
    SIZE(UrlPartsRecord, 3092),
    FIELD(UrlPartsRecord, path, 1028),
    FIELD(RuleDatabase, roots, 24),
    FIELD(RuleDatabase, keySet, 40),
};

int main(void) {
  int faults = 0;
  for (size_t i = 0; i < sizeof kLayout / sizeof kLayout[0]; ++i) {
    const struct Expectation* e = &kLayout[i];
    const int ok = e->actual == e->expected;
    printf("%-28s %4zu\n", e->field, e->actual);
    if (!ok) {
      fprintf(stderr, "abi_layout: %s is %zu, documented as %zu\n", e->field, e->actual, e->expected);
      ++faults;
    }
  }
  printf("%s\n", faults ? "layout differs from the documentation" : "layout as documented");
  return faults ? 1 : 0;
}
