// Replication enlargement: pixels and lines are repeated as the column and
// line ReplicationMaps say. Each row of the band is widened into the band's
// temporary block; the widened rows then go to the destination, each once plus
// the copies the line map asks for. The band's last widened row is carried to
// the next band.
#include <cstdint>

#include "enlarge/band_rows.h"
#include "enlarge/enlarge.h"
#include "enlarge/line_blend.h"
#include "enlarge/row_shuffle.h"

namespace {

// The source pixel of every destination pixel of a widened row. Every row is
// widened alike (the map and the row's insertion budget start afresh on each
// row), so the decisions are read from the map once per job, into the column
// plan.
//
// A "1" is honoured only while at least two insertions are left; the "2"s
// after an honoured "1" add a copy each. Insertions the map does not place go
// to the row's end as copies of its last pixel.
void MapColumns(const ScalerState& state, std::uint32_t srcPixels, std::uint32_t dstPixels,
                std::uint32_t* sourceOf) {
    const char* cursor = state.xMap;
    std::int32_t budget = state.xInsertions;
    std::uint32_t j = 0;
    auto emit = [&](std::uint32_t pixel) {
        if (j < dstPixels) sourceOf[j++] = pixel;
    };
    for (std::uint32_t p = 0; p < srcPixels; ++p) {
        emit(p);
        if (*cursor++ == '1' && budget > 1) {
            emit(p);
            while (*cursor == '2') {
                emit(p);
                ++cursor;
                --budget;
            }
            --budget;
        }
    }
    const std::uint32_t last = j > 0 ? sourceOf[j - 1] : 0;
    while (j < dstPixels) sourceOf[j++] = last;
}

// The reference loop: widens `pixels` pixels by their source pixels.
template <typename Sample, int Spp>
void WidenRow(const Sample* source, Sample* widened, const std::uint32_t* sourceOf, std::uint32_t pixels) {
    for (std::uint32_t j = 0; j < pixels; ++j) {
        const Sample* pixel = source + static_cast<std::size_t>(sourceOf[j]) * Spp;
        for (int c = 0; c < Spp; ++c) widened[c] = pixel[c];
        widened += Spp;
    }
}

template <typename Sample, int Spp>
std::int16_t ReplicateBand(ScalerState& state, const Sample* src, Sample* dst, std::uint32_t count) {
    // Lines past the image's last source line (which leaves one line to go
    // once a band has run) have nothing to add.
    if (count == 0 || ImageComplete(state)) return 0;
    const auto dstPixels = static_cast<std::uint32_t>(state.dstRowSamples / Spp);
    const std::size_t rowSamples = static_cast<std::size_t>(dstPixels) * Spp;
    const std::size_t srcStride = state.srcStride, dstStride = state.dstStride;

    int runs = 1;
    BandBlock<Sample> block(count, state.dstStride, runs);
    if (!block.ok()) return ScalerNoMemory;
    Sample* const rows = block.rows();

    // Horizontal pass, a row at a time as the vertical pass reaches it, so
    // that the row it copies is still in the cache.
    const std::uint32_t* const sourceOf = PlanTable<std::uint32_t>(state);
    const ShuffleBlock* const plan = PlanBlocks<std::uint32_t>(state, dstPixels);
    const std::size_t perBlock = PixelsPerBlock(Spp, sizeof(Sample));
    const std::size_t blocks = ActiveRowLoops() >= RowLoops::Shuffles ? state.shuffleBlocks : 0;
    const auto done = static_cast<std::uint32_t>(blocks * perBlock);
    auto widenedRow = [&](std::uint32_t r) -> const Sample* {
        const Sample* row = src + r * srcStride;
        Sample* widened = rows + r * dstStride;
        if (blocks > 0) ShuffleCopy(row, sizeof(Sample), plan, blocks, perBlock * Spp, widened);
        WidenRow<Sample, Spp>(row, widened + done * Spp, sourceOf + done, dstPixels - done);
        return widened;
    };

    // Vertical pass. The first band's first row has nothing before it; later
    // bands start from the row carried over.
    Sample* const carried = CarriedRow<Sample>(state);
    std::int32_t written = 0;
    auto put = [&](const Sample* line) { CopyRow(dst + static_cast<std::size_t>(written++) * dstStride, line, rowSamples); };

    const Sample* current = state.firstBand ? widenedRow(0) : carried;
    std::uint32_t next = state.firstBand ? 1 : 0;  // temporary row after `current`
    const std::uint32_t lines = state.firstBand ? count - 1 : count;
    state.firstBand = 0;
    for (std::uint32_t i = 0; i < lines; ++i) {
        put(current);
        --state.srcLinesToGo;
        if (*state.yMapCursor++ == '1' && state.yInsertions > 0) {
            put(current);
            while (*state.yMapCursor == '2') {
                put(current);
                ++state.yMapCursor;
                --state.yInsertions;
            }
            --state.yInsertions;
        }
        current = widenedRow(next++);
        if (state.srcLinesToGo < 2) break;
    }
    if (state.srcLinesToGo > 1) {
        CopyRow(carried, current, rowSamples);
    } else {
        // The image's last source line: it takes every insertion still owed.
        // Its own map character is not read.
        put(current);
        for (std::int32_t i = 0; i < state.yInsertions; ++i) put(current);
    }
    return static_cast<std::int16_t>(written);
}

// Samples per pixel by layout, chosen once per band.
template <typename Sample>
std::int16_t ReplicateByKind(ScalerState& state, const Sample* src, Sample* dst, std::uint32_t count) {
    switch (SamplesPerPixel(state.pixelKind)) {
        case 1: return ReplicateBand<Sample, 1>(state, src, dst, count);
        case 3: return ReplicateBand<Sample, 3>(state, src, dst, count);
        default: return ReplicateBand<Sample, 4>(state, src, dst, count);
    }
}

// The column plan of a replicating job: the source pixel of every
// destination pixel, and the shuffle blocks planned from them.
template <typename Sample, int Spp>
std::int16_t PlanWidening(ScalerState& state) {
    const auto srcPixels = static_cast<std::uint32_t>(state.srcRowSamples / Spp);
    const auto dstPixels = static_cast<std::uint32_t>(state.dstRowSamples / Spp);
    std::uint32_t* sourceOf = nullptr;
    ShuffleBlock* blocks = nullptr;
    if (!TakeColumnPlan(state, dstPixels, PixelsPerBlock(Spp, sizeof(Sample)), sourceOf, blocks))
        return ScalerNoMemory;
    MapColumns(state, srcPixels, dstPixels, sourceOf);
    state.shuffleBlocks = static_cast<std::uint32_t>(PlanShuffles<Spp, sizeof(Sample)>(
        dstPixels, srcPixels * Spp, 0,
        [sourceOf](std::size_t j) { return static_cast<std::size_t>(sourceOf[j]) * Spp; },
        [](std::size_t) { return 0; }, blocks));
    return ScalerOk;
}

template <typename Sample>
std::int16_t PlanWideningByKind(ScalerState& state) {
    switch (SamplesPerPixel(state.pixelKind)) {
        case 1: return PlanWidening<Sample, 1>(state);
        case 3: return PlanWidening<Sample, 3>(state);
        default: return PlanWidening<Sample, 4>(state);
    }
}

}  // namespace

std::int16_t PlanReplicationColumns(ScalerState& state) {
    return state.bitsPerSample > 8 ? PlanWideningByKind<std::uint16_t>(state) : PlanWideningByKind<std::uint8_t>(state);
}

std::int16_t ReplicateBand8(ScalerState& state, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count) {
    return ReplicateByKind(state, src, dst, count);
}
std::int16_t ReplicateBand16(ScalerState& state, const std::uint16_t* src, std::uint16_t* dst, std::uint32_t count) {
    return ReplicateByKind(state, src, dst, count);
}
