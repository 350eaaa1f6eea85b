// Interpolation enlargement: separable linear interpolation in Q14 fixed
// point. Each row of the band is stretched to the destination width into the
// band's temporary block when the vertical pass reaches it (rows of equal
// widths are read in place); destination lines are formed between
// consecutive stretched rows. The vertical position, the source line counters
// and the band's last stretched row are carried in the state.
#include <cstdint>

#include "enlarge/band_rows.h"
#include "enlarge/enlarge.h"
#include "enlarge/line_blend.h"
#include "enlarge/row_shuffle.h"

namespace {

constexpr std::uint32_t kOne = 16384;  // 1.0 in Q14

// Where a destination pixel of a stretched row comes from: the offset in the
// row, in samples, of its earlier source pixel (the later one follows it) and
// the fraction between the two. Every row is stretched alike, so the taps are
// worked out once per job, into the column plan.
struct Tap {
    std::uint32_t earlier;
    std::int16_t fraction;
};

// Destination pixel j sits at j * xStep while that position stays within the
// last pair of source pixels and j is not the row's last pixel; the pixels
// after those repeat the last of them, so the row's last pixel repeats the
// one before it. A position on a source pixel (a multiple of 16384) belongs
// to the pair before it, with fraction 16384; position 0 to the first pair.
// Needs a source of two pixels or more.
template <int Spp>
void MapColumns(const ScalerState& state, std::uint32_t srcPixels, std::uint32_t dstPixels, Tap* taps) {
    const std::uint32_t end = kOne * (srcPixels - 1);
    std::uint32_t j = 0;
    for (std::uint32_t pos = 0; j + 1 < dstPixels && pos <= end; ++j, pos += state.xStep) {
        const std::uint32_t k = pos == 0 ? 0 : (pos - 1) >> 14;
        taps[j] = Tap{k * Spp, static_cast<std::int16_t>(pos - (k << 14))};
    }
    const Tap last = taps[j - 1];
    while (j < dstPixels) taps[j++] = last;
}

// The reference loop: stretches `pixels` pixels by their taps.
template <typename Sample, int Spp>
void StretchRow(const Sample* source, Sample* stretched, const Tap* taps, std::uint32_t pixels) {
    for (std::uint32_t j = 0; j < pixels; ++j) {
        const Sample* a = source + taps[j].earlier;
        const std::int16_t f = taps[j].fraction;
        for (int c = 0; c < Spp; ++c) stretched[c] = Lerp(a[c], a[c + Spp], f);
        stretched += Spp;
    }
}

// A source one pixel wide has no pair to interpolate: its pixel is repeated.
template <typename Sample, int Spp>
void RepeatPixel(const Sample* source, Sample* stretched, std::uint32_t dstPixels) {
    for (std::uint32_t j = 0; j < dstPixels; ++j, stretched += Spp)
        for (int c = 0; c < Spp; ++c) stretched[c] = source[c];
}

inline void ShuffleBlend(const std::uint8_t* source, std::size_t later, const ShuffleBlock* plan,
                         std::size_t blocks, std::size_t blockSamples, std::uint8_t* out) {
    if (ActiveRowLoops() == RowLoops::Wide) return ShuffleBlend8Wide(source, later, plan, blocks, blockSamples, out);
    ShuffleBlend8(source, later, plan, blocks, blockSamples, out);
}
inline void ShuffleBlend(const std::uint16_t* source, std::size_t later, const ShuffleBlock* plan,
                         std::size_t blocks, std::size_t blockSamples, std::uint16_t* out) {
    ShuffleBlend16(source, later, plan, blocks, blockSamples, out);
}

template <typename Sample, int Spp>
std::int16_t InterpolateBand(ScalerState& state, const Sample* src, Sample* dst, std::uint32_t count) {
    // Lines past the image's last source line (which leaves one line to go
    // once a band has run) have nothing to add.
    if (count == 0 || ImageComplete(state)) return 0;
    // Under method 2 the row lengths hold widths in pixels.
    const auto srcPixels = static_cast<std::uint32_t>(state.srcRowSamples);
    const auto dstPixels = static_cast<std::uint32_t>(state.dstRowSamples);
    const std::size_t rowSamples = static_cast<std::size_t>(dstPixels) * Spp;
    const std::size_t srcStride = state.srcStride, dstStride = state.dstStride;
    const bool equalWidths = srcPixels == dstPixels;

    BandBlock<Sample> block(count, state.dstStride);
    if (!block.ok()) return ScalerNoMemory;
    Sample* const rows = block.rows();
    if (state.firstBand) state.yInsertions = state.dstLines;

    // Horizontal pass, a row at a time as the vertical pass reaches it, so
    // that the rows it blends are still in the cache. Rows of equal widths
    // are read where they are.
    const Tap* const taps = PlanTable<Tap>(state);
    // Only stretched rows have a plan.
    const ShuffleBlock* const plan = taps != nullptr ? PlanBlocks<Tap>(state, dstPixels) : nullptr;
    const std::size_t perBlock = PixelsPerBlock(Spp, sizeof(Sample));
    const std::size_t blocks = ActiveRowLoops() >= RowLoops::Shuffles ? state.shuffleBlocks : 0;
    const auto done = static_cast<std::uint32_t>(blocks * perBlock);
    auto stretchedRow = [&](std::uint32_t r) -> const Sample* {
        const Sample* row = src + r * srcStride;
        if (equalWidths) return row;
        Sample* stretched = rows + r * dstStride;
        if (srcPixels == 1) {
            RepeatPixel<Sample, Spp>(row, stretched, dstPixels);
        } else {
            if (blocks > 0) ShuffleBlend(row, Spp, plan, blocks, perBlock * Spp, stretched);
            StretchRow<Sample, Spp>(row, stretched + done * Spp, taps + done, dstPixels - done);
        }
        return stretched;
    };

    // Vertical pass.
    std::int32_t n = 0;
    auto line = [&]() { return dst + static_cast<std::size_t>(n) * dstStride; };
    if (state.srcLines == state.dstLines) {
        // Equal heights: every band is its own stretched rows, and the state
        // stays as it was at open.
        for (std::uint32_t r = 0; r < count; ++r, ++n) CopyRow(line(), stretchedRow(r), rowSamples);
        return static_cast<std::int16_t>(n);
    }

    Sample* const carried = CarriedRow<Sample>(state);
    const Sample* upper = state.firstBand ? stretchedRow(0) : carried;
    std::uint32_t next = state.firstBand ? 1 : 0;  // temporary row of the lower line
    const std::uint32_t pairs = state.firstBand ? count - 1 : count;
    state.firstBand = 0;
    // Lines still owed: with a truncated step the interpolated lines could
    // outnumber the destination's, so they stop there.
    const std::int32_t owed = state.yInsertions;
    for (std::uint32_t p = 0; p < pairs; ++p) {
        const Sample* lower = stretchedRow(next);
        const std::uint32_t end = kOne * static_cast<std::uint32_t>(state.srcLineIndex + 1);
        std::uint32_t f = state.yPos - kOne * static_cast<std::uint32_t>(state.srcLineIndex);
        while (state.yPos <= end && state.srcLinesToGo > 1 && n < owed) {
            BlendLine(upper, lower, f, line(), rowSamples);
            ++n;
            state.yPos += state.yStep;
            f += state.yStep;
        }
        upper = lower;
        ++next;
        --state.srcLinesToGo;
        ++state.srcLineIndex;
        if (state.srcLinesToGo < 2) break;
    }
    state.yInsertions -= n;

    if (state.srcLinesToGo > 1) {
        CopyRow(carried, upper, rowSamples);
    } else {
        // The image is complete: the lines still owed repeat its last source
        // line, stretched.
        for (std::int32_t i = 0; i < state.yInsertions; ++i, ++n) CopyRow(line(), upper, rowSamples);
    }
    return static_cast<std::int16_t>(n);
}

// The column plan of a stretching job: the taps, and the shuffle blocks
// planned from them.
template <typename Sample, int Spp>
std::int16_t PlanStretch(ScalerState& state) {
    const auto srcPixels = static_cast<std::uint32_t>(state.srcRowSamples);
    const auto dstPixels = static_cast<std::uint32_t>(state.dstRowSamples);
    Tap* taps = nullptr;
    ShuffleBlock* blocks = nullptr;
    if (!TakeColumnPlan(state, dstPixels, PixelsPerBlock(Spp, sizeof(Sample)), taps, blocks)) return ScalerNoMemory;
    MapColumns<Spp>(state, srcPixels, dstPixels, taps);
    state.shuffleBlocks = static_cast<std::uint32_t>(PlanShuffles<Spp, sizeof(Sample)>(
        dstPixels, srcPixels * Spp, Spp, [taps](std::size_t j) { return taps[j].earlier; },
        [taps](std::size_t j) { return taps[j].fraction; }, blocks));
    return ScalerOk;
}

}  // namespace

std::int16_t PlanInterpolationColumns(ScalerState& state) {
    // Rows of equal widths are copied, and a one-pixel source repeats its
    // pixel: neither needs a plan.
    if (state.srcRowSamples == state.dstRowSamples || state.srcRowSamples < 2) return ScalerOk;
    const bool wide = state.bitsPerSample > 8;
    switch (SamplesPerPixel(state.pixelKind)) {
        case 1: return wide ? PlanStretch<std::uint16_t, 1>(state) : PlanStretch<std::uint8_t, 1>(state);
        case 3: return wide ? PlanStretch<std::uint16_t, 3>(state) : PlanStretch<std::uint8_t, 3>(state);
        default: return wide ? PlanStretch<std::uint16_t, 4>(state) : PlanStretch<std::uint8_t, 4>(state);
    }
}

std::int16_t InterpolateBand8x1(ScalerState& state, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count) {
    return InterpolateBand<std::uint8_t, 1>(state, src, dst, count);
}
std::int16_t InterpolateBand8x3(ScalerState& state, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count) {
    return InterpolateBand<std::uint8_t, 3>(state, src, dst, count);
}
std::int16_t InterpolateBand8x4(ScalerState& state, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count) {
    return InterpolateBand<std::uint8_t, 4>(state, src, dst, count);
}
std::int16_t InterpolateBand16x1(ScalerState& state, const std::uint16_t* src, std::uint16_t* dst, std::uint32_t count) {
    return InterpolateBand<std::uint16_t, 1>(state, src, dst, count);
}
std::int16_t InterpolateBand16x3(ScalerState& state, const std::uint16_t* src, std::uint16_t* dst, std::uint32_t count) {
    return InterpolateBand<std::uint16_t, 3>(state, src, dst, count);
}
std::int16_t InterpolateBand16x4(ScalerState& state, const std::uint16_t* src, std::uint16_t* dst, std::uint32_t count) {
    return InterpolateBand<std::uint16_t, 4>(state, src, dst, count);
}
