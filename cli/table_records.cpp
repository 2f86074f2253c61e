/*
 * Prints a table record as indented lines of name and value, with a layout chosen by the record's
 * kind. Pointers are shown as decimal offsets from the record's base, so the output does not
 * depend on where the section lies in memory.
 */
#include "cli/table_records.h"

#include <iomanip>
#include <string_view>

#include "client/block_header.h"
#include "client/url_table.h"

namespace urldb::cli {
namespace {

// The width applies to the name alone, because setw lasts for one output; std::left stays set on
// the stream afterwards. A name over 15 characters is not cut but pushes its value right.
void line(std::ostream& out, const std::string& indent, std::string_view name, auto value) {
  out << indent << std::left << std::setw(15) << name << " " << value << "\n";
}

// An offset into the section, or "none" for a null pointer.
std::string at(const uint8_t* pointer, const uint8_t* base) {
  // Tested before the subtraction, which has no meaning for a null pointer. A pointer 64 bytes
  // past base gives "+64".
  if (pointer == nullptr) return "none";
  std::string text = "+";
  text += std::to_string(pointer - base);
  return text;
}

}  // namespace

void printSignatureRecord(std::ostream& out, const SignatureTableRecord& r,
                          const std::string& indent) {
  line(out, indent, "headerVersion", r.headerVersion);
  line(out, indent, "formatVersion", r.formatVersion);
  line(out, indent, "dataVersion", r.dataVersion);
  line(out, indent, "stamp", r.stamp);
  line(out, indent, "entryCount", r.entryCount);
  line(out, indent, "entrySize", r.entrySize);
  line(out, indent, "payloadSize", r.payloadSize);
}

void printBlockHeaderRecord(std::ostream& out, const BlockHeaderRecord& r,
                            const std::string& indent) {
  // The versions, offsets and lengths come from the decoded fields, while size and the block
  // pointers are read from the record itself.
  const client::BlockHeaderFields f = client::blockHeaderFields(r);
  line(out, indent, "size", r.size);
  line(out, indent, "formatVersion", f.formatVersion);
  line(out, indent, "dataVersion", f.dataVersion);
  for (uint32_t i = 0; i < client::kBlockHeaderBlocks; ++i) {
    std::string value = "offset " + std::to_string(f.offsets[i]) + " length " +
                        std::to_string(f.lengths[i]);
    // Pointers are printed for blocks 0, 1 and 3; another block shows just its offset and length.
    if (i == 0 || i == 1 || i == 3) {
      const uint8_t* p = i == 0 ? r.block0 : i == 1 ? r.block1 : r.block3;
      value += " pointer " + at(p, r.base);
    }
    line(out, indent, "block " + std::to_string(i), value);
  }
}

void printUrlTableRecord(std::ostream& out, const UrlTableRecord& r, const std::string& indent) {
  // Any value other than the big-endian constant is printed as little-endian.
  line(out, indent, "byteOrder", r.byteOrder == URLDB_BYTE_ORDER_BIG ? "4321 (big-endian)"
                                                                    : "1234 (little-endian)");
  line(out, indent, "size", r.size);
  line(out, indent, "dataBegin", at(r.dataBegin, r.base));
  line(out, indent, "dataEnd", at(r.dataEnd, r.base));
  line(out, indent, "records", client::urlRecordCount(r));
}

// The cast is unchecked, so kind must be the one the record was acquired as. A null record or a
// kind without a case prints nothing.
void printTableRecord(std::ostream& out, int32_t kind, const void* record,
                      const std::string& indent) {
  if (record == nullptr) return;
  switch (kind) {
    case URLDB_KIND_SIGNATURES:
      printSignatureRecord(out, *static_cast<const SignatureTableRecord*>(record), indent);
      break;
    case URLDB_KIND_BLOCK_HEADER:
      printBlockHeaderRecord(out, *static_cast<const BlockHeaderRecord*>(record), indent);
      break;
    case URLDB_KIND_URL_TABLE:
      printUrlTableRecord(out, *static_cast<const UrlTableRecord*>(record), indent);
      break;
    default:
      break;
  }
}

}  // namespace urldb::cli
