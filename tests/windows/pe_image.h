// A reader of the parts of a 64-bit PE image that the image checks look at:
// headers, data directories, sections, the export directory and the
// resource tree. It only reads; every offset is checked against the file,
// and a malformed image gives a one-line reason instead of a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace urldb::pe {

// Indices of the data directories the checks use.
enum Directory : uint32_t {
  kExportDirectory = 0,
  kImportDirectory = 1,
  kResourceDirectory = 2,
  kBoundImportDirectory = 11,
  kImportAddressTable = 12,
  kDelayImportDirectory = 13,
};

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct Section {
  std::string name;
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t rawOffset = 0;
  uint32_t rawSize = 0;
};

struct Export {
  std::string name;  // empty for an entry reached by ordinal only
  uint32_t ordinal = 0;
  uint32_t rva = 0;
};

// A resource type or name: a number, or a string (then `id` is unused).
struct ResourceKey {
  bool isString = false;
  uint32_t id = 0;
  std::u16string text;
};

struct Resource {
  ResourceKey type;
  ResourceKey name;
  uint32_t language = 0;
  uint32_t rva = 0;
  uint32_t size = 0;
  uint32_t fileOffset = 0;  // where the bytes lie in the file
};

struct Image {
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint16_t dllCharacteristics = 0;
  uint32_t entryPointRva = 0;
  std::vector<DataDirectory> directories;  // as many as the image declares
  std::vector<Section> sections;
  std::vector<Export> exports;
  std::vector<Resource> resources;

  DataDirectory directory(uint32_t index) const {
    return index < directories.size() ? directories[index] : DataDirectory{};
  }
  // File offset of an RVA that lies in a section's file data, if any.
  std::optional<uint32_t> fileOffsetOf(uint32_t rva, uint32_t length) const;
};

// Parses `bytes` as a PE32+ image. On failure returns nothing and sets
// `error` to what is wrong.
std::optional<Image> parseImage(const std::vector<uint8_t>& bytes, std::string* error);

// The whole file, or nothing with `error` set.
std::optional<std::vector<uint8_t>> readFile(const std::string& path, std::string* error);

}  // namespace urldb::pe
