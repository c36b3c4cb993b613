// SHA-256 with the x86 SHA extensions. Only the functions here that run the
// SHA instructions are compiled for them (target attributes), so the rest of
// the build keeps the baseline instruction set and runs on any x86 processor;
// Sha256Paths offers this path only where the processor reports it.
#include <cpuid.h>
#include <immintrin.h>

#include "util/sha256_paths.h"

namespace {

// CPUID leaf 1 ECX, leaf 7 (sub-leaf 0) EBX.
constexpr unsigned kSsse3Bit = 1u << 9;
constexpr unsigned kSse41Bit = 1u << 19;
constexpr unsigned kShaBit = 1u << 29;

}  // namespace

bool Sha256ExtensionsPresent() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  if ((ecx & (kSsse3Bit | kSse41Bit)) != (kSsse3Bit | kSse41Bit)) return false;
  // Zero when the processor has no leaf 7.
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx & kShaBit) != 0;
}

// The state lives in two vectors, as the round instruction takes it: ABEF
// (A in the highest lane) and CDGH. SHA256RNDS2 does two rounds from the two
// lowest lanes of its third operand (message word plus round constant) and
// returns the new ABEF; the old ABEF is then the new CDGH, so two calls with
// the vectors' roles swapped do four rounds and leave both where they began.
// SHA256MSG1 and SHA256MSG2 give four scheduled words from the sixteen before
// them: w[t] = s1(w[t-2]) + w[t-7] + s0(w[t-15]) + w[t-16].
__attribute__((target("sha,sse4.1"))) void Sha256BlocksExtensions(uint32_t* state,
                                                                  const uint8_t* blocks,
                                                                  size_t count) {
  // Reverses the bytes of each 32-bit lane: the message words are big-endian.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

  // state[0,8) is A..H: in lanes (highest first) DCBA and HGFE.
  const __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i*>(state)), 0xB1);
  const __m128i efgh =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i*>(state + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    // w0..w3 hold the next sixteen message words, the earliest in w0's lane 0.
    __m128i w0 =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks)), byteSwap);
    __m128i w1 =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16)), byteSwap);
    __m128i w2 =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 32)), byteSwap);
    __m128i w3 =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 48)), byteSwap);
    for (int i = 0; i < 16; ++i) {
      // Rounds 4i to 4i+3, from w0.
      __m128i wk = _mm_add_epi32(
          w0, _mm_load_si128(reinterpret_cast<const __m128i*>(SHA256_ROUND_CONSTANTS + 4 * i)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      wk = _mm_shuffle_epi32(wk, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
      if (i < 12) {
        // Words 4i+16 to 4i+19: MSG1 adds s0 of the next word to w0's,
        // the lanes of w2:w3 one word on are the w[t-7], MSG2 adds s1.
        const __m128i next = _mm_sha256msg2_epu32(
            _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4)), w3);
        w0 = w1;
        w1 = w2;
        w2 = w3;
        w3 = next;
      } else {
        w0 = w1;
        w1 = w2;
        w2 = w3;
      }
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }

  // Back to DCBA and HGFE.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}
