// The URL decomposer on arbitrary bytes: it decomposes or gives a reason,
// every span of a decomposed URL indexes its text, the canonical text is a
// fixed point (decomposed again it gives itself and the same parts), and
// wherever the common path answers (with either scan of its special bytes),
// the general parser gives the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/url_common_path.h"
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

bool sameSpan(::TextSpan a, ::TextSpan b) { return a.start == b.start && a.size == b.size; }

// Equal in everything a reader may read: components past the count are
// unspecified.
bool samePart(const ::PartComponents& a, const ::PartComponents& b) {
  if (!sameSpan(a.whole, b.whole) || a.componentCount != b.componentCount ||
      a.truncated != b.truncated) {
    return false;
  }
  for (uint32_t i = 0; i < a.componentCount; ++i) {
    if (a.components[i].start != b.components[i].start ||
        a.components[i].size != b.components[i].size) {
      return false;
    }
  }
  return true;
}

bool sameParts(const ::UrlPartsRecord& a, const ::UrlPartsRecord& b) {
  return samePart(a.hostname, b.hostname) && samePart(a.path, b.path) &&
         samePart(a.parameters, b.parameters) && sameSpan(a.username, b.username) &&
         sameSpan(a.fragment, b.fragment);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  urldb::client::DecomposedUrl out;
  std::string reason;
  using urldb::client::SpecialByteScan;
  for (const SpecialByteScan scan : {SpecialByteScan::Baseline, SpecialByteScan::Ssse3}) {
    if (!urldb::client::decomposeCommonUrl(url, out, scan)) continue;
    urldb::client::DecomposedUrl full;
    if (!urldb::client::decomposeUrlFully(url, full, &reason) || full.text != out.text ||
        !sameParts(full.parts, out.parts)) {
      std::fprintf(stderr, "the common path gives \"%s\", the general parser \"%s\" (%s)\n",
                   out.text.c_str(), full.text.c_str(), reason.c_str());
      std::abort();
    }
  }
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
  urldb::client::DecomposedUrl again;
  if (!urldb::client::decomposeUrl(out.text, again, &reason)) {
    std::fprintf(stderr, "the canonical URL \"%s\" is refused: %s\n", out.text.c_str(),
                 reason.c_str());
    std::abort();
  }
  if (again.text != out.text || !sameParts(again.parts, out.parts)) {
    std::fprintf(stderr, "the canonical URL \"%s\" decomposes as \"%s\"\n", out.text.c_str(),
                 again.text.c_str());
    std::abort();
  }
  return 0;
}
