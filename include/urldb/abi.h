/*
 * urldb: the binary interface between the URL database module, its host and
 * its callers.
 *
 * Plain C (it also compiles as C++). Every record here crosses the module's
 * boundary and is read in place by code built with another compiler, so each
 * layout is fixed and checked below with a static assertion per offset.
 * Pointers are 8 bytes: the module exists for x86-64 only (Windows x64 and
 * x86-64 Linux).
 *
 * Calling form of the three service functions (host and module alike):
 *   uint32_t fn(uint32_t code, ...)
 * Every argument is read as one pointer-sized slot. With bit 31 of the code
 * set (URLDB_CODE_VA_LIST), the second argument is instead the platform's
 * va_list, passed as vprintf takes one, and the arguments are read from it.
 */
#ifndef URLDB_ABI_H
#define URLDB_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define URLDB_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define URLDB_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define URLDB_CHECK_OFFSET(type, field, offset) \
  URLDB_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " must lie at " #offset)
#define URLDB_CHECK_SIZE(type, size) \
  URLDB_STATIC_ASSERT(sizeof(type) == (size), "sizeof(" #type ") must be " #size)

/* ------------------------------------------------------------------------ */
/* Service codes                                                             */
/* ------------------------------------------------------------------------ */

/* Bit 31 of a code: the second argument is a va_list holding the arguments. */
#define URLDB_CODE_VA_LIST 0x80000000u

/* Codes the module answers itself. */
enum {
  URLDB_CODE_READY = 60007,        /* ()                               */
  URLDB_CODE_ACQUIRE = 19700,      /* (kind, ViewDescriptor*)          */
  URLDB_CODE_RELEASE = 19701,      /* (ViewDescriptor*)                */
  URLDB_CODE_LOAD = 19702,         /* (kind)                           */
  URLDB_CODE_LOAD_FILE = 19703,    /* (kind, const uint16_t* utf16Path)*/
  URLDB_CODE_UNLOAD = 19704,       /* (kind)                           */
  URLDB_CODE_LOAD_RAW = 19705      /* (kind)                           */
};

/* Host codes (to HostServiceFn unless noted). A block given by 100 or 102
 * must be aligned at 8, for the pointers and 64-bit fields the module keeps
 * in it; the module takes no more alignment than that for granted. */
enum {
  URLDB_HOST_FILE_OPEN = 3,         /* (path, 0, 1, 3, 0, void** handle)            */
  URLDB_HOST_FILE_READ = 4,         /* (handle, buf, u64 count, ~0, u64* read)      */
  URLDB_HOST_FILE_CLOSE = 7,        /* (handle)                                     */
  URLDB_HOST_FILE_LENGTH = 18,      /* (handle, 0, u64* length, 0)                  */
  URLDB_HOST_ALLOC = 100,           /* (u64 size, void** block)                     */
  URLDB_HOST_FREE = 101,            /* (block)                                      */
  URLDB_HOST_REALLOC = 102,         /* (block or null, u64 size, void** block)      */
  URLDB_HOST_LIB_LOAD = 700,        /* (name, void** handle)                        */
  URLDB_HOST_LIB_FREE = 701,        /* (handle)                                     */
  URLDB_HOST_LIB_PROC = 702,        /* (handle, name, void** address)               */
  URLDB_HOST_PROC = 703,            /* (name, void** address)                       */
  URLDB_HOST_START_VALUE64 = 2002,  /* (u64* value)                                 */
  URLDB_HOST_START_VALUE32 = 2040,  /* (u32* value)                                 */
  URLDB_HOST_START_VALUE64B = 2045, /* (u64* value)                                 */
  URLDB_HOST_NOTIFY = 2064,         /* (0, void** cell)                             */
  URLDB_HOST_LOCK_CREATE = 2110,    /* (void** lock)                                */
  URLDB_HOST_LOCK_ACQUIRE = 2111,   /* (lock)                                       */
  URLDB_HOST_LOCK_RELEASE = 2112,   /* (lock)                                       */
  URLDB_HOST_LOCK_DESTROY = 2113,   /* (lock)                                       */
  URLDB_HOST_SECTION_GET = 3032,    /* HostSectionFn: (hostHandle, 1, u32 id,
                                       const uint8_t** data, uint32_t* size)        */
  URLDB_HOST_SECTION_PUT = 3033     /* HostSectionFn: (hostHandle, data)            */
};

/* Flag of module_init_entry's initFlags: ask for the 2064 notification. */
#define URLDB_INIT_FLAG_NOTIFY 0x4000u

/* Result codes. */
enum {
  URLDB_OK = 0,
  URLDB_NOT_LOADED = 5000,    /* kind not loaded, or a load produced no view */
  URLDB_UNKNOWN_CODE = 7000,  /* not a code of the module                    */
  URLDB_START_FAILED = 7001,
  URLDB_BAD_ARGUMENT = 7010,  /* null pointer, or kind out of range (loads)  */
  URLDB_NOT_STARTED = 7015    /* no registry, or a host function is missing  */
};

/* Database kinds. */
enum {
  URLDB_KIND_SIGNATURES = 0,
  URLDB_KIND_BLOOM_PAIR = 1,
  URLDB_KIND_GROUP_FILTER = 2,
  URLDB_KIND_BLOCK_HEADER = 3,
  URLDB_KIND_URL_TABLE = 4,
  URLDB_KIND_RULES = 5,
  URLDB_KIND_RAW_SECTION8 = 6,
  URLDB_KIND_RAW_SECTION4 = 7,
  URLDB_KIND_RAW_SECTION5 = 8,
  URLDB_KIND_COUNT = 9
};

#define URLDB_SECTION_COUNT 8
#define URLDB_PATH_UNITS 260

/* ------------------------------------------------------------------------ */
/* Entry point and interface record                                          */
/* ------------------------------------------------------------------------ */

typedef uint32_t (*HostServiceFn)(uint32_t code, ...);
typedef uint32_t (*HostSectionFn)(uint32_t code, ...);
typedef uint32_t (*ModuleServiceFn)(uint32_t code, ...);

/* Handed back by a start through interfaceSlot. A record found in the slot
 * at start (another module's) is read for moduleService only: codes 3000 to
 * 3999 the module does not answer travel on to it. */
typedef struct ModuleInterface {
  uintptr_t reserved;          /* 0 */
  HostServiceFn hostService;   /* the hostService of the last start */
  ModuleServiceFn moduleService;
  uintptr_t initArg3;
  uintptr_t initArg4;
} ModuleInterface;
URLDB_CHECK_OFFSET(ModuleInterface, reserved, 0);
URLDB_CHECK_OFFSET(ModuleInterface, hostService, 8);
URLDB_CHECK_OFFSET(ModuleInterface, moduleService, 16);
URLDB_CHECK_OFFSET(ModuleInterface, initArg3, 24);
URLDB_CHECK_OFFSET(ModuleInterface, initArg4, 32);
URLDB_CHECK_SIZE(ModuleInterface, 40);

/* The module's one export. operation 0 starts (0 or 7001), 1 stops (always
 * 0), anything else answers 7000. The host must not overlap a start or stop
 * with any other call into the module. */
typedef uint32_t (*ModuleInitEntryFn)(int32_t operation, ModuleInterface** interfaceSlot,
                                      uintptr_t initArg3, uintptr_t initArg4,
                                      HostServiceFn hostService, uint32_t initFlags,
                                      uintptr_t hostHandle);
#define URLDB_ENTRY_NAME "module_init_entry"

/* ------------------------------------------------------------------------ */
/* Descriptor (19700 acquire, 19701 release)                                 */
/* ------------------------------------------------------------------------ */

/* Fields beyond the caller's descriptorVersion are neither read nor written:
 * version 0 gets kind only, 1 adds the data fields, 2 loaded, 3 rawSize.
 *
 * Data behind dataPointer stays valid until the descriptor is released
 * (19701), unless the kind is unloaded (19704) first: release every
 * descriptor of a kind before unloading it.
 *
 * Updates. A load of a kind that is already loaded (19702, 19703, 19705)
 * makes the new view while the old one stays published, so an acquire
 * never finds the kind missing while a replacing load succeeds. The new
 * view reads the bytes the host serves at that moment: sections the old
 * view still holds are fetched again (3032), and a file load reads its path
 * again. The replaced view is unloaded and freed at once when no descriptor
 * of it is held; otherwise it is retired, its data intact, and unloaded and
 * freed by the release that gives back its last descriptor (each of its
 * section lends then goes back with 3033, with its own pointer, once no
 * other view shares it). Release finds the view a descriptor was acquired
 * from by its dataPointer, so a descriptor must be released as acquire left
 * it; a version-0 descriptor has no dataPointer and is counted against the
 * newest view of its kind that has holders. A replacing load that fails
 * leaves the kind not loaded, and the old view goes as above.
 *
 * A stop unloads and frees the views nobody holds. Views still held at a
 * stop can no longer be released: they and everything they hold stay
 * readable, and held, for the life of the module image. */
typedef struct ViewDescriptor {
  uint32_t descriptorVersion;
  int32_t kind;
  const void* dataPointer;
  uint32_t formatVersion;
  uint32_t dataVersion;
  uint32_t loaded;
  uint32_t rawSize;
} ViewDescriptor;
URLDB_CHECK_OFFSET(ViewDescriptor, descriptorVersion, 0);
URLDB_CHECK_OFFSET(ViewDescriptor, kind, 4);
URLDB_CHECK_OFFSET(ViewDescriptor, dataPointer, 8);
URLDB_CHECK_OFFSET(ViewDescriptor, formatVersion, 16);
URLDB_CHECK_OFFSET(ViewDescriptor, dataVersion, 20);
URLDB_CHECK_OFFSET(ViewDescriptor, loaded, 24);
URLDB_CHECK_OFFSET(ViewDescriptor, rawSize, 28);
URLDB_CHECK_SIZE(ViewDescriptor, 32);

/* ------------------------------------------------------------------------ */
/* Kind 0: signature table                                                   */
/* ------------------------------------------------------------------------ */

/* Header fields in host byte order; entryTable and payload point into the
 * section (or file) bytes. Each entry is two little-endian u32: key, offset
 * of an item within the payload. All body fields are zero in the empty form. */
typedef struct SignatureTableRecord {
  char magic[9]; /* "RULDBBSIG", not terminated */
  uint8_t reserved0;
  uint32_t reserved1;
  uint32_t reserved2;
  uint16_t headerVersion;
  uint16_t formatVersion;
  uint32_t dataVersion;
  uint64_t stamp;
  uint32_t entryCount;
  uint32_t entrySize;
  const uint8_t* entryTable;
  const uint8_t* payload;
  uint32_t payloadSize;
  const void* reserved3;
  uint32_t reserved4;
} SignatureTableRecord;
URLDB_CHECK_OFFSET(SignatureTableRecord, magic, 0);
URLDB_CHECK_OFFSET(SignatureTableRecord, reserved0, 9);
URLDB_CHECK_OFFSET(SignatureTableRecord, reserved1, 12);
URLDB_CHECK_OFFSET(SignatureTableRecord, reserved2, 16);
URLDB_CHECK_OFFSET(SignatureTableRecord, headerVersion, 20);
URLDB_CHECK_OFFSET(SignatureTableRecord, formatVersion, 22);
URLDB_CHECK_OFFSET(SignatureTableRecord, dataVersion, 24);
URLDB_CHECK_OFFSET(SignatureTableRecord, stamp, 32);
URLDB_CHECK_OFFSET(SignatureTableRecord, entryCount, 40);
URLDB_CHECK_OFFSET(SignatureTableRecord, entrySize, 44);
URLDB_CHECK_OFFSET(SignatureTableRecord, entryTable, 48);
URLDB_CHECK_OFFSET(SignatureTableRecord, payload, 56);
URLDB_CHECK_OFFSET(SignatureTableRecord, payloadSize, 64);
URLDB_CHECK_OFFSET(SignatureTableRecord, reserved3, 72);
URLDB_CHECK_OFFSET(SignatureTableRecord, reserved4, 80);
URLDB_CHECK_SIZE(SignatureTableRecord, 88);

/* ------------------------------------------------------------------------ */
/* Kind 1: Bloom filter pair                                                 */
/* ------------------------------------------------------------------------ */

/* Bit p is bit (7 - p % 8) of bits[p / 8]: most significant bit first. A
 * digest's positions are (h[0] + j * h[1]) mod bitCount in 64 bits, j < k,
 * where h = hash160(hexEncode(digest)). */
typedef struct BloomFilter {
  uint32_t bitCount;
  uint8_t hashCount;
  const uint8_t* bits;
} BloomFilter;
URLDB_CHECK_OFFSET(BloomFilter, bitCount, 0);
URLDB_CHECK_OFFSET(BloomFilter, hashCount, 4);
URLDB_CHECK_OFFSET(BloomFilter, bits, 8);
URLDB_CHECK_SIZE(BloomFilter, 16);

#define URLDB_BLOOM_FLAG_OWNS_BITS 0x01u

typedef struct BloomPairRecord {
  uint8_t format; /* 2 */
  uint16_t dataVersion;
  BloomFilter firstFilter;  /* from section 4 */
  BloomFilter secondFilter; /* from section 5 */
  uint8_t flags;
  const void* extra; /* null */
} BloomPairRecord;
URLDB_CHECK_OFFSET(BloomPairRecord, format, 0);
URLDB_CHECK_OFFSET(BloomPairRecord, dataVersion, 2);
URLDB_CHECK_OFFSET(BloomPairRecord, firstFilter, 8);
URLDB_CHECK_OFFSET(BloomPairRecord, secondFilter, 24);
URLDB_CHECK_OFFSET(BloomPairRecord, flags, 40);
URLDB_CHECK_OFFSET(BloomPairRecord, extra, 48);
URLDB_CHECK_SIZE(BloomPairRecord, 56);

/* ------------------------------------------------------------------------ */
/* Kind 2: grouped Bloom filter bank                                         */
/* ------------------------------------------------------------------------ */

/* Slice j is matrix[j * sliceSize .. +sliceSize). Group g owns bit 0x80 >> g
 * of every byte. Cell j of a digest is j * sliceSize + ((h[0] + j * h[1])
 * mod 2^32) mod sliceSize, all in 32 bits. */
typedef struct GroupFilterRecord {
  uint8_t format; /* 2 */
  uint16_t dataVersion;
  uint8_t groupCount;
  uint32_t groupHashCounts[8];
  uint8_t groupTags[8];
  uint32_t sliceCount;
  uint32_t sliceSize;
  const uint8_t* matrix;
  const void* reserved;
} GroupFilterRecord;
URLDB_CHECK_OFFSET(GroupFilterRecord, format, 0);
URLDB_CHECK_OFFSET(GroupFilterRecord, dataVersion, 2);
URLDB_CHECK_OFFSET(GroupFilterRecord, groupCount, 4);
URLDB_CHECK_OFFSET(GroupFilterRecord, groupHashCounts, 8);
URLDB_CHECK_OFFSET(GroupFilterRecord, groupTags, 40);
URLDB_CHECK_OFFSET(GroupFilterRecord, sliceCount, 48);
URLDB_CHECK_OFFSET(GroupFilterRecord, sliceSize, 52);
URLDB_CHECK_OFFSET(GroupFilterRecord, matrix, 56);
URLDB_CHECK_OFFSET(GroupFilterRecord, reserved, 64);
URLDB_CHECK_SIZE(GroupFilterRecord, 72);

/* ------------------------------------------------------------------------ */
/* Kind 3: block header                                                      */
/* ------------------------------------------------------------------------ */

/* The header is brought into host byte order where it lies, in the section
 * bytes the host lends: a header whose byteOrderMark (the u16 at 9) does not
 * read 1234 is byte-reversed field by field during the load, and afterwards
 * reads 1234. So a host must lend section 2 from writable memory whenever it
 * may carry the other byte order; the reference host lends section 2 from a
 * writable copy of its own (114 bytes). The converted header is shared by
 * every user of the section, raw loads of kind 3 included.
 *
 * The header: u16 mark at 9, formatVersion at 15, dataVersion at 17; block i
 * (0 to 4) as u64 offset at 19 + 16 * i and u64 length at 27 + 16 * i. An
 * offset of 0 is no block. A load refuses a header whose block 0, 1 or 3
 * (those with a non-zero offset) reaches past the end of the section, so for
 * those blocks base + offset + length never lies beyond base + size. Blocks 2
 * and 4 are converted and not checked: a caller reading them checks their
 * offset and length against size itself. */
typedef struct BlockHeaderRecord {
  const uint8_t* base;
  uint64_t size;
  const uint8_t* header; /* converted to host byte order; equals base */
  const uint8_t* block3; /* null when the block's offset is 0 */
  const uint8_t* block1;
  const uint8_t* block0;
} BlockHeaderRecord;
URLDB_CHECK_OFFSET(BlockHeaderRecord, base, 0);
URLDB_CHECK_OFFSET(BlockHeaderRecord, size, 8);
URLDB_CHECK_OFFSET(BlockHeaderRecord, header, 16);
URLDB_CHECK_OFFSET(BlockHeaderRecord, block3, 24);
URLDB_CHECK_OFFSET(BlockHeaderRecord, block1, 32);
URLDB_CHECK_OFFSET(BlockHeaderRecord, block0, 40);
URLDB_CHECK_SIZE(BlockHeaderRecord, 48);

/* ------------------------------------------------------------------------ */
/* Kind 4: URL table                                                         */
/* ------------------------------------------------------------------------ */

#define URLDB_BYTE_ORDER_LITTLE 1234u
#define URLDB_BYTE_ORDER_BIG 4321u
#define URLDB_URL_TABLE_FLAG_LOADED 0x01u

/* The data region [dataBegin, dataEnd) lies inside the section. Its numbers
 * are in byteOrder; the section's bytes are never converted. */
typedef struct UrlTableRecord {
  uint32_t byteOrder; /* 1234 little-endian section, 4321 big-endian */
  const uint8_t* base;
  uint64_t size;
  uint8_t flags;
  const uint8_t* header; /* in the section's own byte order */
  const uint8_t* dataBegin;
  const uint8_t* dataEnd;
} UrlTableRecord;
URLDB_CHECK_OFFSET(UrlTableRecord, byteOrder, 0);
URLDB_CHECK_OFFSET(UrlTableRecord, base, 8);
URLDB_CHECK_OFFSET(UrlTableRecord, size, 16);
URLDB_CHECK_OFFSET(UrlTableRecord, flags, 24);
URLDB_CHECK_OFFSET(UrlTableRecord, header, 32);
URLDB_CHECK_OFFSET(UrlTableRecord, dataBegin, 40);
URLDB_CHECK_OFFSET(UrlTableRecord, dataEnd, 48);
URLDB_CHECK_SIZE(UrlTableRecord, 56);

/* ------------------------------------------------------------------------ */
/* Ordered set (intrusive red-black tree)                                    */
/* ------------------------------------------------------------------------ */

#define URLDB_COLOUR_BLACK 0
#define URLDB_COLOUR_RED 1

/* Header of every set element; the element's own fields start at 32. */
typedef struct OrderedSetElement {
  struct OrderedSetElement* parent;
  struct OrderedSetElement* left; /* smaller keys */
  struct OrderedSetElement* right;
  uint8_t colour;
  uint8_t padding[7];
} OrderedSetElement;
URLDB_CHECK_OFFSET(OrderedSetElement, parent, 0);
URLDB_CHECK_OFFSET(OrderedSetElement, left, 8);
URLDB_CHECK_OFFSET(OrderedSetElement, right, 16);
URLDB_CHECK_OFFSET(OrderedSetElement, colour, 24);
URLDB_CHECK_SIZE(OrderedSetElement, 32);

typedef struct OrderedSet {
  OrderedSetElement* root;
  uint64_t count;
} OrderedSet;
URLDB_CHECK_OFFSET(OrderedSet, root, 0);
URLDB_CHECK_OFFSET(OrderedSet, count, 8);
URLDB_CHECK_SIZE(OrderedSet, 16);

/* ------------------------------------------------------------------------ */
/* Rule id list                                                              */
/* ------------------------------------------------------------------------ */

/* Links point at the link of an element, 8 bytes past its start: the id of
 * the element whose link is l is ((const RuleIdElement*)((const char*)l - 8))->id. */
typedef struct RuleIdLink {
  struct RuleIdLink* next;
  struct RuleIdLink* prev;
} RuleIdLink;
URLDB_CHECK_OFFSET(RuleIdLink, next, 0);
URLDB_CHECK_OFFSET(RuleIdLink, prev, 8);
URLDB_CHECK_SIZE(RuleIdLink, 16);

typedef struct RuleIdElement {
  uint32_t id;
  RuleIdLink link;
} RuleIdElement;
URLDB_CHECK_OFFSET(RuleIdElement, id, 0);
URLDB_CHECK_OFFSET(RuleIdElement, link, 8);
URLDB_CHECK_SIZE(RuleIdElement, 24);

/* Matching appends one element per id, each from host code 100; the owner
 * of the list frees every element with code 101. */
typedef struct RuleIdList {
  RuleIdLink* first;
  RuleIdLink* last;
  uint32_t count;
} RuleIdList;
URLDB_CHECK_OFFSET(RuleIdList, first, 0);
URLDB_CHECK_OFFSET(RuleIdList, last, 8);
URLDB_CHECK_OFFSET(RuleIdList, count, 16);
URLDB_CHECK_SIZE(RuleIdList, 24);

/* ------------------------------------------------------------------------ */
/* Decomposed URL                                                            */
/* ------------------------------------------------------------------------ */

typedef struct TextSpan {
  uint16_t start; /* index into the URL text */
  uint16_t size;  /* a part is present when size > 0 */
} TextSpan;
URLDB_CHECK_SIZE(TextSpan, 4);

typedef struct ComponentSpan {
  uint16_t start;
  uint8_t size;
  uint8_t unused;
} ComponentSpan;
URLDB_CHECK_SIZE(ComponentSpan, 4);

#define URLDB_MAX_COMPONENTS 255

typedef struct PartComponents {
  TextSpan whole;
  uint8_t componentCount;
  uint8_t unused0;
  ComponentSpan components[URLDB_MAX_COMPONENTS];
  uint8_t truncated; /* non-zero: the component list is incomplete */
  uint8_t unused1;
} PartComponents;
URLDB_CHECK_OFFSET(PartComponents, whole, 0);
URLDB_CHECK_OFFSET(PartComponents, componentCount, 4);
URLDB_CHECK_OFFSET(PartComponents, components, 6);
URLDB_CHECK_OFFSET(PartComponents, truncated, 1026);
URLDB_CHECK_SIZE(PartComponents, 1028);

typedef struct UrlPartsRecord {
  PartComponents hostname;
  PartComponents path;
  PartComponents parameters;
  TextSpan username;
  TextSpan fragment;
} UrlPartsRecord;
URLDB_CHECK_OFFSET(UrlPartsRecord, hostname, 0);
URLDB_CHECK_OFFSET(UrlPartsRecord, path, 1028);
URLDB_CHECK_OFFSET(UrlPartsRecord, parameters, 2056);
URLDB_CHECK_OFFSET(UrlPartsRecord, username, 3084);
URLDB_CHECK_OFFSET(UrlPartsRecord, fragment, 3088);
URLDB_CHECK_SIZE(UrlPartsRecord, 3092);

/* ------------------------------------------------------------------------ */
/* Writer buffer and dump text                                               */
/* ------------------------------------------------------------------------ */

/* Owned by the caller; all zero is a valid empty writer. The buffer grows
 * through host code 102 (capacity 1, then doubling, or by growthStep) and
 * its owner frees data with code 101. */
typedef struct ByteWriter {
  uint8_t* data;
  uint64_t used;
  uint64_t capacity;
  uint64_t growthStep; /* 0: double */
} ByteWriter;
URLDB_CHECK_OFFSET(ByteWriter, data, 0);
URLDB_CHECK_OFFSET(ByteWriter, used, 8);
URLDB_CHECK_OFFSET(ByteWriter, capacity, 16);
URLDB_CHECK_OFFSET(ByteWriter, growthStep, 24);
URLDB_CHECK_SIZE(ByteWriter, 32);

/* Text appended by dump and describeParams. All zero when empty; whenever
 * data is set the text is followed by a zero byte, so size < capacity.
 * capacity is always the size of the block at data (0 when data is null).
 * Grown through host code 102; its owner frees data with code 101.
 *
 * When the host gives no memory mid-text, the text ends with the last whole
 * line that fitted (describeParams alone: as it was before the call) and
 * URLDB_TEXT_INCOMPLETE is set in flags; every later append to that text
 * is refused, so a flagged text is a gap-free prefix of the full one. Clear
 * flags only when discarding the text. reserved is zero and not read.
 *
 * The dump names parts 0 to 5 "None", "Username", "Hostname", "Path",
 * "Parameters", "Fragment"; any other part value n is shown as "Part" n
 * (for example "Part6"), so the text stays unambiguous. */
#define URLDB_TEXT_INCOMPLETE 0x1u
typedef struct HostText {
  char* data;
  uint64_t size;
  uint64_t capacity;
  uint32_t flags;    /* URLDB_TEXT_INCOMPLETE */
  uint32_t reserved;
} HostText;
URLDB_CHECK_OFFSET(HostText, data, 0);
URLDB_CHECK_OFFSET(HostText, size, 8);
URLDB_CHECK_OFFSET(HostText, capacity, 16);
URLDB_CHECK_OFFSET(HostText, flags, 24);
URLDB_CHECK_OFFSET(HostText, reserved, 28);
URLDB_CHECK_SIZE(HostText, 32);

/* ------------------------------------------------------------------------ */
/* Rule database (kind 5)                                                    */
/* ------------------------------------------------------------------------ */

/* Node types (conditions) and URL parts. */
enum {
  URLDB_NODE_EXISTS = 1,
  URLDB_NODE_IS_HASH = 2,
  URLDB_NODE_PART_COUNT_IS = 3,
  URLDB_NODE_PART_HAS_LENGTH = 4,
  URLDB_NODE_HAS_HASH_ON_POSITION = 5,
  URLDB_NODE_PART_PREFIX = 6,
  URLDB_NODE_PART_SUFFIX = 7,
  URLDB_NODE_PART_SUBSTRING = 8
};
enum {
  URLDB_PART_USERNAME = 1,
  URLDB_PART_HOSTNAME = 2,
  URLDB_PART_PATH = 3,
  URLDB_PART_PARAMETERS = 4,
  URLDB_PART_FRAGMENT = 5
};

struct RuleNode;

/* The node's operations, in slot order. Each takes the node first. */
typedef struct RuleNodeOps {
  void (*destroy)(struct RuleNode* node, uint32_t flags);
  int32_t (*status)(const struct RuleNode* node);
  void (*match)(const struct RuleNode* node, const char* text, const UrlPartsRecord* parts,
                RuleIdList* result);
  int32_t (*write)(const struct RuleNode* node, ByteWriter* writer);
  void (*dump)(const struct RuleNode* node, HostText* out);
  void (*describeParams)(const struct RuleNode* node, HostText* out);
  int32_t (*readParams)(struct RuleNode* node, const uint8_t* bytes, uint64_t size,
                        uint64_t* cursor);
  int32_t (*addEntry)(struct RuleNode* node, const uint8_t* bytes, uint64_t size,
                      uint64_t* cursor, struct RuleNode* child, const RuleIdList* ids);
  void (*skipKey)(const struct RuleNode* node, uint64_t* cursor);
  void (*setElse)(struct RuleNode* node, struct RuleNode* subtree);
  void (*clear)(struct RuleNode* node);
} RuleNodeOps;
URLDB_CHECK_OFFSET(RuleNodeOps, destroy, 0);
URLDB_CHECK_OFFSET(RuleNodeOps, status, 8);
URLDB_CHECK_OFFSET(RuleNodeOps, match, 16);
URLDB_CHECK_OFFSET(RuleNodeOps, write, 24);
URLDB_CHECK_OFFSET(RuleNodeOps, dump, 32);
URLDB_CHECK_OFFSET(RuleNodeOps, describeParams, 40);
URLDB_CHECK_OFFSET(RuleNodeOps, readParams, 48);
URLDB_CHECK_OFFSET(RuleNodeOps, addEntry, 56);
URLDB_CHECK_OFFSET(RuleNodeOps, skipKey, 64);
URLDB_CHECK_OFFSET(RuleNodeOps, setElse, 72);
URLDB_CHECK_OFFSET(RuleNodeOps, clear, 80);
URLDB_CHECK_SIZE(RuleNodeOps, 88);

/* Common head of every node. Types 4 to 8 add their parameters from 32:
 * PartHasLength: position (i8) at 32; the other four: length (u8) at 32,
 * position (i8) at 33, positionCount (u8) at 34. */
typedef struct RuleNode {
  const RuleNodeOps* ops;
  uint8_t type;
  uint8_t part;
  OrderedSet* entries; /* of HashRuleEntry or ByteRuleEntry, by family */
  struct RuleNode* elseNode;
} RuleNode;
URLDB_CHECK_OFFSET(RuleNode, ops, 0);
URLDB_CHECK_OFFSET(RuleNode, type, 8);
URLDB_CHECK_OFFSET(RuleNode, part, 9);
URLDB_CHECK_OFFSET(RuleNode, entries, 16);
URLDB_CHECK_OFFSET(RuleNode, elseNode, 24);
URLDB_CHECK_SIZE(RuleNode, 32);

typedef struct PartHasLengthNode {
  RuleNode base;
  int8_t position;
} PartHasLengthNode;
URLDB_CHECK_OFFSET(PartHasLengthNode, position, 32);

/* HasHashOnPosition, PartPrefix, PartSuffix, PartSubstring. */
typedef struct PositionedHashNode {
  RuleNode base;
  uint8_t length;
  int8_t position;
  uint8_t positionCount;
} PositionedHashNode;
URLDB_CHECK_OFFSET(PositionedHashNode, length, 32);
URLDB_CHECK_OFFSET(PositionedHashNode, position, 33);
URLDB_CHECK_OFFSET(PositionedHashNode, positionCount, 34);

/* Entry of IsHash, HasHashOnPosition, PartPrefix, PartSuffix, PartSubstring
 * nodes, ordered by hash then lowercased. */
typedef struct HashRuleEntry {
  OrderedSetElement header;
  uint64_t hash;
  uint8_t lowercased;
  RuleNode* child; /* null for a leaf entry */
  RuleIdList* ids;
} HashRuleEntry;
URLDB_CHECK_OFFSET(HashRuleEntry, hash, 32);
URLDB_CHECK_OFFSET(HashRuleEntry, lowercased, 40);
URLDB_CHECK_OFFSET(HashRuleEntry, child, 48);
URLDB_CHECK_OFFSET(HashRuleEntry, ids, 56);
URLDB_CHECK_SIZE(HashRuleEntry, 64);

/* Entry of Exists (flag 0 or 1), PartCountIs and PartHasLength (count). */
typedef struct ByteRuleEntry {
  OrderedSetElement header;
  uint8_t key;
  RuleNode* child;
  RuleIdList* ids;
} ByteRuleEntry;
URLDB_CHECK_OFFSET(ByteRuleEntry, key, 32);
URLDB_CHECK_OFFSET(ByteRuleEntry, child, 40);
URLDB_CHECK_OFFSET(ByteRuleEntry, ids, 48);
URLDB_CHECK_SIZE(ByteRuleEntry, 56);

/* Elements of RuleDatabase.keySet and .recordSet. */
typedef struct RuleKeyElement {
  OrderedSetElement header;
  uint64_t key;
} RuleKeyElement;
URLDB_CHECK_OFFSET(RuleKeyElement, key, 32);
URLDB_CHECK_SIZE(RuleKeyElement, 40);

typedef struct RuleRecord {
  OrderedSetElement header;
  uint32_t ruleId;
  uint8_t tag;
} RuleRecord;
URLDB_CHECK_OFFSET(RuleRecord, ruleId, 32);
URLDB_CHECK_OFFSET(RuleRecord, tag, 36);
URLDB_CHECK_SIZE(RuleRecord, 40);

typedef struct RuleDatabase {
  uint16_t formatVersion;
  uint16_t dataVersion;
  uint16_t keyCount;
  uint16_t recordCount;
  OrderedSet recordSet; /* of RuleRecord, by ruleId */
  RuleNode** roots;     /* rootCount root nodes, in file order */
  uint8_t rootCount;
  OrderedSet keySet; /* of RuleKeyElement, by key */
} RuleDatabase;
URLDB_CHECK_OFFSET(RuleDatabase, formatVersion, 0);
URLDB_CHECK_OFFSET(RuleDatabase, dataVersion, 2);
URLDB_CHECK_OFFSET(RuleDatabase, keyCount, 4);
URLDB_CHECK_OFFSET(RuleDatabase, recordCount, 6);
URLDB_CHECK_OFFSET(RuleDatabase, recordSet, 8);
URLDB_CHECK_OFFSET(RuleDatabase, roots, 24);
URLDB_CHECK_OFFSET(RuleDatabase, rootCount, 32);
URLDB_CHECK_OFFSET(RuleDatabase, keySet, 40);
URLDB_CHECK_SIZE(RuleDatabase, 56);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* URLDB_ABI_H */
