// Replication enlargement: pixels and lines are repeated as the column and
// line ReplicationMaps say. Each row of the band is widened into the band's
// temporary block; the widened rows then go to the destination, each once plus
// the copies the line map asks for, in runs spread over the state's workers.
// The band's last widened row is carried to the next band.
#include <algorithm>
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

// The counters of the vertical pass, which the state carries from band to
// band: the place in the line map, the insertions left, the source lines to
// go, and the lines the band has written.
struct LineWalk {
    const char* cursor;
    std::int32_t insertions;
    std::int32_t linesToGo;
    std::int32_t written;
};

// Steps the walk over one source line, calling put(n) for each destination
// line n of the band that repeats it.
template <typename Put>
void WalkLine(LineWalk& walk, Put&& put) {
    put(walk.written++);
    --walk.linesToGo;
    if (*walk.cursor++ == '1' && walk.insertions > 0) {
        put(walk.written++);
        while (*walk.cursor == '2') {
            put(walk.written++);
            ++walk.cursor;
            --walk.insertions;
        }
        --walk.insertions;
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

    // The source lines the band walks: each row after the first (the first
    // band's first row, or the row carried from the band before) follows
    // one, until the one before the image's last source line.
    const bool firstBand = state.firstBand != 0;
    const std::uint32_t lines = firstBand ? count - 1 : count;
    const std::int32_t toGo = state.srcLinesToGo;
    const std::uint32_t walked = lines == 0 ? 0 : std::min(lines, toGo > 2 ? static_cast<std::uint32_t>(toGo - 1) : 1u);

    int runs = RunsFor(state, walked);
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
    // Each row has its place in the block.
    auto rowAt = [&](std::uint32_t r) -> Sample* { return rows + r * dstStride; };
    auto widenInto = [&](std::uint32_t r, Sample* widened) -> const Sample* {
        const Sample* row = src + r * srcStride;
        if (blocks > 0) ShuffleCopy(row, sizeof(Sample), plan, blocks, perBlock * Spp, widened);
        WidenRow<Sample, Spp>(row, widened + done * Spp, sourceOf + done, dstPixels - done);
        return widened;
    };
    auto widenedRow = [&](std::uint32_t r) { return widenInto(r, rowAt(r)); };
    auto line = [&](std::int32_t n) { return dst + static_cast<std::size_t>(n) * dstStride; };

    // Vertical pass, in runs of consecutive source lines: a run walks the
    // counters over the lines before its own without writing them, widens
    // the row of its first line again (into a row of its own), and writes
    // its lines as one run would.
    Sample* const carried = CarriedRow<Sample>(state);
    const std::uint32_t next = firstBand ? 1 : 0;  // the row after the first line's
    const LineWalk start{state.yMapCursor, state.yInsertions, toGo, 0};
    LineWalk finish = start;
    SpreadRuns(state, runs, walked, [&](int run, std::uint32_t begin, std::uint32_t end) {
        LineWalk walk = start;
        for (std::uint32_t i = 0; i < begin; ++i) WalkLine(walk, [](std::int32_t) {});
        const Sample* current = begin > 0     ? widenInto(next + begin - 1, rowAt(count + static_cast<std::uint32_t>(run) - 1))
                                : firstBand ? widenedRow(0)
                                            : carried;
        for (std::uint32_t i = begin; i < end; ++i) {
            WalkLine(walk, [&](std::int32_t n) { CopyRow(line(n), current, rowSamples); });
            current = widenedRow(next + i);
        }
        if (end == walked) finish = walk;
    });
    state.firstBand = 0;
    state.yMapCursor = finish.cursor;
    state.yInsertions = finish.insertions;
    state.srcLinesToGo = finish.linesToGo;
    std::int32_t written = finish.written;

    // The row after the last line walked, or the band's first row when it
    // walked none.
    const Sample* const current = walked > 0 ? rowAt(next + walked - 1) : firstBand ? rowAt(0) : carried;
    auto put = [&](const Sample* row) { CopyRow(line(written++), row, rowSamples); };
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
