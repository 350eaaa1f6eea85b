// The reduction engine's row kernels: one template per operation over the
// sample type (uint8_t for depths 1 and 8, uint16_t for 10 and 12) and the
// samples per pixel, so the inner loops carry no per-sample decision and the
// compiler can unroll the pixel and vectorise the runs of samples. The job's
// instantiations are chosen once, at set-up, as a ReducerRowOps table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "reduce/reducer_context.h"

struct ReducerRowOps {
    void (*decimateRow)(const ReducerContext* context, const uint8_t* source, uint8_t* destination);
    void (*blendRows)(const ReducerContext* context, const uint8_t* source, uint8_t* workRows);
    // Blends two packed rows of `samples` samples at one Q14 fraction.
    void (*blendLines)(const uint8_t* earlier, const uint8_t* later, uint32_t fraction, uint8_t* destination,
                       std::size_t samples);
    // Adds `rows` source rows, `stride` bytes apart, to the per-sample sums;
    // `fresh` starts the sums from the first row instead.
    void (*accumulateRows)(void* sums, const uint8_t* source, std::ptrdiff_t stride, int32_t rows,
                           std::size_t samples, bool fresh);
    // Turns the sums of a block of `lines` lines into one destination row.
    void (*finishBlock)(const ReducerContext* context, const void* sums, uint32_t lines, uint8_t* destination);
    // Bytes of one per-sample sum.
    uint32_t sumBytes;
};

// The row operations for the job's sample size (1 or 2 bytes), samples per
// pixel (1, 3 or 4) and sum width (2, 4 or 8 bytes). Null for any other.
const ReducerRowOps* SelectRowOps(int sampleBytes, int samplesPerPixel, int sumBytes);

namespace reduce {

constexpr uint32_t kQ14One = 16384;
constexpr uint32_t kQ14Mask = kQ14One - 1;

// The blend of an earlier and a later sample at a Q14 fraction: unsigned
// 32-bit products, truncating shift, no rounding term. For 16-bit samples the
// sum stays below 65535 * 16384 * 2 < 2^32.
inline uint32_t Blend(uint32_t earlier, uint32_t later, uint32_t fraction) {
    return (earlier * (kQ14One - fraction) + later * fraction) >> 14;
}

// Exact truncating division of a block sum by its sample count through a
// multiply and a shift, for block sums that are at most the largest sample
// value times the count. With M = ceil(2^shift / d) the quotient
// (n * M) >> shift equals n / d whenever n * (d - 1) < 2^shift; the limits
// below keep both that and the 64-bit product in range:
//   bytes:  n <= 255 * d,   d <= 2^23, 255 * 2^46 < 2^55, 255 * 2^55 < 2^63;
//   words:  n <= 65535 * d, d <= 2^15, 65535 * 2^30 < 2^47, 65535 * 2^47 < 2^63.
template <typename Sample>
struct Reciprocal;
template <>
struct Reciprocal<uint8_t> {
    static constexpr unsigned kShift = 55;
    static constexpr uint64_t kLargestDivisor = uint64_t{1} << 23;
};
template <>
struct Reciprocal<uint16_t> {
    static constexpr unsigned kShift = 47;
    static constexpr uint64_t kLargestDivisor = uint64_t{1} << 15;
};

template <typename Sample>
inline uint64_t ReciprocalOf(uint64_t divisor) {
    constexpr uint64_t one = uint64_t{1} << Reciprocal<Sample>::kShift;
    return (one + divisor - 1) / divisor;
}

template <typename Sample>
inline uint32_t DivideByReciprocal(uint32_t sum, uint64_t reciprocal) {
    return static_cast<uint32_t>((sum * reciprocal) >> Reciprocal<Sample>::kShift);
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

// Each band row along the line: destination pixel m sits at m * xStep, which
// lies below (srcWidth - 1) * 16384, so its pair of source pixels is
// position >> 14 and the next one, and its fraction is the low 14 bits. A
// single-pixel source (xStep 0) blends pixel 0 with itself.
template <typename Sample, int Spp>
void BlendRowsOf(const ReducerContext* context, const uint8_t* source, uint8_t* workRows) {
    const std::size_t dstSamples = static_cast<std::size_t>(context->dstWidth) * Spp;
    const std::size_t next = context->srcWidth > 1 ? Spp : 0;
    const uint32_t step = context->xStep;
    const int32_t width = context->dstWidth;
    Sample* work = reinterpret_cast<Sample*>(workRows);
    for (int32_t row = 0; row < context->bandLines; ++row) {
        const Sample* src = SourceRow<Sample>(source + static_cast<std::ptrdiff_t>(row) * context->srcStride);
        uint32_t position = 0;
        for (int32_t m = 0; m < width; ++m) {
            const Sample* earlier = src + static_cast<std::size_t>(position >> 14) * Spp;
            const uint32_t fraction = position & kQ14Mask;
            for (int s = 0; s < Spp; ++s)
                work[static_cast<std::size_t>(m) * Spp + s] =
                    static_cast<Sample>(Blend(earlier[s], earlier[s + next], fraction));
            position += step;
        }
        work += dstSamples;
    }
}

template <typename Sample>
void BlendLinesOf(const uint8_t* earlier, const uint8_t* later, uint32_t fraction, uint8_t* destination,
                  std::size_t samples) {
    const Sample* a = SourceRow<Sample>(earlier);
    const Sample* b = SourceRow<Sample>(later);
    Sample* out = reinterpret_cast<Sample*>(destination);
    const uint32_t keep = kQ14One - fraction;
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = static_cast<Sample>((a[i] * keep + b[i] * fraction) >> 14);
}

// Sums down the columns: one sum per source sample, wide enough (chosen at
// set-up from the tallest block) that no block's column sum can wrap.
template <typename Sample, typename Sum>
void AccumulateRowsOf(void* sumsOut, const uint8_t* source, std::ptrdiff_t stride, int32_t rows,
                      std::size_t samples, bool fresh) {
    Sum* sums = static_cast<Sum*>(sumsOut);
    for (int32_t row = 0; row < rows; ++row, source += stride) {
        const Sample* src = SourceRow<Sample>(source);
        if (fresh && row == 0) {
            for (std::size_t i = 0; i < samples; ++i) sums[i] = static_cast<Sum>(src[i]);
        } else {
            for (std::size_t i = 0; i < samples; ++i) sums[i] = static_cast<Sum>(sums[i] + src[i]);
        }
    }
}

// Across the columns of each block: the block sum of every sample position,
// then its truncated mean over columnCounts[m] * lines samples. When every
// block is small enough, one reciprocal per distinct block width (computed
// here, once per destination line) replaces the division; otherwise the sums
// are 64-bit and divided as they are. Both give the same quotient.
template <typename Sample, int Spp, typename Sum>
void FinishBlockOf(const ReducerContext* context, const void* sumsIn, uint32_t lines, uint8_t* destination) {
    const Sum* sums = static_cast<const Sum*>(sumsIn);
    Sample* dst = reinterpret_cast<Sample*>(destination);
    const int32_t* ends = context->columnTable;
    const int32_t* counts = context->columnCounts;
    const int32_t width = context->dstWidth;
    const uint64_t narrowest = static_cast<uint64_t>(context->minColumnCount);
    const int32_t classes = context->columnClasses;
    const bool byReciprocal =
        classes > 0 && (narrowest + static_cast<uint64_t>(classes) - 1) * lines <= Reciprocal<Sample>::kLargestDivisor;

    const Sum* column = sums;
    const Sum* columnEnd = sums;
    if (byReciprocal) {
        uint64_t reciprocal[ReducerDivisorClasses];
        for (int32_t i = 0; i < classes; ++i)
            reciprocal[i] = ReciprocalOf<Sample>((narrowest + static_cast<uint64_t>(i)) * lines);
        for (int32_t m = 0; m < width; ++m) {
            columnEnd = sums + static_cast<std::size_t>(ends[m]) * Spp;
            uint32_t blockSum[Spp] = {};
            for (; column < columnEnd; column += Spp)
                for (int s = 0; s < Spp; ++s) blockSum[s] += static_cast<uint32_t>(column[s]);
            const uint64_t r = reciprocal[counts[m] - context->minColumnCount];
            for (int s = 0; s < Spp; ++s)
                dst[static_cast<std::size_t>(m) * Spp + s] = static_cast<Sample>(DivideByReciprocal<Sample>(blockSum[s], r));
        }
        return;
    }
    for (int32_t m = 0; m < width; ++m) {
        columnEnd = sums + static_cast<std::size_t>(ends[m]) * Spp;
        uint64_t blockSum[Spp] = {};
        for (; column < columnEnd; column += Spp)
            for (int s = 0; s < Spp; ++s) blockSum[s] += static_cast<uint64_t>(column[s]);
        const uint64_t count = static_cast<uint64_t>(counts[m]) * lines;
        for (int s = 0; s < Spp; ++s)
            dst[static_cast<std::size_t>(m) * Spp + s] = static_cast<Sample>(blockSum[s] / count);
    }
}

}  // namespace reduce
