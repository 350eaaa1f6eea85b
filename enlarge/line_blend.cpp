// The line blends: the reference loops for the baseline processor, vector
// loops with 16- and 32-byte vectors; and the choice between the loops at
// load.
#include "enlarge/line_blend.h"

#include <cstring>

#include "platform/vector_isa.h"

#ifdef DESCREEN_X86_VECTORS
#include "enlarge/byte_lerp.h"
#endif

namespace {

RowLoops ProcessorRowLoops() {
    const platform::VectorIsa isa = platform::ProcessorVectorIsa();
    if (isa >= platform::VectorIsa::kAvx2) return RowLoops::Wide;
    if (isa >= platform::VectorIsa::kSsse3) return RowLoops::Shuffles;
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

#ifdef DESCREEN_X86_VECTORS
// Bytes, a whole vector at a time; the samples after the last whole vector
// are the reference loop's.
__attribute__((target("ssse3"))) void Blend8Shuffles(const std::uint8_t* upper, const std::uint8_t* lower,
                                                     std::int16_t f, std::uint8_t* line, std::size_t samples) {
    const __m128i weight = _mm_set1_epi16(f);
    std::size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), LerpBytes128(a, b, weight, weight));
    }
    Blend8(upper + i, lower + i, f, line + i, samples - i);
}

__attribute__((target("avx2"))) void Blend8Wide(const std::uint8_t* upper, const std::uint8_t* lower,
                                                std::int16_t f, std::uint8_t* line, std::size_t samples) {
    const __m256i weight = _mm256_set1_epi16(f);
    std::size_t i = 0;
    for (; i + 32 <= samples; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + i), LerpBytes256(a, b, weight, weight));
    }
    Blend8(upper + i, lower + i, f, line + i, samples - i);
}

// Words, 0 < f < 16384: (a * (16384 - f) + b * f) >> 14, the form of the
// reference loop with both weights divided by 4. Both samples are biased by
// -32768 into signed lanes, so that one multiply-add of (a, b) by
// (16384 - f, f) gives the sum less 32768 * 16384 (a multiple of 16384); the
// shift then gives the result less 32768, which packs without saturation.
// The interleaving unpacks and the pack work within each 128-bit half alike.
__attribute__((target("ssse3"))) void Blend16Shuffles(const std::uint16_t* upper, const std::uint16_t* lower,
                                                      std::uint32_t f, std::uint16_t* line, std::size_t samples) {
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i weights = _mm_set1_epi32(static_cast<int>((f << 16) | (16384 - f)));
    std::size_t i = 0;
    for (; i + 8 <= samples; i += 8) {
        const __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + i)), bias);
        const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + i)), bias);
        const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights), 14);
        const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights), 14);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), _mm_xor_si128(_mm_packs_epi32(lo, hi), bias));
    }
    Blend16(upper + i, lower + i, f, line + i, samples - i);
}

__attribute__((target("avx2"))) void Blend16Wide(const std::uint16_t* upper, const std::uint16_t* lower,
                                                 std::uint32_t f, std::uint16_t* line, std::size_t samples) {
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i weights = _mm256_set1_epi32(static_cast<int>((f << 16) | (16384 - f)));
    std::size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        const __m256i a = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + i)), bias);
        const __m256i b = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + i)), bias);
        const __m256i lo = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weights), 14);
        const __m256i hi = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weights), 14);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + i),
                            _mm256_xor_si256(_mm256_packs_epi32(lo, hi), bias));
    }
    Blend16(upper + i, lower + i, f, line + i, samples - i);
}
#endif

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
#ifdef DESCREEN_X86_VECTORS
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
#ifdef DESCREEN_X86_VECTORS
    switch (ActiveRowLoops()) {
        case RowLoops::Wide: return Blend16Wide(upper, lower, f, line, samples);
        case RowLoops::Shuffles: return Blend16Shuffles(upper, lower, f, line, samples);
        case RowLoops::Reference: break;
    }
#endif
    Blend16(upper, lower, f, line, samples);
}
