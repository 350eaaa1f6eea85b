// The block gathers of the area reduction: the plan, the line's reciprocal,
// and the loop compiled for SSSE3 (chosen at set-up by the processor's row
// loops).
#include "reduce/block_gather.h"

#include <cstring>

#include "platform/vector_isa.h"

#ifdef DESCREEN_X86_VECTORS
#include <immintrin.h>
#endif

namespace {

// A lane byte that the shuffle fills with zero.
constexpr std::uint8_t kZeroLane = 0x80;

}  // namespace

std::size_t PlanBlockGathers(const std::int32_t* ends, const std::int32_t* counts, std::size_t blocks,
                             std::size_t spp, std::size_t sourceSamples, std::size_t sumBytes, int narrow, int taps,
                             BlockGather* plan, std::size_t& plannedBlocks) {
    const std::size_t lanes = 16 / sumBytes;
    const std::size_t windowSums = 2 * lanes;  // column sums in the two windows
    std::size_t entries = 0;
    std::size_t m = 0;
    // Each entry stores `lanes` samples, which must stay within the row.
    while (m < blocks && m * spp + lanes <= blocks * spp) {
        const std::size_t start = m == 0 ? 0 : static_cast<std::size_t>(ends[m - 1]);
        const std::size_t base = start * spp;
        if (base + windowSums > sourceSamples) break;  // the windows must lie in the row
        // As many whole blocks as fill the lanes and keep their columns in
        // the windows.
        std::size_t count = 0;
        while (m + count < blocks && (count + 1) * spp <= lanes && counts[m + count] >= narrow &&
               counts[m + count] <= narrow + 1 && counts[m + count] <= taps &&
               static_cast<std::size_t>(ends[m + count]) * spp - base <= windowSums)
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
                for (std::size_t half = 0; half < sumBytes / 2; ++half)
                    entry.wider[lane * sumBytes / 2 + half] = width > narrow ? 0xFFFF : 0;
                for (int t = 0; t < width; ++t) {
                    const std::size_t byte =
                        sumBytes * (blockStart + static_cast<std::size_t>(t) * spp + s - base);
                    for (std::size_t b = 0; b < sumBytes; ++b)
                        entry.taps[t][byte / 16][sumBytes * lane + b] = static_cast<std::uint8_t>(byte % 16 + b);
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

// With k = Bits + shift and M = ceil(2^k / d), (n * M) >> k equals n / d
// whenever n * (M * d - 2^k) < 2^k, since the error term
// n * (M * d - 2^k) / (d * 2^k) then stays below 1 / d. The largest shift
// for which the narrow block's multiplier fits Bits bits is taken, and the
// condition is checked for the largest sum of either width.
template <typename Divisors, int Bits>
bool DivisorsFor(int narrow, std::uint32_t lines, std::uint64_t largestSample, Divisors& divisors) {
    constexpr std::uint64_t most = (std::uint64_t{1} << Bits) - 1;
    const std::uint64_t dNarrow = static_cast<std::uint64_t>(narrow) * lines;
    const std::uint64_t dWider = dNarrow + lines;
    if (dNarrow < 2 || dWider * largestSample > most) return false;
    int shift = 0;
    while ((((std::uint64_t{1} << (Bits + 1 + shift)) + dNarrow - 1) / dNarrow) <= most) ++shift;
    const std::uint64_t k = static_cast<std::uint64_t>(Bits + shift);
    const std::uint64_t byWidth[2] = {dNarrow, dWider};
    for (const std::uint64_t d : byWidth) {
        const std::uint64_t multiplier = ((std::uint64_t{1} << k) + d - 1) / d;
        const std::uint64_t error = multiplier * d - (std::uint64_t{1} << k);
        // largestSample * d * error < 2^k, without passing 64 bits
        if (multiplier > most || (error != 0 && largestSample * d >= ((std::uint64_t{1} << k) + error - 1) / error))
            return false;
        (d == dNarrow ? divisors.narrow : divisors.wider) = static_cast<decltype(divisors.narrow)>(multiplier);
    }
    divisors.shift = shift;
    return true;
}

bool BlockDivisorsFor(int narrow, std::uint32_t lines, BlockDivisors& divisors) {
    return DivisorsFor<BlockDivisors, 16>(narrow, lines, 255, divisors);
}

bool WideBlockDivisorsFor(int narrow, std::uint32_t lines, std::uint32_t largestSample, WideBlockDivisors& divisors) {
    return DivisorsFor<WideBlockDivisors, 32>(narrow, lines, largestSample, divisors);
}

#ifdef DESCREEN_X86_VECTORS

#define GATHER_TARGET __attribute__((target("ssse3")))

namespace {

GATHER_TARGET inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// The block sums of one entry from the two windows at `windows`: every
// tap's gather, added in lanes of the sums' width.
template <int Taps, typename Sum>
GATHER_TARGET inline __m128i BlockSums(const Sum* windows, const BlockGather& entry) {
    const __m128i first = Load(windows);
    const __m128i second = Load(windows + 16 / sizeof(Sum));
    __m128i total = _mm_setzero_si128();
    for (int t = 0; t < Taps; ++t) {
        const __m128i both = _mm_or_si128(_mm_shuffle_epi8(first, Load(entry.taps[t][0])),
                                          _mm_shuffle_epi8(second, Load(entry.taps[t][1])));
        total = sizeof(Sum) == 2 ? _mm_add_epi16(total, both) : _mm_add_epi32(total, both);
    }
    return total;
}

template <int Taps>
GATHER_TARGET void GatherMeans(const std::uint16_t* sums, const BlockGather* plan, std::size_t entries,
                               const BlockDivisors& divisors, std::uint8_t* out) {
    const __m128i narrow = _mm_set1_epi16(static_cast<short>(divisors.narrow));
    const __m128i toWider = _mm_set1_epi16(static_cast<short>(divisors.wider - divisors.narrow));
    const __m128i shift = _mm_cvtsi32_si128(divisors.shift);
    for (std::size_t e = 0; e < entries; ++e) {
        const BlockGather& entry = plan[e];
        const __m128i total = BlockSums<Taps>(sums + entry.base, entry);
        const __m128i multiplier = _mm_add_epi16(narrow, _mm_and_si128(toWider, Load(entry.wider)));
        const __m128i means = _mm_srl_epi16(_mm_mulhi_epu16(total, multiplier), shift);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + entry.firstOut), _mm_packus_epi16(means, means));
    }
}

// 32-bit block sums, four lanes: the products of the even and of the odd
// lanes, 64 bits each, shifted by 32 + shift, leave every mean in the low
// half of its lane.
template <typename Sample, int Taps>
GATHER_TARGET void GatherWideMeans(const std::uint32_t* sums, const BlockGather* plan, std::size_t entries,
                                   const WideBlockDivisors& divisors, Sample* out) {
    const __m128i narrow = _mm_set1_epi32(static_cast<int>(divisors.narrow));
    const __m128i toWider = _mm_set1_epi32(static_cast<int>(divisors.wider - divisors.narrow));
    const __m128i shift = _mm_cvtsi32_si128(32 + divisors.shift);
    const __m128i bias = _mm_set1_epi32(32768);
    for (std::size_t e = 0; e < entries; ++e) {
        const BlockGather& entry = plan[e];
        const __m128i total = BlockSums<Taps>(sums + entry.base, entry);
        const __m128i multiplier = _mm_add_epi32(narrow, _mm_and_si128(toWider, Load(entry.wider)));
        const __m128i even = _mm_srl_epi64(_mm_mul_epu32(total, multiplier), shift);
        const __m128i odd =
            _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(total, 32), _mm_srli_epi64(multiplier, 32)), shift);
        const __m128i means = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
        if constexpr (sizeof(Sample) == 1) {
            const __m128i words = _mm_packs_epi32(means, means);
            const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
            std::memcpy(out + entry.firstOut, &bytes, sizeof bytes);
        } else {
            // Means up to 65535, biased into signed lanes to pack.
            const __m128i words = _mm_packs_epi32(_mm_sub_epi32(means, bias), _mm_sub_epi32(means, bias));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + entry.firstOut),
                             _mm_xor_si128(words, _mm_set1_epi16(static_cast<short>(0x8000))));
        }
    }
}

template <typename Sample>
void WideMeans(const std::uint32_t* sums, const BlockGather* plan, std::size_t entries, int taps,
               const WideBlockDivisors& divisors, Sample* out) {
    switch (taps) {
        case 2: return GatherWideMeans<Sample, 2>(sums, plan, entries, divisors, out);
        case 3: return GatherWideMeans<Sample, 3>(sums, plan, entries, divisors, out);
        case 4: return GatherWideMeans<Sample, 4>(sums, plan, entries, divisors, out);
        default: return;
    }
}

}  // namespace

void GatherBlockMeans32(const std::uint32_t* sums, const BlockGather* plan, std::size_t entries, int taps,
                        const WideBlockDivisors& divisors, std::uint8_t* out) {
    WideMeans(sums, plan, entries, taps, divisors, out);
}

void GatherBlockMeans32(const std::uint32_t* sums, const BlockGather* plan, std::size_t entries, int taps,
                        const WideBlockDivisors& divisors, std::uint16_t* out) {
    WideMeans(sums, plan, entries, taps, divisors, out);
}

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
void GatherBlockMeans32(const std::uint32_t*, const BlockGather*, std::size_t, int, const WideBlockDivisors&,
                        std::uint8_t*) {}
void GatherBlockMeans32(const std::uint32_t*, const BlockGather*, std::size_t, int, const WideBlockDivisors&,
                        std::uint16_t*) {}

#endif
