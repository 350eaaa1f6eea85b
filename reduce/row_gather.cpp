// The row gathers of the linear reduction: the plan, and its loops compiled
// for SSSE3 (chosen at set-up by the processor's row loops).
#include "reduce/row_gather.h"

#include <cstring>

#include "platform/vector_isa.h"

#ifdef DESCREEN_X86_VECTORS
#include <immintrin.h>
#endif

namespace {

// A lane byte that the shuffle fills with zero.
constexpr std::uint8_t kZeroLane = 0x80;

}  // namespace

std::size_t PlanGathers(std::size_t pixels, std::size_t spp, std::size_t sampleBytes, std::uint32_t step,
                        std::size_t next, std::size_t sourceSamples, GatherBlock* blocks) {
    const std::size_t per = GatherSamples(sampleBytes);
    const std::size_t samples = pixels * spp;
    const std::size_t rowBytes = sourceSamples * sampleBytes;
    auto earlierOf = [&](std::size_t i) {
        const std::size_t m = i / spp;
        return (static_cast<std::size_t>((static_cast<std::uint32_t>(m) * step) >> 14)) * spp + i % spp;
    };
    std::size_t b = 0;
    for (std::size_t first = 0; first + per <= samples; first += per, ++b) {
        GatherBlock& block = blocks[b];
        std::memset(&block, 0, sizeof block);
        std::size_t lowest = earlierOf(first);
        for (std::size_t j = 1; j < per; ++j)
            if (earlierOf(first + j) < lowest) lowest = earlierOf(first + j);
        const std::size_t base = lowest * sampleBytes;
        if (base + 16 > rowBytes) return b;
        for (std::size_t j = 0; j < per; ++j) {
            const std::size_t i = first + j;
            const std::size_t a = earlierOf(i) * sampleBytes - base;
            const std::size_t n = a + next * sampleBytes;
            if (n + sampleBytes > 16) return b;  // the pair is not in the window
            const auto fraction =
                static_cast<std::int16_t>((static_cast<std::uint32_t>(i / spp) * step) & 16383u);
            if (sampleBytes == 1) {
                block.earlier[2 * j] = static_cast<std::uint8_t>(a);
                block.earlier[2 * j + 1] = kZeroLane;
                block.later[2 * j] = static_cast<std::uint8_t>(n);
                block.later[2 * j + 1] = kZeroLane;
                block.weights[j] = fraction;
            } else {
                block.earlier[4 * j] = static_cast<std::uint8_t>(a);
                block.earlier[4 * j + 1] = static_cast<std::uint8_t>(a + 1);
                block.earlier[4 * j + 2] = static_cast<std::uint8_t>(n);
                block.earlier[4 * j + 3] = static_cast<std::uint8_t>(n + 1);
                block.weights[2 * j] = static_cast<std::int16_t>(16384 - fraction);
                block.weights[2 * j + 1] = fraction;
            }
        }
        block.base = static_cast<std::uint32_t>(base);
    }
    return b;
}

#ifdef DESCREEN_X86_VECTORS

#define GATHER_TARGET __attribute__((target("ssse3")))

namespace {

GATHER_TARGET inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

}  // namespace

// a + ((4 * (b - a)) * f >> 16) in 16-bit lanes, the high half of the
// signed product, as the reference step.
GATHER_TARGET void GatherBlend8(const std::uint8_t* source, const GatherBlock* plan, std::size_t blocks,
                                std::uint8_t* out) {
    for (std::size_t b = 0; b < blocks; ++b, out += 8) {
        const GatherBlock& block = plan[b];
        const __m128i window = Load(source + block.base);
        const __m128i a = _mm_shuffle_epi8(window, Load(block.earlier));
        const __m128i n = _mm_shuffle_epi8(window, Load(block.later));
        const __m128i d = _mm_slli_epi16(_mm_sub_epi16(n, a), 2);
        const __m128i r = _mm_add_epi16(a, _mm_mulhi_epi16(d, Load(block.weights)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(r, r));
    }
}

// (a * (16384 - f) + b * f) >> 14 with both samples biased by -32768 into
// signed lanes: one multiply-add gives the sum less 32768 * 16384, a
// multiple of 16384, so the shift gives the result less 32768, which packs
// without saturation and is unbiased again.
GATHER_TARGET void GatherBlend16(const std::uint16_t* source, const GatherBlock* plan, std::size_t blocks,
                                 std::uint16_t* out) {
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(source);
    for (std::size_t b = 0; b < blocks; ++b, out += 4) {
        const GatherBlock& block = plan[b];
        const __m128i pairs = _mm_xor_si128(_mm_shuffle_epi8(Load(bytes + block.base), Load(block.earlier)), bias);
        const __m128i sums = _mm_srai_epi32(_mm_madd_epi16(pairs, Load(block.weights)), 14);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_xor_si128(_mm_packs_epi32(sums, sums), bias));
    }
}

#else

void GatherBlend8(const std::uint8_t*, const GatherBlock*, std::size_t, std::uint8_t*) {}
void GatherBlend16(const std::uint16_t*, const GatherBlock*, std::size_t, std::uint16_t*) {}

#endif
