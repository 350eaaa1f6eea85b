// The block gathers of the area reduction: the plan, the line's reciprocal,
// and the loop compiled for SSSE3 (chosen at set-up by the processor's row
// loops).
#include "reduce/block_gather.h"

#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define DESCREEN_BLOCK_GATHERS 1
#include <immintrin.h>
#endif

namespace {

// A lane byte that the shuffle fills with zero.
constexpr std::uint8_t kZeroLane = 0x80;
// Column sums in the two windows of an entry.
constexpr std::size_t kWindowSums = 16;

}  // namespace

std::size_t PlanBlockGathers(const std::int32_t* ends, const std::int32_t* counts, std::size_t blocks,
                             std::size_t spp, std::size_t sourceSamples, int narrow, int taps,
                             BlockGather* plan, std::size_t& plannedBlocks) {
    std::size_t entries = 0;
    std::size_t m = 0;
    // Each entry stores 8 bytes, which must stay within the destination row.
    while (m < blocks && m * spp + 8 <= blocks * spp) {
        const std::size_t start = m == 0 ? 0 : static_cast<std::size_t>(ends[m - 1]);
        const std::size_t base = start * spp;
        if (base + kWindowSums > sourceSamples) break;  // the windows must lie in the row
        // As many whole blocks as fill 8 lanes and keep their columns in the
        // windows.
        std::size_t count = 0;
        while (m + count < blocks && (count + 1) * spp <= 8 &&
               counts[m + count] >= narrow && counts[m + count] <= narrow + 1 && counts[m + count] <= taps &&
               static_cast<std::size_t>(ends[m + count]) * spp - base <= kWindowSums)
            ++count;
        if (count == 0) break;
        BlockGather& entry = plan[entries++];
        std::memset(&entry, 0, sizeof entry);
        std::memset(entry.taps, kZeroLane, sizeof entry.taps);
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t blockStart = (m + j == 0 ? 0 : static_cast<std::size_t>(ends[m + j - 1])) * spp;
            const int width = counts[m + j];
            for (std::size_t s = 0; s < spp; ++s) {
                const std::size_t lane = j * spp + s;
                entry.wider[lane] = width > narrow ? 0xFFFF : 0;
                for (int t = 0; t < width; ++t) {
                    const std::size_t byte = 2 * (blockStart + static_cast<std::size_t>(t) * spp + s - base);
                    const std::size_t window = byte / 16;
                    entry.taps[t][window][2 * lane] = static_cast<std::uint8_t>(byte % 16);
                    entry.taps[t][window][2 * lane + 1] = static_cast<std::uint8_t>(byte % 16 + 1);
                }
            }
        }
        entry.base = static_cast<std::uint32_t>(base);
        entry.firstOut = static_cast<std::uint32_t>(m * spp);
        m += count;
    }
    plannedBlocks = m;
    return entries;
}

// With k = 16 + shift and M = ceil(2^k / d), (n * M) >> k equals n / d
// whenever n * (M * d - 2^k) < 2^k, since the error term n * (M * d - 2^k)
// / (d * 2^k) then stays below 1 / d. The largest shift for which the
// narrow block's multiplier fits 16 bits is taken, and the condition is
// checked for the largest sum of either width, 255 per sample.
bool BlockDivisorsFor(int narrow, std::uint32_t lines, BlockDivisors& divisors) {
    const std::uint64_t dNarrow = static_cast<std::uint64_t>(narrow) * lines;
    const std::uint64_t dWider = dNarrow + lines;
    if (dNarrow < 2 || dWider * 255 > 0xFFFF) return false;
    int shift = 0;
    while ((((std::uint64_t{1} << (17 + shift)) + dNarrow - 1) / dNarrow) <= 0xFFFF) ++shift;
    const std::uint64_t k = 16 + static_cast<std::uint64_t>(shift);
    const std::uint64_t byWidth[2] = {dNarrow, dWider};
    for (const std::uint64_t d : byWidth) {
        const std::uint64_t multiplier = ((std::uint64_t{1} << k) + d - 1) / d;
        if (multiplier > 0xFFFF || 255 * d * (multiplier * d - (std::uint64_t{1} << k)) >= (std::uint64_t{1} << k))
            return false;
        (d == dNarrow ? divisors.narrow : divisors.wider) = static_cast<std::uint16_t>(multiplier);
    }
    divisors.shift = shift;
    return true;
}

#ifdef DESCREEN_BLOCK_GATHERS

#define GATHER_TARGET __attribute__((target("ssse3")))

namespace {

GATHER_TARGET inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

template <int Taps>
GATHER_TARGET void GatherMeans(const std::uint16_t* sums, const BlockGather* plan, std::size_t entries,
                               const BlockDivisors& divisors, std::uint8_t* out) {
    const __m128i narrow = _mm_set1_epi16(static_cast<short>(divisors.narrow));
    const __m128i toWider = _mm_set1_epi16(static_cast<short>(divisors.wider - divisors.narrow));
    const __m128i shift = _mm_cvtsi32_si128(divisors.shift);
    for (std::size_t e = 0; e < entries; ++e) {
        const BlockGather& entry = plan[e];
        const __m128i first = Load(sums + entry.base);
        const __m128i second = Load(sums + entry.base + 8);
        __m128i total = _mm_setzero_si128();
        for (int t = 0; t < Taps; ++t) {
            total = _mm_add_epi16(total, _mm_shuffle_epi8(first, Load(entry.taps[t][0])));
            total = _mm_add_epi16(total, _mm_shuffle_epi8(second, Load(entry.taps[t][1])));
        }
        const __m128i multiplier = _mm_add_epi16(narrow, _mm_and_si128(toWider, Load(entry.wider)));
        const __m128i means = _mm_srl_epi16(_mm_mulhi_epu16(total, multiplier), shift);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + entry.firstOut), _mm_packus_epi16(means, means));
    }
}

}  // namespace

void GatherBlockMeans8(const std::uint16_t* sums, const BlockGather* plan, std::size_t entries, int taps,
                       const BlockDivisors& divisors, std::uint8_t* out) {
    switch (taps) {
        case 2: return GatherMeans<2>(sums, plan, entries, divisors, out);
        case 3: return GatherMeans<3>(sums, plan, entries, divisors, out);
        case 4: return GatherMeans<4>(sums, plan, entries, divisors, out);
        default: return;
    }
}

#else

void GatherBlockMeans8(const std::uint16_t*, const BlockGather*, std::size_t, int, const BlockDivisors&,
                       std::uint8_t*) {}

#endif
