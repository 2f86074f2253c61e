// A module-like image whose one function has a frame of many pages, linked
// with the module's own runtime: the compiler probes such a frame through
// ___chkstk_ms, which the runtime defines.
#include <stdint.h>

extern "C" __declspec(dllexport) uint32_t sumOverBigFrame(uint32_t seed) {
  constexpr int kBytes = 200000;  // about 49 pages
  volatile unsigned char frame[kBytes];
  for (int i = 0; i < kBytes; i += 1000) frame[i] = static_cast<unsigned char>(i + seed);
  uint32_t sum = 0;
  for (int i = 0; i < kBytes; i += 1000) sum += frame[i];
  return sum;
}
