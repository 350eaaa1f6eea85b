// Block means by byte shuffles, where the processor has them. The column
// sums of a destination line (one per source sample, 16 or 32 bits) are
// read in two 16-byte windows; each entry of the plan fills the lanes of a
// vector (eight 16-bit or four 32-bit ones), one per destination sample of
// a few whole destination pixels, and gathers the column sums of the lane's
// block one column after another ("taps"), so that adding the taps gives
// every block sum at once. Blocks are `narrow` or narrow + 1 columns wide;
// the mean is a reciprocal multiply with one shift for the line, exact for
// every sum a block can reach (see DivisorsFor).
//
// The plan depends on the columns alone and is made once, at set-up. The
// blocks after it are the reference loops', which also serve processors
// without shuffles.
#pragma once

#include <cstddef>
#include <cstdint>

// Most taps of an entry: blocks of up to four columns.
constexpr int kMostBlockTaps = 4;

// One entry of the plan. Plans live on the heap, which only promises 8-byte
// alignment on 32-bit Windows: the loops load everything unaligned.
struct BlockGather {
    // For each tap, the window byte of the tap's column sum for each lane
    // of the first and of the second window, 0x80 (zero) where the sum lies
    // in the other window or the block has no such column.
    std::uint8_t taps[kMostBlockTaps][2][16];
    std::uint16_t wider[8];    // all ones in the lanes of blocks narrow + 1 wide
    std::uint32_t base;        // first column sum of the windows
    std::uint32_t firstOut;    // destination sample of lane 0
};

// The blocks' reciprocal for one destination line: the mean of a block sum
// n over narrow (narrow + 1) columns is (n * narrow) >> (16 + shift), or
// for wide sums >> (32 + shift).
struct BlockDivisors {
    std::uint16_t narrow;
    std::uint16_t wider;
    int shift;
};
struct WideBlockDivisors {
    std::uint32_t narrow;
    std::uint32_t wider;
    int shift;
};

// Plans the leading column blocks of a row of `blocks` blocks of `spp`
// samples (block m ends before column ends[m] and is counts[m] wide) from
// column sums of `sumBytes` (2 or 4) bytes, a row of them `sourceSamples`
// long, every planned block `narrow` or narrow + 1 wide; `taps` is the
// widest planned block. Writes at most `blocks` entries; returns their
// count and stores the destination pixels they complete in `plannedBlocks`.
std::size_t PlanBlockGathers(const std::int32_t* ends, const std::int32_t* counts, std::size_t blocks,
                             std::size_t spp, std::size_t sourceSamples, std::size_t sumBytes, int narrow, int taps,
                             BlockGather* plan, std::size_t& plannedBlocks);

// The reciprocal for blocks narrow and narrow + 1 wide over `lines` lines:
// 16-bit, exact for every sum of bytes; 32-bit, for every sum of samples
// up to largestSample. False when that width holds no such reciprocal or
// the block sum.
bool BlockDivisorsFor(int narrow, std::uint32_t lines, BlockDivisors& divisors);
bool WideBlockDivisorsFor(int narrow, std::uint32_t lines, std::uint32_t largestSample, WideBlockDivisors& divisors);

// One destination line by the plan, `taps` taps an entry, from the line's
// column sums.
void GatherBlockMeans8(const std::uint16_t* sums, const BlockGather* plan, std::size_t entries, int taps,
                       const BlockDivisors& divisors, std::uint8_t* out);
void GatherBlockMeans32(const std::uint32_t* sums, const BlockGather* plan, std::size_t entries, int taps,
                        const WideBlockDivisors& divisors, std::uint8_t* out);
void GatherBlockMeans32(const std::uint32_t* sums, const BlockGather* plan, std::size_t entries, int taps,
                        const WideBlockDivisors& divisors, std::uint16_t* out);
