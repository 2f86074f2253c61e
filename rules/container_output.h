// Writing a whole database container around a new section 7.
//
// Every section but the rule database comes from a base container: a
// container file, or by default the container embedded in the module. The
// file is written beside its target under a temporary name and renamed over
// it only when complete, so a failed run leaves the target as it was.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace urldb::rules {

// A one-line reason, naming the file involved.
class ContainerOutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bytes of the base container: the file at `basePath`, or the container
// embedded in the module at `modulePath` when basePath is empty. Either is
// checked as the host checks it. Throws ContainerOutputError.
std::vector<uint8_t> readBaseContainer(const std::string& basePath, const std::string& modulePath);

// The base container with its section 7 replaced by `ruleSection`. Throws
// ContainerOutputError when the base is not a sound container or the result
// does not fit the container's 32-bit offsets.
std::vector<uint8_t> replaceRuleSection(std::span<const uint8_t> baseContainer,
                                        std::span<const uint8_t> ruleSection);

// Writes `bytes` to `path` through a temporary file in the same directory
// and a rename (files/file_replacing.h). Throws ContainerOutputError (the
// temporary file removed, the target as it was).
void writeFileReplacing(const std::string& path, std::span<const uint8_t> bytes);

// replaceRuleSection, then writeFileReplacing.
void writeContainer(const std::string& path, std::span<const uint8_t> baseContainer,
                    std::span<const uint8_t> ruleSection);

}  // namespace urldb::rules
