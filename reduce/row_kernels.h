// The reduction engine's row kernels: one template per operation over the
// sample type (uint8_t for depths 1 and 8, uint16_t for 10 and 12) and the
// samples per pixel, so the inner loops carry no per-sample decision and the
// compiler can unroll the pixel and vectorise the runs of samples. The job's
// instantiations are chosen once, at set-up, as a ReducerRowOps table.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "reduce/reducer_context.h"
#include "reduce/block_gather.h"
#include "reduce/row_gather.h"

struct ReducerRowOps {
    void (*decimateRow)(const ReducerContext* context, const uint8_t* source, uint8_t* destination);
    // `rows` source rows (srcStride apart) along the line, each into one
    // packed work row.
    void (*blendRows)(const ReducerContext* context, const uint8_t* source, uint8_t* workRows, int32_t rows);
    // Blends two packed rows of `samples` samples at one Q14 fraction.
    void (*blendLines)(const uint8_t* earlier, const uint8_t* later, uint32_t fraction, uint8_t* destination,
                       std::size_t samples);
    // Adds `rows` source rows, `stride` bytes apart, to the per-sample sums;
    // `fresh` starts the sums from the first row instead.
    void (*accumulateRows)(void* sums, const uint8_t* source, std::ptrdiff_t stride, int32_t rows,
                           std::size_t samples, bool fresh);
    // Turns the sums of a block of `lines` lines into destination pixels
    // [first, end) of one row; `sums` and `destination` are whole rows.
    // `range`, when not null, is the planned range those pixels make up.
    void (*finishBlocks)(const ReducerContext* context, const void* sums, uint32_t lines, uint8_t* destination,
                         int32_t first, int32_t end, const ReducerRange* range);
    // Bytes of one per-sample sum.
    uint32_t sumBytes;
};

// The row operations for the job's sample size (1 or 2 bytes), samples per
// pixel (1, 3 or 4) and sum width (2, 4 or 8 bytes); `fast` lets them use
// loops other than the reference ones. Null for any other.
const ReducerRowOps* SelectRowOps(int sampleBytes, int samplesPerPixel, int sumBytes, bool fast);

namespace reduce {

constexpr uint32_t kQ14One = 16384;
constexpr uint32_t kQ14Mask = kQ14One - 1;

// Exact truncating division of a block sum n by its sample count d through
// a 32-bit multiplier and a shift shared by the divisors of one destination
// line: with shift = 30 + ceil(log2 widest) for the line's widest divisor
// and M = ceil(2^shift / d), (n * M) >> shift equals n / d whenever
// n * (d - 1) < 2^shift. Block sums are at most the largest sample value
// times d, and 2^shift >= 2^30 * d, so that holds while
// largest * (d - 1) < 2^30: d up to 2^22 for bytes, 2^14 for words (which
// keeps n itself below 2^30). M stays below 2^32 while widest <= 2 * d.
template <typename Sample>
constexpr uint64_t kLargestDivisor = sizeof(Sample) == 1 ? uint64_t{1} << 22 : uint64_t{1} << 14;

inline uint32_t ShiftFor(uint64_t widest) {
    uint32_t log = 0;
    while ((uint64_t{1} << log) < widest) ++log;
    return 30 + log;
}

inline uint32_t MultiplierFor(uint64_t divisor, uint32_t shift) {
    return static_cast<uint32_t>(((uint64_t{1} << shift) + divisor - 1) / divisor);
}

inline uint32_t Divide(uint32_t sum, uint32_t multiplier, uint32_t shift) {
    return static_cast<uint32_t>((static_cast<uint64_t>(sum) * multiplier) >> shift);
}

template <typename Sample>
inline const Sample* SourceRow(const uint8_t* source) {
    return reinterpret_cast<const Sample*>(source);
}

// Copies every source column that the table does not leave out. The runs
// between left-out columns are whole pixels, so each goes in one copy; the
// end mark srcWidth lets the columns after the last left-out one through.
template <typename Sample, int Spp>
void DecimateRowOf(const ReducerContext* context, const uint8_t* source, uint8_t* destination) {
    const Sample* src = SourceRow<Sample>(source);
    Sample* dst = reinterpret_cast<Sample*>(destination);
    const int32_t* entry = context->columnTable;
    int32_t column = 0;
    for (;;) {
        const int32_t leftOut = *entry++;
        const std::size_t run = static_cast<std::size_t>(leftOut - column) * Spp;
        std::memcpy(dst, src + static_cast<std::size_t>(column) * Spp, run * sizeof(Sample));
        dst += run;
        if (leftOut >= context->srcWidth) break;
        column = leftOut + 1;
    }
}

// The blend of an earlier sample a and a later sample b at a Q14 fraction
// f: (a * (16384 - f) + b * f) >> 14, truncating, with no rounding term.
// That sum is a * 16384 + (b - a) * f, and a * 16384 leaves its floor
// unchanged, so the blend is a + floor((b - a) * f / 2^14), computed so. For bytes, (b - a) * 4 and f both fit 16
// bits, so the step is the high half of one signed 16-bit product, which
// vectorises to one multiply per eight samples; words keep 32 bits.
template <typename Sample>
inline Sample BlendStep(Sample a, Sample b, uint32_t fraction) {
    if constexpr (sizeof(Sample) == 1) {
        const int16_t difference = static_cast<int16_t>((b - a) * 4);
        const int16_t f = static_cast<int16_t>(fraction);
        return static_cast<Sample>(a + static_cast<int16_t>((static_cast<int32_t>(difference) * f) >> 16));
    } else {
        const int32_t step = ((static_cast<int32_t>(b) - a) * static_cast<int32_t>(fraction)) >> 14;
        return static_cast<Sample>(a + step);
    }
}

// Each of `rows` band rows along the line. Destination pixel m sits at m * xStep,
// below (srcWidth - 1) * 16384, so its pair of source pixels is
// position >> 14 and the next, and its fraction the low 14 bits (a
// single-pixel source pairs pixel 0 with itself). The job's shuffle plan,
// when it has one, does the pixels before plannedPixels.
template <typename Sample, int Spp>
void BlendRowsOf(const ReducerContext* context, const uint8_t* source, uint8_t* workRows, int32_t rows) {
    const std::size_t samples = static_cast<std::size_t>(context->dstWidth) * Spp;
    const std::size_t next = context->srcWidth > 1 ? Spp : 0;
    const uint32_t step = context->xStep;
    const int32_t width = context->dstWidth;
    const auto* plan = static_cast<const GatherBlock*>(context->columnPlan);
    const std::size_t blocks = static_cast<std::size_t>(context->planBlocks);
    const int32_t planned = plan == nullptr ? 0 : context->plannedPixels;
    Sample* __restrict work = reinterpret_cast<Sample*>(workRows);
    for (int32_t row = 0; row < rows; ++row) {
        const Sample* __restrict src =
            SourceRow<Sample>(source + static_cast<std::ptrdiff_t>(row) * context->srcStride);
        if (plan != nullptr) {
            if constexpr (sizeof(Sample) == 1)
                GatherBlend8(src, plan, blocks, work);
            else
                GatherBlend16(src, plan, blocks, work);
        }
        uint32_t position = static_cast<uint32_t>(planned) * step;
        for (int32_t m = planned; m < width; ++m, position += step) {
            const Sample* pixel = src + static_cast<std::size_t>(position >> 14) * Spp;
            const uint32_t fraction = position & kQ14Mask;
            for (int s = 0; s < Spp; ++s)
                work[static_cast<std::size_t>(m) * Spp + s] = BlendStep<Sample>(pixel[s], pixel[s + next], fraction);
        }
        work += samples;
    }
}

// The blend of two packed rows at one fraction.
template <typename Sample>
void BlendLinesOf(const uint8_t* earlierRow, const uint8_t* laterRow, uint32_t fraction, uint8_t* destination,
                  std::size_t samples) {
    const Sample* __restrict a = SourceRow<Sample>(earlierRow);
    const Sample* __restrict b = SourceRow<Sample>(laterRow);
    Sample* __restrict out = reinterpret_cast<Sample*>(destination);
    for (std::size_t i = 0; i < samples; ++i) out[i] = BlendStep<Sample>(a[i], b[i], fraction);
}

// Sums down the columns: one sum per source sample, wide enough (chosen at
// set-up from the tallest block) that no block's column sum can wrap. Rows
// are taken two at a time, so the sums are read and written once per pair.
template <typename Sample, typename Sum>
void AccumulateRowsOf(void* sumsOut, const uint8_t* source, std::ptrdiff_t stride, int32_t rows,
                      std::size_t samples, bool fresh) {
    Sum* __restrict sums = static_cast<Sum*>(sumsOut);
    int32_t row = 0;
    for (; row + 1 < rows; row += 2, source += 2 * stride) {
        const Sample* __restrict first = SourceRow<Sample>(source);
        const Sample* __restrict second = SourceRow<Sample>(source + stride);
        if (fresh && row == 0) {
            for (std::size_t i = 0; i < samples; ++i) sums[i] = static_cast<Sum>(static_cast<Sum>(first[i]) + second[i]);
        } else {
            for (std::size_t i = 0; i < samples; ++i) sums[i] = static_cast<Sum>(sums[i] + first[i] + second[i]);
        }
    }
    if (row < rows) {
        const Sample* __restrict src = SourceRow<Sample>(source);
        if (fresh && row == 0) {
            for (std::size_t i = 0; i < samples; ++i) sums[i] = static_cast<Sum>(src[i]);
        } else {
            for (std::size_t i = 0; i < samples; ++i) sums[i] = static_cast<Sum>(sums[i] + src[i]);
        }
    }
}

// The means of `blocks` consecutive column blocks of one destination row,
// from the per-sample sums of all the block's lines. `multipliers` is
// indexed by the block width above the narrowest; `shift` is the line's.

// Blocks of Narrow columns, or of Narrow and one more (Wider 1: the extra
// column is read and masked, so that every block takes the same path). The
// widths are constants, so the loops unroll and, for equal widths,
// vectorise.
template <typename Sample, int Spp, typename Sum, int Narrow, int Wider>
void BlockMeansOfWidth(const Sum* __restrict sums, const int32_t* __restrict counts, int32_t blocks,
                       const uint32_t* multipliers, uint32_t shift, Sample* __restrict dst) {
    static_assert(Wider == 0 || Wider == 1);
    const uint32_t narrow = multipliers[0];
    // The wider blocks' multiplier as a masked difference: a branch here
    // would follow the irregular pattern of widths.
    const uint32_t toWide = Wider == 1 ? multipliers[1] - narrow : 0u;
    for (int32_t m = 0; m < blocks; ++m) {
        const uint32_t extra = Wider == 0 ? 0u : static_cast<uint32_t>(counts[m] - Narrow);
        const uint32_t keep = 0u - extra;
        uint32_t blockSum[Spp] = {};
        for (int i = 0; i < Narrow; ++i)
            for (int s = 0; s < Spp; ++s) blockSum[s] += sums[i * Spp + s];
        if constexpr (Wider == 1) {
            for (int s = 0; s < Spp; ++s) blockSum[s] += static_cast<uint32_t>(sums[Narrow * Spp + s]) & keep;
        }
        const uint32_t multiplier = narrow + (toWide & keep);
        for (int s = 0; s < Spp; ++s) dst[static_cast<std::size_t>(m) * Spp + s] = static_cast<Sample>(Divide(blockSum[s], multiplier, shift));
        sums += (Narrow + extra) * Spp;
    }
}

// Blocks of any widths from `narrowest` on, by reciprocal.
template <typename Sample, int Spp, typename Sum>
void BlockMeansOfAnyWidth(const Sum* sums, const int32_t* counts, int32_t blocks, int32_t narrowest,
                          const uint32_t* multipliers, uint32_t shift, Sample* dst) {
    for (int32_t m = 0; m < blocks; ++m) {
        uint32_t blockSum[Spp] = {};
        for (int32_t i = 0; i < counts[m]; ++i)
            for (int s = 0; s < Spp; ++s) blockSum[s] += sums[i * Spp + s];
        const uint32_t multiplier = multipliers[counts[m] - narrowest];
        for (int s = 0; s < Spp; ++s) dst[s] = static_cast<Sample>(Divide(blockSum[s], multiplier, shift));
        sums += static_cast<std::size_t>(counts[m]) * Spp;
        dst += Spp;
    }
}

// Blocks too large for the reciprocal: 64-bit sums, divided as they are.
template <typename Sample, int Spp, typename Sum>
void BlockMeansByDivision(const Sum* sums, const int32_t* counts, int32_t blocks, uint32_t lines, Sample* dst) {
    for (int32_t m = 0; m < blocks; ++m) {
        uint64_t blockSum[Spp] = {};
        for (int32_t i = 0; i < counts[m]; ++i)
            for (int s = 0; s < Spp; ++s) blockSum[s] += static_cast<uint64_t>(sums[i * Spp + s]);
        const uint64_t count = static_cast<uint64_t>(counts[m]) * lines;
        for (int s = 0; s < Spp; ++s) dst[s] = static_cast<Sample>(blockSum[s] / count);
        sums += static_cast<std::size_t>(counts[m]) * Spp;
        dst += Spp;
    }
}

// Across the columns of blocks [first, end) of a destination line: the
// block sum of every sample position, then its truncated mean over
// columnCounts[m] * lines samples. `sumsIn` and `destination` are the
// line's whole rows; only the range's columns are read and its pixels
// written, so that ranges of one line can be finished apart. When the
// blocks are small enough and their widths close enough (the widest at most
// twice the narrowest), one multiplier per distinct width and one shift,
// worked out here once per destination line, replace the division: equal
// widths of 2 to 4 columns (but for the last block), and widths of N or
// N + 1 (for the blocks whose extra column lies inside the row), have loops
// of their own; the rest takes any width. Otherwise the sums are 64-bit and
// divided as they are. Every path gives the same quotient, so a block's
// mean does not depend on the range it is finished in.
template <typename Sample, int Spp, typename Sum>
void FinishBlocksOf(const ReducerContext* context, const void* sumsIn, uint32_t lines, uint8_t* destination,
                    int32_t first, int32_t end, const ReducerRange* range) {
    const Sum* sums = static_cast<const Sum*>(sumsIn);
    Sample* dst = reinterpret_cast<Sample*>(destination);
    const int32_t* counts = context->columnCounts;
    const int32_t width = context->dstWidth;
    const int32_t narrowest = context->minColumnCount;
    const int32_t classes = context->columnClasses;
    const uint64_t widest = (static_cast<uint64_t>(narrowest) + static_cast<uint64_t>(classes) - 1) * lines;
    const bool byReciprocal = classes > 0 && classes - 1 <= narrowest && widest <= kLargestDivisor<Sample>;
    // The source column where block m starts.
    const auto startOf = [context](int32_t m) {
        return m == 0 ? std::size_t{0} : static_cast<std::size_t>(context->columnTable[m - 1]) * Spp;
    };
    // The job's shuffle plan, when it has one, does the leading blocks of a
    // whole line whenever its reciprocal holds for the line, and a range's
    // own plan the leading blocks of the range (a plan's loads and stores
    // may reach past the blocks it plans, but not past its line or range).
    const BlockGather* plan = nullptr;
    std::size_t entries = 0;
    int32_t plannedEnd = first;
    if (range != nullptr) {
        plan = static_cast<const BlockGather*>(context->rangePlan) + range->firstEntry;
        entries = static_cast<std::size_t>(range->entries);
        plannedEnd = first + range->plannedBlocks;
    } else if (first == 0 && end == width) {
        plan = static_cast<const BlockGather*>(context->columnPlan);
        entries = static_cast<std::size_t>(context->planBlocks);
        plannedEnd = context->plannedPixels;
    }
    int32_t done = first;
    bool planned = false;
    if (plan != nullptr && entries > 0) {
        const Sum* from = sums + startOf(first);
        Sample* to = dst + static_cast<std::size_t>(first) * Spp;
        if constexpr (sizeof(Sample) == 1 && sizeof(Sum) == 2) {
            BlockDivisors divisors;
            if (BlockDivisorsFor(context->planNarrow, lines, divisors)) {
                GatherBlockMeans8(from, plan, entries, context->planTaps, divisors, to);
                done = plannedEnd;
                planned = true;
            }
        } else if constexpr (sizeof(Sum) == 4) {
            WideBlockDivisors divisors;
            constexpr uint32_t largest = sizeof(Sample) == 1 ? 0xFF : 0xFFFF;
            if (WideBlockDivisorsFor(context->planNarrow, lines, largest, divisors)) {
                GatherBlockMeans32(from, plan, entries, context->planTaps, divisors, to);
                done = plannedEnd;
                planned = true;
            }
        }
    }
    if (done >= end) return;
    if (!byReciprocal)
        return BlockMeansByDivision<Sample, Spp, Sum>(sums + startOf(done), counts + done, end - done, lines,
                                                      dst + static_cast<std::size_t>(done) * Spp);

    const uint32_t shift = ShiftFor(widest);
    uint32_t multipliers[ReducerDivisorClasses];
    for (int32_t i = 0; i < classes; ++i)
        multipliers[i] = MultiplierFor(static_cast<uint64_t>(narrowest + i) * lines, shift);
    if (!planned) {
        // Equal widths (uniform not 0) are one of the classes; the pointer
        // is formed only for them, as one before the array is no valid
        // address. Their loop takes every block but the line's last.
        const int32_t uniform = context->uniformColumns;
        const uint32_t* ofUniform = uniform != 0 ? multipliers + (uniform - narrowest) : nullptr;
        const int32_t equal = std::min(end, width - 1) - done;
        // A masked block reads the column after it: in a range that ends
        // before the line does, that column is another range's, so the
        // range's last block is left to the loop of any width.
        const int32_t masked = std::min(end < width ? end - 1 : end, context->maskedBlocks) - done;
        const Sum* from = sums + startOf(done);
        Sample* to = dst + static_cast<std::size_t>(done) * Spp;
        switch (uniform) {
            case 2: if (equal > 0) { BlockMeansOfWidth<Sample, Spp, Sum, 2, 0>(from, counts + done, equal, ofUniform, shift, to); done += equal; } break;
            case 3: if (equal > 0) { BlockMeansOfWidth<Sample, Spp, Sum, 3, 0>(from, counts + done, equal, ofUniform, shift, to); done += equal; } break;
            case 4: if (equal > 0) { BlockMeansOfWidth<Sample, Spp, Sum, 4, 0>(from, counts + done, equal, ofUniform, shift, to); done += equal; } break;
            default:
                if (classes != 2 || masked <= 0) break;
                switch (narrowest) {
                    case 2: BlockMeansOfWidth<Sample, Spp, Sum, 2, 1>(from, counts + done, masked, multipliers, shift, to); done += masked; break;
                    case 3: BlockMeansOfWidth<Sample, Spp, Sum, 3, 1>(from, counts + done, masked, multipliers, shift, to); done += masked; break;
                    case 4: BlockMeansOfWidth<Sample, Spp, Sum, 4, 1>(from, counts + done, masked, multipliers, shift, to); done += masked; break;
                    default: break;
                }
        }
    }
    if (done >= end) return;
    BlockMeansOfAnyWidth<Sample, Spp, Sum>(sums + startOf(done), counts + done, end - done, narrowest, multipliers,
                                           shift, dst + static_cast<std::size_t>(done) * Spp);
}

}  // namespace reduce
