/*
 * Judges a module image from its bytes alone and reports the shortcomings as lines of text. The
 * file is parsed first, and a parse failure is the sole result, since the later checks need the
 * parsed headers. After that the findings accumulate: DLL flag, import directories, exports, load
 * entry, resources. The embedded container comes last, because its bytes can be examined only once
 * the resource has been found.
 */
#include "tests/windows/image_checks.h"

#include <algorithm>
#include <span>

#include "dbtools/container.h"

namespace urldb::pe {

namespace {

// The bit in the file header's characteristics that marks a DLL.
constexpr uint16_t kImageFileDll = 0x2000;

// Drops leading zeros, so 20 gives 0x14; the test for shift 0 keeps one digit for zero, giving
// 0x0.
std::string hex(uint32_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "0x";
  bool started = false;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const uint32_t d = (value >> shift) & 0xF;
    if (d != 0 || started || shift == 0) {
      out.push_back(digits[d]);
      started = true;
    }
  }
  return out;
}

// Names are quoted and ids are not, so the name "10" and the id 10 stay distinct in a message.
// Characters beyond ASCII become '?'.
std::string keyText(const ResourceKey& key) {
  if (!key.isString) return std::to_string(key.id);
  std::string out = "\"";
  for (char16_t c : key.text) out.push_back(c < 0x80 ? char(c) : '?');
  return out + "\"";
}

// Both isString flags are tested because a key fills either its id or its text, and the other
// member says nothing about it.
bool isDatabaseResource(const Resource& r) {
  return !r.type.isString && r.type.id == kRcData && r.name.isString && r.name.text == u"RSRC" &&
         r.language == kLanguageEnUs;
}

}  // namespace

// The result points into image.resources, so it holds only while the image lives and that vector
// is unchanged. The first match wins.
const Resource* databaseResource(const Image& image) {
  for (const Resource& r : image.resources) {
    if (isDatabaseResource(r)) return &r;
  }
  return nullptr;
}

std::vector<std::string> moduleImageFaults(const std::vector<uint8_t>& file,
                                           const std::vector<uint8_t>& expectedContainer) {
  std::vector<std::string> faults;
  std::string error;
  const std::optional<Image> parsed = parseImage(file, &error);
  if (!parsed) return {"not a 64-bit PE image: " + error};
  const Image& image = *parsed;

  if ((image.characteristics & kImageFileDll) == 0) faults.push_back("not marked as a DLL");

  const struct {
    uint32_t index;
    const char* name;
  } importDirectories[] = {
      {kImportDirectory, "an import directory"},
      {kBoundImportDirectory, "a bound import directory"},
      {kImportAddressTable, "an import address table"},
      {kDelayImportDirectory, "a delay import directory"},
  };
  for (const auto& d : importDirectories) {
    const DataDirectory entry = image.directory(d.index);
    // Either half being nonzero counts as present, so an entry with a size but no address is
    // reported too.
    if (entry.rva != 0 || entry.size != 0) {
      faults.push_back(std::string("has ") + d.name + " (RVA " + hex(entry.rva) + ", size " +
                       hex(entry.size) + ")");
    }
  }

  bool entryExported = false;
  for (const Export& e : image.exports) {
    // Only the first export of this name is accepted; a second one is reported like any other
    // extra export.
    if (e.name == "module_init_entry" && !entryExported) {
      entryExported = true;
    } else {
      faults.push_back("exports " + (e.name.empty() ? "ordinal " + std::to_string(e.ordinal)
                                                    : "'" + e.name + "'") +
                       " besides module_init_entry");
    }
  }
  if (!entryExported) faults.push_back("does not export module_init_entry");

  // The load entry must only report success: mov eax, 1; ret.
  static const uint8_t kReturnTrue[] = {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3};
  // All six bytes must lie in the file-backed part of one section, which keeps the comparison
  // below inside the file.
  const auto entry = image.fileOffsetOf(image.entryPointRva, sizeof kReturnTrue);
  if (image.entryPointRva == 0 || !entry) {
    faults.push_back("has no load entry inside the file");
  } else if (!std::equal(std::begin(kReturnTrue), std::end(kReturnTrue), file.begin() + *entry)) {
    faults.push_back("its load entry does more than return TRUE");
  }

  const Resource* database = databaseResource(image);
  for (const Resource& r : image.resources) {
    // Compared by address, not by key, so a second resource with the same type, name and language
    // is still reported.
    if (&r != database) {
      faults.push_back("carries another resource: type " + keyText(r.type) + ", name " +
                       keyText(r.name) + ", language " + std::to_string(r.language));
    }
  }
  if (database == nullptr) {
    faults.push_back("has no resource RCDATA \"RSRC\" of language 1033");
    return faults;
  }
  // parseImage has already placed this range inside the file, so the span needs no check of its
  // own.
  const std::span<const uint8_t> bytes(file.data() + database->fileOffset, database->size);
  const dbtools::ContainerReadResult verdict = dbtools::readContainer(bytes);
  // Soundness is tested first, so a damaged container yields one fault with the reader's reason
  // rather than a bare mismatch. The comparison covers length as well as content.
  if (!verdict.ok()) {
    faults.push_back("its RSRC resource is not a sound container: " + verdict.error);
  } else if (!std::equal(bytes.begin(), bytes.end(), expectedContainer.begin(),
                         expectedContainer.end())) {
    faults.push_back("its RSRC resource is not the container the build embeds");
  }
  return faults;
}

}  // namespace urldb::pe
