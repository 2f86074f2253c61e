/*
 * Makes a new database container out of an existing one by exchanging a single section. The base
 * bytes come from a file or out of a module and must parse before they are returned. The other
 * payloads are then copied over, packed with the new section and handed to the file replacement.
 * Host, read, parse, size and write failures are all turned into ContainerOutputError, so a caller
 * has one type to catch.
 */
#include "rules/container_output.h"

#include <array>

#include "dbtools/container.h"
#include "files/file_reading.h"
#include "files/file_replacing.h"
#include "hosting/module_host.h"
#include "text/printable.h"

namespace urldb::rules {

std::vector<uint8_t> readBaseContainer(const std::string& basePath, const std::string& modulePath) {
  std::vector<uint8_t> bytes;
  std::string origin;
  if (basePath.empty()) {
    try {
      hosting::ModuleHost host(modulePath, hosting::HostMode::production);
      // This throw passes the handler below, which takes only HostError.
      if (!host.hasContainer()) throw ContainerOutputError(text::printable(modulePath) + ": the module carries no database container");
      // Copied inside the try block because the host is destroyed at its end, while the bytes must
      // outlive it.
      bytes.assign(host.containerBytes().begin(), host.containerBytes().end());
    } catch (const hosting::HostError& e) {
      throw ContainerOutputError(e.what());
    }
    origin = text::printable(modulePath) + " (embedded)";
  } else {
    if (const files::ReadFailure failure = files::readWholeFile(basePath, bytes); failure != files::ReadFailure::none) {
      throw ContainerOutputError(text::printable(basePath) + (failure == files::ReadFailure::cannotOpen
                                                                  ? std::string(": cannot open the base container")
                                                                  : ": the base container " + std::string(files::readFailureText(failure))));
    }
    origin = text::printable(basePath);
  }
  // Both sources meet here, so a file and an embedded container go through the same check; origin
  // tells them apart in the message.
  const dbtools::ContainerReadResult verdict = dbtools::readContainer(bytes);
  if (!verdict.ok()) throw ContainerOutputError(origin + ": damaged database container: " + verdict.error);
  return bytes;
}

std::vector<uint8_t> replaceRuleSection(std::span<const uint8_t> baseContainer,
                                        std::span<const uint8_t> ruleSection) {
  const dbtools::ContainerReadResult verdict = dbtools::readContainer(baseContainer);
  if (!verdict.ok()) throw ContainerOutputError("the base container is damaged: " + verdict.error);
  std::array<std::vector<uint8_t>, 8> payloads;
  for (uint32_t id = 1; id <= 8; ++id) {
    // Section ids start at 1 and array slots at 0, so the new section 7 lands in payloads[6] and
    // the base's own section 7 is not copied.
    const std::span<const uint8_t> p = id == 7 ? ruleSection : verdict.payload(id);
    payloads[id - 1].assign(p.begin(), p.end());
  }
  try {
    return dbtools::packContainer(payloads);
  } catch (const std::length_error& e) {
    throw ContainerOutputError(std::string("the container does not fit: ") + e.what());
  }
}

void writeFileReplacing(const std::string& path, std::span<const uint8_t> bytes) {
  std::string error;
  if (!files::replaceFile(path, bytes, error)) throw ContainerOutputError(error);
}

void writeContainer(const std::string& path, std::span<const uint8_t> baseContainer,
                    std::span<const uint8_t> ruleSection) {
  // The new container is complete in memory before the file is touched, so a damaged base or an
  // oversized result throws with the target unchanged.
  writeFileReplacing(path, replaceRuleSection(baseContainer, ruleSection));
}

}  // namespace urldb::rules
