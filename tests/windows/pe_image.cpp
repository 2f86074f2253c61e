/*
 * Turns the bytes of a PE32+ file for x86-64 into an Image holding its headers, sections, exports
 * and resources. Parsing runs in file order up to the section table, because each header gives the
 * position or size of the next. Exports and resources follow, since their addresses are RVAs that
 * Image::fileOffsetOf can translate only once the sections are known. Each range is checked before
 * it is read, and the first malformed structure ends the parse with a reason in `error`.
 */
#include "tests/windows/pe_image.h"

#include <fstream>
#include <iterator>
#include <set>

namespace urldb::pe {

namespace {

constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kPe32PlusMagic = 0x20B;
// Resource trees are three levels deep (type, name, language); anything
// deeper, or a loop between directories, is malformed.
constexpr int kResourceLevels = 3;

// Little-endian access to the file. u16 and u32 don't check bounds, so a caller must first
// establish the range, through has() or a range already resolved. The bytes are held by reference
// and must outlive the reader.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool has(uint64_t offset, uint64_t length) const {
    // Subtracting after the first test avoids a sum that could wrap. With 100 bytes, offset 90 and
    // length 10 pass, and length 11 fails.
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  uint16_t u16(uint64_t at) const { return uint16_t(bytes_[at] | bytes_[at + 1] << 8); }
  uint32_t u32(uint64_t at) const { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; }

 private:
  const std::vector<uint8_t>& bytes_;
};

// State of one pass over the resource tree. Offsets inside the tree count from `base` and are
// checked against `size`; parseImage has already shown that the whole area lies in the file.
// `visited` spans the entire tree, not just the current path.
struct ResourceWalk {
  const Image& image;
  const Reader& in;
  uint32_t base = 0;  // file offset of the resource directory
  uint32_t size = 0;
  std::set<uint32_t> visited;
  std::string* error;

  bool fail(const std::string& why) {
    *error = "resource directory: " + why;
    return false;
  }

  // A clear high bit means the word is a numeric id. A set one means the other 31 bits are the
  // offset of a string: a 16-bit length, then that many UTF-16 units.
  bool key(uint32_t word, ResourceKey* out) {
    if ((word & 0x80000000u) == 0) {
      out->isString = false;
      out->id = word;
      return true;
    }
    const uint32_t at = word & 0x7FFFFFFFu;
    // The subtraction can't wrap, because walk() asks for a 16-byte directory header before it
    // calls this.
    if (at > size - 2 || !in.has(base + at, 2)) return fail("name outside the directory");
    const uint16_t length = in.u16(base + at);
    // Computed in 64 bits so that a large offset can't wrap. A name of 4 units at 0x80 takes 2 + 8
    // bytes and ends at 0x8A.
    if (uint64_t(at) + 2 + uint64_t(length) * 2 > size) return fail("name outside the directory");
    out->isString = true;
    out->text.clear();
    for (uint16_t i = 0; i < length; ++i) out->text.push_back(char16_t(in.u16(base + at + 2 + 2u * i)));
    return true;
  }

  // Walks the directory at `at` (offset in the resource area) at `level`
  // (0 type, 1 name, 2 language), collecting every data entry.
  bool walk(uint32_t at, int level, Resource partial, std::vector<Resource>* out) {
    if (level >= kResourceLevels) return fail("more than three levels");
    // Offsets are never removed, so this refuses two parents sharing one directory as well as a
    // loop, and each directory is read at most once.
    if (!visited.insert(at).second) return fail("a directory is reached twice");
    if (uint64_t(at) + 16 > size) return fail("directory outside the area");
    // The header counts entries with names and entries with ids separately; they follow each other
    // in one array of 8-byte entries.
    const uint32_t count = uint32_t(in.u16(base + at + 12)) + in.u16(base + at + 14);
    if (uint64_t(at) + 16 + uint64_t(count) * 8 > size) return fail("entries outside the area");
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t entry = base + at + 16 + 8 * i;
      const uint32_t nameWord = in.u32(entry);
      const uint32_t target = in.u32(entry + 4);
      // Each entry starts from its own copy of the keys gathered above, so siblings don't affect
      // one another.
      Resource r = partial;
      if (level == 0 && !key(nameWord, &r.type)) return false;
      if (level == 1 && !key(nameWord, &r.name)) return false;
      if (level == 2) {
        if ((nameWord & 0x80000000u) != 0) return fail("a language given by name");
        r.language = nameWord;
      }
      // The high bit marks a subdirectory, otherwise the target is a data entry. A subdirectory
      // under a language reaches level 3 and is refused there.
      if ((target & 0x80000000u) != 0) {
        if (!walk(target & 0x7FFFFFFFu, level + 1, r, out)) return false;
        continue;
      }
      if (level != 2) return fail("data above the language level");
      if (uint64_t(target) + 16 > size) return fail("data entry outside the area");
      // Unlike the offsets so far, this is an RVA of the image, so it goes through the section
      // table instead of being added to `base`.
      r.rva = in.u32(base + target);
      r.size = in.u32(base + target + 4);
      const auto offset = image.fileOffsetOf(r.rva, r.size);
      if (!offset) return fail("resource data outside the file");
      r.fileOffset = *offset;
      out->push_back(r);
    }
    return true;
  }
};

}  // namespace

// Only bytes that are both mapped and stored count, hence the smaller size; a virtual size of 0
// stands for the raw size. With address 0x1000, virtual size 0x250, raw size 0x400 and raw offset
// 0x600, RVA 0x1010 for 0x20 bytes gives 0x610. RVA 0x1240 for 0x20 bytes would end at 0x1260,
// past 0x1250, and gives nothing.
std::optional<uint32_t> Image::fileOffsetOf(uint32_t rva, uint32_t length) const {
  for (const Section& s : sections) {
    const uint64_t span = std::min(s.virtualSize == 0 ? s.rawSize : s.virtualSize, s.rawSize);
    if (rva >= s.virtualAddress && uint64_t(rva) + length <= uint64_t(s.virtualAddress) + span) {
      return s.rawOffset + (rva - s.virtualAddress);
    }
  }
  return std::nullopt;
}

std::optional<Image> parseImage(const std::vector<uint8_t>& bytes, std::string* error) {
  Reader in(bytes);
  auto fail = [&](const std::string& why) -> std::optional<Image> {
    *error = why;
    return std::nullopt;
  };
  if (!in.has(0, 64) || bytes[0] != 'M' || bytes[1] != 'Z') return fail("no MZ header");
  const uint32_t pe = in.u32(0x3C);
  if (!in.has(pe, 24) || in.u32(pe) != 0x00004550u) return fail("no PE signature");
  Image image;
  image.machine = in.u16(pe + 4);
  if (image.machine != kMachineAmd64) return fail("not an x86-64 image");
  const uint16_t sectionCount = in.u16(pe + 6);
  const uint16_t optionalSize = in.u16(pe + 20);
  image.characteristics = in.u16(pe + 22);
  const uint32_t opt = pe + 24;
  // 112 bytes is the fixed part before the data directories, so the fixed fields read below are
  // covered by this one check.
  if (optionalSize < 112 || !in.has(opt, optionalSize)) return fail("optional header cut short");
  if (in.u16(opt) != kPe32PlusMagic) return fail("not a PE32+ image");
  image.entryPointRva = in.u32(opt + 16);
  image.dllCharacteristics = in.u16(opt + 70);
  const uint32_t dirCount = in.u32(opt + 108);
  if (dirCount > 16 || 112 + uint64_t(dirCount) * 8 > optionalSize) return fail("bad data directories");
  for (uint32_t i = 0; i < dirCount; ++i) {
    image.directories.push_back({in.u32(opt + 112 + 8 * i), in.u32(opt + 116 + 8 * i)});
  }
  // The section table starts after the optional header's declared size, which may exceed what the
  // directories use.
  const uint32_t table = opt + optionalSize;
  if (!in.has(table, uint64_t(sectionCount) * 40)) return fail("section table cut short");
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint32_t at = table + 40u * i;
    Section s;
    // A name that fills all 8 bytes has no terminating zero, so the loop stops at the width too.
    for (int c = 0; c < 8 && bytes[at + c] != 0; ++c) s.name.push_back(char(bytes[at + c]));
    s.virtualSize = in.u32(at + 8);
    s.virtualAddress = in.u32(at + 12);
    s.rawSize = in.u32(at + 16);
    s.rawOffset = in.u32(at + 20);
    // fileOffsetOf relies on this: a range inside a section's stored bytes is then inside the
    // file.
    if (!in.has(s.rawOffset, s.rawSize)) return fail("section " + s.name + " outside the file");
    image.sections.push_back(s);
  }

  const DataDirectory exports = image.directory(kExportDirectory);
  if (exports.size != 0) {
    const auto at = image.fileOffsetOf(exports.rva, 40);
    if (!at) return fail("export directory outside the file");
    const uint32_t base = in.u32(*at + 16);
    const uint32_t functions = in.u32(*at + 20);
    const uint32_t names = in.u32(*at + 24);
    const auto functionTable = image.fileOffsetOf(in.u32(*at + 28), functions * 4);
    const auto nameTable = image.fileOffsetOf(in.u32(*at + 32), names * 4);
    const auto ordinalTable = image.fileOffsetOf(in.u32(*at + 36), names * 2);
    // The products above are 32-bit, but no table is read before this limit holds; at 0x10000
    // functions the largest is 0x40000, so none has wrapped. Name and ordinal tables may be absent
    // when there are no names.
    if (functions > 0x10000 || names > functions || !functionTable ||
        (names != 0 && (!nameTable || !ordinalTable))) {
      return fail("export tables outside the file");
    }
    // Indexed by function, because the ordinal table maps each name to a function index. A
    // function without a name keeps an empty string here.
    std::vector<std::string> nameOf(functions);
    for (uint32_t i = 0; i < names; ++i) {
      const uint16_t index = in.u16(*ordinalTable + 2 * i);
      const auto text = image.fileOffsetOf(in.u32(*nameTable + 4 * i), 1);
      if (index >= functions || !text) return fail("export name outside the file");
      std::string name;
      // Only the first character was located through the sections, so the loop itself stops at the
      // end of the file, and at 256 characters.
      for (uint32_t c = *text; c < bytes.size() && bytes[c] != 0 && name.size() < 256; ++c) {
        name.push_back(char(bytes[c]));
      }
      nameOf[index] = name;
    }
    for (uint32_t i = 0; i < functions; ++i) {
      const uint32_t rva = in.u32(*functionTable + 4 * i);
      if (rva == 0) continue;  // an unused ordinal
      // The ordinal is the index plus the directory's base: with base 1, index 2 is ordinal 3.
      image.exports.push_back({nameOf[i], base + i, rva});
    }
  }

  const DataDirectory resources = image.directory(kResourceDirectory);
  if (resources.size != 0) {
    // Resolving the whole area as one range lets the walk check offsets against its size alone.
    const auto at = image.fileOffsetOf(resources.rva, resources.size);
    if (!at) return fail("resource directory outside the file");
    // The walk shares `error`, so its reason is already set when it returns false. It needs
    // image.sections complete, as it resolves each resource's data through them.
    ResourceWalk walk{image, in, *at, resources.size, {}, error};
    if (!walk.walk(0, 0, Resource{}, &image.resources)) return std::nullopt;
  }
  return image;
}

std::optional<std::vector<uint8_t>> readFile(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = path + ": cannot open";
    return std::nullopt;
  }
  // Stream buffer iterators keep whitespace bytes, which formatted reading would skip. The extra
  // parentheses stop the line from being parsed as a function declaration. An empty file gives an
  // empty vector, not a failure.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) {
    *error = path + ": read failed";
    return std::nullopt;
  }
  return bytes;
}

}  // namespace urldb::pe
