// The URL decomposer on arbitrary bytes: it decomposes or gives a reason,
// and every span of a decomposed URL indexes its text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/url_decomposer.h"

namespace {

bool inside(const std::string& text, uint32_t start, uint32_t size) {
  return start + size <= text.size();
}

bool partInside(const std::string& text, const ::PartComponents& part) {
  if (!inside(text, part.whole.start, part.whole.size)) return false;
  if (part.componentCount > URLDB_MAX_COMPONENTS) return false;
  for (uint32_t i = 0; i < part.componentCount; ++i) {
    const ::ComponentSpan c = part.components[i];
    if (c.start < part.whole.start || c.start + c.size > part.whole.start + part.whole.size) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  urldb::client::DecomposedUrl out;
  std::string reason;
  if (!urldb::client::decomposeUrl(url, out, &reason)) {
    if (reason.empty()) std::abort();
    return 0;
  }
  const auto& p = out.parts;
  if (out.text.size() > 65535 || !partInside(out.text, p.hostname) ||
      !partInside(out.text, p.path) || !partInside(out.text, p.parameters) ||
      !inside(out.text, p.username.start, p.username.size) ||
      !inside(out.text, p.fragment.start, p.fragment.size)) {
    std::abort();
  }
  return 0;
}
