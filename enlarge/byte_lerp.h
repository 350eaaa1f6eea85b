// The byte form of the one-sample interpolation (Lerp, enlarge/line_blend.h),
// a + ((4 * (b - a)) * f >> 16), on vectors of bytes, for the loops that the
// processor chooses at run time.
//
// The bytes are widened to 16-bit lanes by unpacks and narrowed back by a
// pack, all of which work within each 128-bit half alike, so every result
// returns to its sample's place with no crossing of halves. 4 * (b - a) and f
// fit signed 16-bit lanes, and the result lies in 0 to 255, so the saturating
// pack keeps it unchanged. `low` and `high` hold the fractions of the low and
// the high eight bytes of each half.
#pragma once

#include "platform/vector_isa.h"

#ifdef DESCREEN_X86_VECTORS
#include <immintrin.h>

__attribute__((target("ssse3"))) inline __m128i LerpBytes128(__m128i a, __m128i b, __m128i low, __m128i high) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i aLo = _mm_unpacklo_epi8(a, zero), aHi = _mm_unpackhi_epi8(a, zero);
    const __m128i dLo = _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(b, zero), aLo), 2);
    const __m128i dHi = _mm_slli_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(b, zero), aHi), 2);
    return _mm_packus_epi16(_mm_add_epi16(aLo, _mm_mulhi_epi16(dLo, low)),
                            _mm_add_epi16(aHi, _mm_mulhi_epi16(dHi, high)));
}

__attribute__((target("avx2"))) inline __m256i LerpBytes256(__m256i a, __m256i b, __m256i low, __m256i high) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i aLo = _mm256_unpacklo_epi8(a, zero), aHi = _mm256_unpackhi_epi8(a, zero);
    const __m256i dLo = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_unpacklo_epi8(b, zero), aLo), 2);
    const __m256i dHi = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_unpackhi_epi8(b, zero), aHi), 2);
    return _mm256_packus_epi16(_mm256_add_epi16(aLo, _mm256_mulhi_epi16(dLo, low)),
                               _mm256_add_epi16(aHi, _mm256_mulhi_epi16(dHi, high)));
}

#endif
