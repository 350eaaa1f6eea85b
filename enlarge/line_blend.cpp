// The line blends: the reference loops for the baseline processor, vector
// loops for bytes with 16- and 32-byte vectors, the word loop compiled for
// wider vectors; and the choice between the loops at load.
#include "enlarge/line_blend.h"

#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define DESCREEN_WIDE_LOOPS 1
#include <immintrin.h>
#endif

namespace {

RowLoops ProcessorRowLoops() {
#ifdef DESCREEN_WIDE_LOOPS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return RowLoops::Wide;
    if (__builtin_cpu_supports("ssse3")) return RowLoops::Shuffles;
#endif
    return RowLoops::Reference;
}

const RowLoops processorRowLoops = ProcessorRowLoops();
RowLoops rowLoopLimit = RowLoops::Wide;

inline void Blend8(const std::uint8_t* __restrict upper, const std::uint8_t* __restrict lower, std::int16_t f,
                   std::uint8_t* __restrict line, std::size_t samples) {
    for (std::size_t i = 0; i < samples; ++i) line[i] = Lerp(upper[i], lower[i], f);
}

inline void Blend16(const std::uint16_t* __restrict upper, const std::uint16_t* __restrict lower, std::uint32_t f,
                    std::uint16_t* __restrict line, std::size_t samples) {
    const auto w0 = static_cast<std::uint16_t>(4 * (16384 - f));
    const auto w1 = static_cast<std::uint16_t>(4 * f);
    for (std::size_t i = 0; i < samples; ++i)
        line[i] = static_cast<std::uint16_t>(
            (static_cast<std::uint32_t>(upper[i]) * w0 + static_cast<std::uint32_t>(lower[i]) * w1) >> 16);
}

#ifdef DESCREEN_WIDE_LOOPS
// Bytes in 16-bit lanes, as Lerp: the unpacks and the pack work within each
// 128-bit half alike, so the pack puts every result back in its sample's
// place with no crossing of halves. a + ((4 * (b - a)) * f >> 16) lies in
// 0 to 255, so the saturating pack keeps it unchanged. The samples after the
// last whole vector are the reference loop's.
__attribute__((target("ssse3"))) void Blend8Shuffles(const std::uint8_t* upper, const std::uint8_t* lower,
                                                     std::int16_t f, std::uint8_t* line, std::size_t samples) {
    const __m128i weight = _mm_set1_epi16(f), zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + i));
        const __m128i aLo = _mm_unpacklo_epi8(a, zero), aHi = _mm_unpackhi_epi8(a, zero);
        const __m128i dLo = _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(b, zero), aLo), 2);
        const __m128i dHi = _mm_slli_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(b, zero), aHi), 2);
        const __m128i lo = _mm_add_epi16(aLo, _mm_mulhi_epi16(dLo, weight));
        const __m128i hi = _mm_add_epi16(aHi, _mm_mulhi_epi16(dHi, weight));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), _mm_packus_epi16(lo, hi));
    }
    Blend8(upper + i, lower + i, f, line + i, samples - i);
}

__attribute__((target("avx2"))) void Blend8Wide(const std::uint8_t* upper, const std::uint8_t* lower,
                                                std::int16_t f, std::uint8_t* line, std::size_t samples) {
    const __m256i weight = _mm256_set1_epi16(f), zero = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= samples; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + i));
        const __m256i aLo = _mm256_unpacklo_epi8(a, zero), aHi = _mm256_unpackhi_epi8(a, zero);
        const __m256i dLo = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_unpacklo_epi8(b, zero), aLo), 2);
        const __m256i dHi = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_unpackhi_epi8(b, zero), aHi), 2);
        const __m256i lo = _mm256_add_epi16(aLo, _mm256_mulhi_epi16(dLo, weight));
        const __m256i hi = _mm256_add_epi16(aHi, _mm256_mulhi_epi16(dHi, weight));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + i), _mm256_packus_epi16(lo, hi));
    }
    Blend8(upper + i, lower + i, f, line + i, samples - i);
}
__attribute__((target("avx2"))) void Blend16Wide(const std::uint16_t* upper, const std::uint16_t* lower,
                                                 std::uint32_t f, std::uint16_t* line, std::size_t samples) {
    Blend16(upper, lower, f, line, samples);
}
#endif

bool Wide() {
#ifdef DESCREEN_WIDE_LOOPS
    return ActiveRowLoops() == RowLoops::Wide;
#else
    return false;
#endif
}

}  // namespace

RowLoops ActiveRowLoops() { return processorRowLoops < rowLoopLimit ? processorRowLoops : rowLoopLimit; }

namespace enlarge_testing {
void LimitRowLoops(RowLoops most) { rowLoopLimit = most; }
}  // namespace enlarge_testing

void BlendLine(const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t f, std::uint8_t* line,
               std::size_t samples) {
    if (f == 0) {
        std::memcpy(line, upper, samples);
        return;
    }
#ifdef DESCREEN_WIDE_LOOPS
    switch (ActiveRowLoops()) {
        case RowLoops::Wide: return Blend8Wide(upper, lower, static_cast<std::int16_t>(f), line, samples);
        case RowLoops::Shuffles: return Blend8Shuffles(upper, lower, static_cast<std::int16_t>(f), line, samples);
        case RowLoops::Reference: break;
    }
#endif
    Blend8(upper, lower, static_cast<std::int16_t>(f), line, samples);
}

void BlendLine(const std::uint16_t* upper, const std::uint16_t* lower, std::uint32_t f, std::uint16_t* line,
               std::size_t samples) {
    // The weights of the word form fit 16 bits only strictly between the
    // rows; on a row the line is that row.
    if (f == 0 || f == 16384) {
        std::memcpy(line, f == 0 ? upper : lower, samples * sizeof(std::uint16_t));
        return;
    }
#ifdef DESCREEN_WIDE_LOOPS
    if (Wide()) return Blend16Wide(upper, lower, f, line, samples);
#endif
    Blend16(upper, lower, f, line, samples);
}
