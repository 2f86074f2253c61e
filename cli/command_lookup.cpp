// urldb lookup sig KEY | lookup url KEY: the entries of a signature key, or
// the number of a URL key, from the database (or, for `sig`, from a
// signature file given with --file).
#include <charconv>
#include <iostream>
#include <limits>
#include <optional>

#include "cli/commands.h"
#include "cli/database_options.h"
#include "cli/printable.h"
#include "cli/signature_file.h"
#include "client/signature_table.h"
#include "client/url_table.h"
#include "hosting/module_host.h"

namespace urldb::cli {
namespace {

// A decimal number, or a hexadecimal one after 0x, with nothing else.
template <typename T>
std::optional<T> parseNumber(const std::string& text) {
  // The prefix counts only when something follows it: "0x1F" gives 31, while a bare "0x" stays
  // decimal, stops at the x and is refused.
  std::string_view digits = text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  T value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // All the text must be used up, so "12a" is refused. A value too large for T is an error and is
  // not wrapped: 4294967296 fails for 32 bits. The unsigned types used here accept no sign either.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return {};
  return value;
}

// Writes the value as 0x and lowercase digits, without leading zeros: 255 gives 0xff. Sixteen
// digits after the prefix fill 18 of the 19 characters, and as to_chars adds no terminator the
// string is built from the end it returns.
std::string hex(uint64_t value) {
  char buffer[19] = "0x";
  const auto end = std::to_chars(buffer + 2, buffer + sizeof buffer, value, 16).ptr;
  return std::string(buffer, end);
}

// A loaded kind's descriptor, held for this object's life; then the kind
// is unloaded, so that the module's stop finds nothing loaded (a view still
// loaded at the stop keeps its memory for the life of the process).
class HeldKind {
 public:
  // Expects the kind to be loaded already by the caller; from here on this object owns that load
  // as well as the descriptor.
  HeldKind(hosting::ModuleHost& host, int32_t kind) : host_(host), kind_(kind) {
    descriptor_.descriptorVersion = 1;
    acquired_ = host_.acquire(kind, &descriptor_) == 0;
  }
  // Releases the view before unloading its kind. The unload runs even if the acquire failed,
  // because the caller's load still has to be undone.
  ~HeldKind() {
    if (acquired_) host_.release(&descriptor_);
    host_.unload(kind_);
  }
  // A copy would release the same descriptor and unload the same kind a second time.
  HeldKind(const HeldKind&) = delete;
  HeldKind& operator=(const HeldKind&) = delete;
  // The pointer belongs to the held view, so whatever is read through it must be read before this
  // object goes.
  const void* data() const { return acquired_ ? descriptor_.dataPointer : nullptr; }

 private:
  // Held by reference and used in the destructor, so the host has to outlive this object.
  hosting::ModuleHost& host_;
  int32_t kind_;
  ViewDescriptor descriptor_{};
  bool acquired_ = false;
};

// Loads kind 0 from the file if one is named, otherwise from the database, and prints each entry
// of the key. Returns the exit code: 0 when found, 1 when absent or not loaded.
int lookupSignature(hosting::ModuleHost& host, uint32_t key, const std::string& file) {
  const uint32_t loaded = file.empty() ? host.load(URLDB_KIND_SIGNATURES)
                                       : host.loadFile(URLDB_KIND_SIGNATURES, file);
  if (loaded != 0) {
    return failure("lookup sig: " +
                   (file.empty() ? std::string("the module's signature table")
                                 : inQuotes(file)) +
                   " did not load as a signature table (result " + std::to_string(loaded) + ")");
  }
  // Made only after a successful load, so the failure path above has nothing to unload. It stays
  // until the function returns, which covers the loop that reads the entries.
  const HeldKind held(host, URLDB_KIND_SIGNATURES);
  const auto& record = *static_cast<const SignatureTableRecord*>(held.data());
  const auto entries = client::signatureEntriesOf(record, key);
  if (entries.empty()) {
    std::cout << "key " << key << ": not found\n";
    return 1;
  }
  std::cout << "key " << key << ": " << entries.size()
            << (entries.size() == 1 ? " entry\n" : " entries\n");
  for (const auto& e : entries) {
    std::cout << "  offset " << e.offset;
    // An offset that yields no item number is still listed, with a note in its place, so the count
    // printed above matches the lines below.
    if (const auto number = client::signatureItemNumber(record, e.offset)) {
      std::cout << "  item " << *number;
    } else {
      std::cout << "  (outside the payload)";
    }
    std::cout << "\n";
  }
  return 0;
}

// The same course as lookupSignature for the URL table, except that a key has at most one number
// to print.
int lookupUrl(hosting::ModuleHost& host, uint64_t key) {
  const uint32_t loaded = host.load(URLDB_KIND_URL_TABLE);
  if (loaded != 0) {
    return failure("lookup url: the module's URL table did not load (result " +
                   std::to_string(loaded) + ")");
  }
  const HeldKind held(host, URLDB_KIND_URL_TABLE);
  const auto& record = *static_cast<const UrlTableRecord*>(held.data());
  const auto number = client::urlNumberOf(record, key);
  if (!number) {
    std::cout << "key " << hex(key) << ": not found\n";
    return 1;
  }
  std::cout << "key " << hex(key) << ": number " << *number << "\n";
  return 0;
}

// Settles the words, the options and the key before it touches the file or the module, so a
// mistyped command starts nothing.
int runLookup(const Arguments& args) {
  const std::vector<std::string>& positional = args.positional();
  const std::string file = args.valueOr("--file", "");
  if (positional.size() != 2 || (positional[0] != "sig" && positional[0] != "url")) {
    return args.usageError("expected 'sig KEY' or 'url KEY'");
  }
  const bool sig = positional[0] == "sig";
  if (!sig && args.has("--file")) return args.usageError("--file applies to 'sig' only");
  if (sig && signaturePathTooLong(file)) return args.usageError("the path is longer than the module accepts (259 units)");

  std::optional<uint64_t> key;
  // A signature key is parsed as 32 bits and then widened, so 4294967296 is refused here and not
  // cut to 0; the cast back to uint32_t further down therefore loses nothing.
  if (sig) {
    if (const auto k = parseNumber<uint32_t>(positional[1])) key = *k;
  } else {
    key = parseNumber<uint64_t>(positional[1]);
  }
  if (!key) {
    // The limit is shown in the form that suits the table: 4294967295 for sig, 0xffffffffffffffff
    // for url.
    return args.usageError("KEY " + inQuotes(positional[1]) + " is not a number from 0 to " +
                           (sig ? std::to_string(std::numeric_limits<uint32_t>::max())
                                : hex(std::numeric_limits<uint64_t>::max())));
  }

  if (!file.empty()) {
    if (const std::string problem = signatureFileProblem(file); !problem.empty()) return failure("lookup sig: " + problem);
  }
  const auto owned = openModuleHost(args);
  hosting::ModuleHost& host = *owned;
  if (const uint32_t started = host.start(); started != 0) {
    return failure("lookup: the module did not start (result " + std::to_string(started) + ")");
  }
  const int status = sig ? lookupSignature(host, uint32_t(*key), file) : lookupUrl(host, *key);
  // By now the lookup has returned and its HeldKind has released and unloaded the kind, so the
  // order release, unload, stop holds for found and absent keys alike.
  host.stop();
  return status;
}

}  // namespace

// The number of words is left open in the table entry because runLookup checks it itself, together
// with the word sig or url, and answers both mistakes with one message.
const Command& lookupCommand() {
  static const Command command{
      "lookup",
      "find a signature key or a URL key",
      withDatabaseOptions({
          {"--file", Option::value, "FILE", "with sig: look in this signature file instead of the database"},
      }),
      "(sig KEY | url KEY)",
      kAnyNumber,
      runLookup,
      "sig KEY: the entries of a 32-bit signature key (kind 0), each with its offset and item number.\n"
      "url KEY: the number of a 64-bit URL key (kind 4). KEY is decimal, or hexadecimal after 0x.\n"
      "A key that is absent prints \"not found\" and the exit code is 1.\n",
  };
  return command;
}

}  // namespace urldb::cli
