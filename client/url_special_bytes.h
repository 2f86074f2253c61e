// The bytes the URL decomposer's common path must look at. Everything else
// in a common-form URL is kept as it stands in the canonical text (in the
// host too, apart from lowercasing), so the common path copies the input
// whole and then visits only these bytes, found sixteen at a time.
//
// The set is the union of what any part reacts to: "/", "?", "#", ".",
// ":", "@", "&" and "%" (delimiters, dot segments and host escapes), the
// bytes some part percent-encodes or leaves to the general parser
// (" ' < > ` { } [ \ ] ^ |, the space, DEL and everything outside printable
// ASCII), and "$" and "~", which share ranges with those and cost less to
// take along than to leave out. The other printable bytes are never
// special: letters, digits and - _ = + ! * ( ) , ; are the bulk of URLs.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#define URLDB_URL_BYTES_SSSE3 1
#endif

namespace urldb::client::url_detail {

constexpr bool isSpecialUrlByte(unsigned char c) {
  return c <= 0x20 || c >= 0x7B || (c >= 0x22 && c <= 0x27) || c == '.' || c == '/' || c == ':' ||
         c == '<' || (c >= 0x3E && c <= 0x40) || (c >= 0x5B && c <= 0x5E) || c == '`';
}

#if defined(__SSE2__)
namespace special_bytes_detail {
// The bytes of v from lo to hi (both below 0x80): shifted so that lo
// becomes the smallest signed byte, one signed comparison takes the range.
inline __m128i inRange(__m128i v, unsigned char lo, unsigned char hi) {
  const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(char(0x80 - lo)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(char(-128 + (hi - lo) + 1)));
}
}  // namespace special_bytes_detail

// Bit k set when byte k of v is special.
inline unsigned specialUrlBytes(__m128i v) {
  using special_bytes_detail::inRange;
  // From 0x80 the bytes are negative as signed bytes, so below 0x21 too.
  __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x21));
  m = _mm_or_si128(m, inRange(v, 0x22, 0x27));
  m = _mm_or_si128(m, inRange(v, 0x2E, 0x2F));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(':')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  m = _mm_or_si128(m, inRange(v, 0x3E, 0x40));
  m = _mm_or_si128(m, inRange(v, 0x5B, 0x5E));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('`')));
  m = _mm_or_si128(m, inRange(v, 0x7B, 0x7F));
  return unsigned(_mm_movemask_epi8(m));
}
#endif

// Bit k set when bytes[k] is special, for the sixteen bytes from `bytes`.
inline unsigned specialUrlBytes16(const char* bytes) {
#if defined(__SSE2__)
  return specialUrlBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
#else
  unsigned m = 0;
  for (int k = 0; k < 16; ++k) m |= unsigned(isSpecialUrlByte((unsigned char)bytes[k])) << k;
  return m;
#endif
}

#if URLDB_URL_BYTES_SSSE3
// The same with SSSE3's byte shuffle, for processors that have it (CPUID
// leaf 1, ECX bit 9): each byte's low and high nibble look up a set of
// groups, and a byte is special when both name a common group. The groups:
// every low nibble (high nibbles 0, 1 and 8 to F), the specials from 0x20
// (" to ', ".", "/", the space), from 0x30 (: < > ?), the 0 of "@" and "`",
// 0xB to 0xE (of [ \ ] ^ and { | } ~) and the F of DEL.
__attribute__((target("ssse3"))) inline unsigned specialUrlBytes16Ssse3(const char* bytes) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  //                                     0     1     2     3     4     5     6     7     8     9     A     B     C     D     E     F
  const __m128i byLow = _mm_setr_epi8(0x0B, 0x01, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x01, 0x01, 0x05, 0x11, 0x15, 0x11, 0x17, 0x27);
  const __m128i byHigh = _mm_setr_epi8(0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x08, 0x30, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01);
  const __m128i low = _mm_shuffle_epi8(byLow, _mm_and_si128(v, nibble));
  const __m128i high = _mm_shuffle_epi8(byHigh, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
  const __m128i none = _mm_cmpeq_epi8(_mm_and_si128(low, high), _mm_setzero_si128());
  return unsigned(_mm_movemask_epi8(none)) ^ 0xFFFFu;
}
#endif

}  // namespace urldb::client::url_detail
