// The shuffle loops of the row widening and stretching, compiled for SSSE3
// (and, for the byte stretch, AVX2) and chosen at run time; elsewhere the
// reference loops serve alone.
#include "enlarge/row_shuffle.h"

#include "platform/vector_isa.h"

#ifdef DESCREEN_X86_VECTORS
#include <immintrin.h>

#include "enlarge/byte_lerp.h"
#endif

#ifdef DESCREEN_X86_VECTORS

#define SHUFFLE_TARGET __attribute__((target("ssse3")))

namespace {

SHUFFLE_TARGET inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
SHUFFLE_TARGET inline __m128i Gather(const unsigned char* window, const ShuffleBlock& block) {
    return _mm_shuffle_epi8(Load(window), _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.control)));
}

}  // namespace

SHUFFLE_TARGET void ShuffleCopy(const void* source, std::size_t sampleBytes, const ShuffleBlock* plan,
                                std::size_t blocks, std::size_t blockSamples, void* out) {
    const auto* from = static_cast<const unsigned char*>(source);
    auto* to = static_cast<unsigned char*>(out);
    for (std::size_t b = 0; b < blocks; ++b, to += blockSamples * sampleBytes)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), Gather(from + plan[b].base * sampleBytes, plan[b]));
}

// The byte form of the reference loop's arithmetic (enlarge/byte_lerp.h).
SHUFFLE_TARGET void ShuffleBlend8(const std::uint8_t* source, std::size_t later, const ShuffleBlock* plan,
                                  std::size_t blocks, std::size_t blockSamples, std::uint8_t* out) {
    for (std::size_t b = 0; b < blocks; ++b, out += blockSamples) {
        const ShuffleBlock& block = plan[b];
        const __m128i* w = reinterpret_cast<const __m128i*>(block.weights);
        const __m128i a = Gather(source + block.base, block);
        const __m128i n = Gather(source + block.base + later, block);
        const __m128i lerped = LerpBytes128(a, n, _mm_loadu_si128(w), _mm_loadu_si128(w + 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lerped);
    }
}

// Two blocks at a time in the two halves of 32-byte vectors, with the same
// arithmetic in each half; the stores go in block order, as the blocks of
// pixels that do not fill 16 bytes overlap.
namespace {
__attribute__((target("avx2"))) inline __m256i LoadPair(const void* low, const void* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(low)), Load(high), 1);
}
}  // namespace

__attribute__((target("avx2"))) void ShuffleBlend8Wide(const std::uint8_t* source, std::size_t later,
                                                       const ShuffleBlock* plan, std::size_t blocks,
                                                       std::size_t blockSamples, std::uint8_t* out) {
    std::size_t b = 0;
    for (; b + 2 <= blocks; b += 2, out += 2 * blockSamples) {
        const ShuffleBlock& first = plan[b];
        const ShuffleBlock& second = plan[b + 1];
        const __m256i control = LoadPair(first.control, second.control);
        const __m256i a = _mm256_shuffle_epi8(LoadPair(source + first.base, source + second.base), control);
        const __m256i n =
            _mm256_shuffle_epi8(LoadPair(source + first.base + later, source + second.base + later), control);
        const __m256i both = LerpBytes256(a, n, LoadPair(first.weights, second.weights),
                                          LoadPair(first.weights + 8, second.weights + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(both));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + blockSamples), _mm256_extracti128_si256(both, 1));
    }
    if (b < blocks) ShuffleBlend8(source, later, plan + b, blocks - b, blockSamples, out);
}

// Words: (a * (16384 - f) + b * f) >> 14 with both samples biased by -32768
// into signed lanes, so that one multiply-add of (a, b) by (16384 - f, f)
// gives the sum less 32768 * 16384; the shift then gives the result less
// 32768, which packs without saturation.
SHUFFLE_TARGET void ShuffleBlend16(const std::uint16_t* source, std::size_t later, const ShuffleBlock* plan,
                                   std::size_t blocks, std::size_t blockSamples, std::uint16_t* out) {
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    for (std::size_t b = 0; b < blocks; ++b, out += blockSamples) {
        const ShuffleBlock& block = plan[b];
        const __m128i a = _mm_xor_si128(Gather(bytes + 2 * block.base, block), bias);
        const __m128i n = _mm_xor_si128(Gather(bytes + 2 * (block.base + later), block), bias);
        const __m128i* w = reinterpret_cast<const __m128i*>(block.weights);
        const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, n), _mm_loadu_si128(w)), 14);
        const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, n), _mm_loadu_si128(w + 1)), 14);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(_mm_packs_epi32(lo, hi), bias));
    }
}

#else

void ShuffleCopy(const void*, std::size_t, const ShuffleBlock*, std::size_t, std::size_t, void*) {}
void ShuffleBlend8(const std::uint8_t*, std::size_t, const ShuffleBlock*, std::size_t, std::size_t, std::uint8_t*) {}
void ShuffleBlend8Wide(const std::uint8_t*, std::size_t, const ShuffleBlock*, std::size_t, std::size_t,
                       std::uint8_t*) {}
void ShuffleBlend16(const std::uint16_t*, std::size_t, const ShuffleBlock*, std::size_t, std::size_t,
                    std::uint16_t*) {}

#endif
