// Interpolation enlargement: separable linear interpolation in Q14 fixed
// point. Each row of the band is stretched to the destination width into the
// band's temporary block when the vertical pass reaches it (rows of equal
// widths are read in place); destination lines are formed between
// consecutive stretched rows. The vertical position, the source line counters
// and the band's last stretched row are carried in the state.
#include <algorithm>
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

// The counters of the vertical pass, which the state carries from band to
// band: the position of the next destination line, the source lines to go,
// the index of the upper source line of the pair in hand, and the lines the
// band has made.
struct VerticalWalk {
    std::uint32_t yPos;
    std::int32_t linesToGo;
    std::int32_t lineIndex;
    std::int32_t made;
};

// Steps the walk over one pair of stretched rows, calling line(f, n) for
// each destination line n of the band between them, at fraction f. The
// lines stop at `owed`: with a truncated step the interpolated lines could
// outnumber the destination's.
template <typename Line>
void WalkPair(VerticalWalk& walk, std::uint32_t yStep, std::int32_t owed, Line&& line) {
    const std::uint32_t end = kOne * static_cast<std::uint32_t>(walk.lineIndex + 1);
    std::uint32_t f = walk.yPos - kOne * static_cast<std::uint32_t>(walk.lineIndex);
    while (walk.yPos <= end && walk.linesToGo > 1 && walk.made < owed) {
        line(f, walk.made);
        ++walk.made;
        walk.yPos += yStep;
        f += yStep;
    }
    --walk.linesToGo;
    ++walk.lineIndex;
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
    const bool equalHeights = state.srcLines == state.dstLines;

    // The pairs of stretched rows the band walks: each row after the first
    // (the first band's first row, or the row carried from the band before)
    // closes one, until the pair that ends on the image's last source line.
    const bool firstBand = state.firstBand != 0;
    const std::uint32_t pairs = firstBand ? count - 1 : count;
    const std::int32_t toGo = state.srcLinesToGo;
    const std::uint32_t walked = pairs == 0 ? 0 : std::min(pairs, toGo > 2 ? static_cast<std::uint32_t>(toGo - 1) : 1u);

    // The band's rows are spread over the workers in runs: of rows when the
    // heights are equal, else of pairs.
    int runs = RunsFor(state, equalHeights ? count : walked);
    BandBlock<Sample> block(count, state.dstStride, runs);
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
    // Source row r stretched into `stretched`; where the row lies.
    auto stretchInto = [&](std::uint32_t r, Sample* stretched) -> const Sample* {
        const Sample* row = src + r * srcStride;
        if (equalWidths) return row;
        if (srcPixels == 1) {
            RepeatPixel<Sample, Spp>(row, stretched, dstPixels);
        } else {
            if (blocks > 0) ShuffleBlend(row, Spp, plan, blocks, perBlock * Spp, stretched);
            StretchRow<Sample, Spp>(row, stretched + done * Spp, taps + done, dstPixels - done);
        }
        return stretched;
    };
    // Each row has its place in the block.
    auto rowAt = [&](std::uint32_t r) -> Sample* { return rows + r * dstStride; };
    auto stretchedRow = [&](std::uint32_t r) { return stretchInto(r, rowAt(r)); };
    auto line = [&](std::int32_t n) { return dst + static_cast<std::size_t>(n) * dstStride; };

    // Vertical pass.
    if (equalHeights) {
        // Equal heights: every band is its own stretched rows, and the state
        // stays as it was at open.
        SpreadRuns(state, runs, count, [&](int, std::uint32_t begin, std::uint32_t end) {
            for (std::uint32_t r = begin; r < end; ++r) CopyRow(line(static_cast<std::int32_t>(r)), stretchedRow(r), rowSamples);
        });
        return static_cast<std::int16_t>(count);
    }

    // A run takes consecutive pairs: it walks the counters over the pairs
    // before its own without making their lines, widens the row above its
    // first pair again (into a row of its own), and makes its pairs' lines
    // from the same rows at the same fractions as one run would.
    Sample* const carried = CarriedRow<Sample>(state);
    const std::uint32_t next = firstBand ? 1 : 0;  // the row that closes the first pair
    const VerticalWalk start{state.yPos, toGo, state.srcLineIndex, 0};
    const std::int32_t owed = state.yInsertions;
    const std::uint32_t yStep = state.yStep;
    VerticalWalk finish = start;
    SpreadRuns(state, runs, walked, [&](int run, std::uint32_t begin, std::uint32_t end) {
        VerticalWalk walk = start;
        for (std::uint32_t p = 0; p < begin; ++p) WalkPair(walk, yStep, owed, [](std::uint32_t, std::int32_t) {});
        const Sample* upper = begin > 0     ? stretchInto(next + begin - 1, rowAt(count + static_cast<std::uint32_t>(run) - 1))
                              : firstBand ? stretchedRow(0)
                                          : carried;
        for (std::uint32_t p = begin; p < end; ++p) {
            const Sample* lower = stretchedRow(next + p);
            WalkPair(walk, yStep, owed, [&](std::uint32_t f, std::int32_t n) { BlendLine(upper, lower, f, line(n), rowSamples); });
            upper = lower;
        }
        if (end == walked) finish = walk;
    });
    state.firstBand = 0;
    state.yPos = finish.yPos;
    state.srcLinesToGo = finish.linesToGo;
    state.srcLineIndex = finish.lineIndex;
    std::int32_t n = finish.made;
    state.yInsertions -= n;

    // The upper row of the pair after the last: the row that closed the last
    // pair, or the band's first row when it closed none.
    auto placeOf = [&](std::uint32_t r) -> const Sample* { return equalWidths ? src + r * srcStride : rowAt(r); };
    const Sample* const upper = walked > 0 ? placeOf(next + walked - 1) : firstBand ? placeOf(0) : carried;
    if (state.srcLinesToGo > 1) {
        CopyRow(carried, upper, rowSamples);
    } else {
        // The image is complete: the lines still owed repeat its last source
        // line, stretched.
        for (std::int32_t i = 0; i < state.yInsertions; ++i, ++n) CopyRow(line(n), upper, rowSamples);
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
