// Setting up and releasing a reduction: the argument checks, the choice of
// decimation, linear blending or block means, and the tables and Q14 steps
// each of them works from. All of the engine's floating-point work is here.
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/platform.h"
#include "platform/workers.h"
#include "reduce/reducer_context.h"
#include "enlarge/line_blend.h"
#include "reduce/block_gather.h"
#include "reduce/line_tables.h"
#include "reduce/row_gather.h"
#include "reduce/row_kernels.h"

namespace {

// The linear variant works in Q14 positions: (size - 1) * 16384 must fit a
// signed 32-bit integer, so neither source size may pass 131072.
constexpr int32_t kLargestLinearSize = 131072;

int SamplesPerPixel(int16_t pixelKind) {
    switch (pixelKind) {
        case 0: return 1;
        case 1:
        case 4: return 3;
        case 2:
        case 3:
        case 5:
        case 6: return 4;
        default: return 0;
    }
}

// Heap memory for `count` items of `size` bytes; null when the size does not
// fit the address space or the heap refuses.
void* AllocateArray(uint64_t count, uint64_t size) {
    if (count == 0 || count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
    return platform::HeapAllocate(static_cast<std::size_t>(count * size));
}

int32_t* AllocateEntries(int32_t count) {
    return static_cast<int32_t*>(AllocateArray(static_cast<uint64_t>(count), sizeof(int32_t)));
}

// The left-out positions of `size` (reduce::DecimationPositions), then
// `size` as the end mark.
int32_t* BuildDecimationTable(int32_t size, int32_t drop) {
    int32_t* table = AllocateEntries(drop + 1);
    if (table == nullptr) return nullptr;
    reduce::DecimationPositions positions(size, drop);
    for (int32_t k = 0; k <= drop; ++k) table[k] = positions.Next();
    return table;
}

// The exclusive end of each of the `dst` blocks of `src` (columns or lines,
// reduce::BlockEnds), then `src` + 1 as the end mark. `counts` takes the size
// of each block.
bool BuildAreaTables(int32_t src, int32_t dst, int32_t*& ends, int32_t*& counts) {
    ends = AllocateEntries(dst + 1);
    counts = AllocateEntries(dst);
    if (ends == nullptr || counts == nullptr) return false;
    reduce::BlockEnds blockEnds(src, dst);
    int32_t previous = 0;
    for (int32_t m = 0; m < dst; ++m) {
        const int32_t end = blockEnds.Next();
        ends[m] = end;
        counts[m] = end - previous;
        previous = end;
    }
    ends[dst] = blockEnds.Next();
    return true;
}

void ReleaseContext(ReducerContext* context) {
    platform::HeapRelease(context->carryRow);
    platform::HeapRelease(context->taskSums);
    platform::HeapRelease(context->columnTable);
    platform::HeapRelease(context->lineTable);
    platform::HeapRelease(context->columnCounts);
    platform::HeapRelease(context->lineCounts);
    platform::HeapRelease(context->workRows);
    platform::HeapRelease(context->columnPlan);
    platform::HeapRelease(context->ranges);
    platform::HeapRelease(context->rangePlan);
    platform::HeapRelease(context);
}

// Bytes of one per-sample block sum: the narrowest width that no column of
// the tallest block can overflow, whatever the samples hold.
int SumBytes(const ReducerContext& context, int sampleBytes) {
    int32_t tallest = 0;
    for (int32_t m = 0; m < context.dstLines; ++m)
        if (context.lineCounts[m] > tallest) tallest = context.lineCounts[m];
    const uint64_t largestSample = sampleBytes == 1 ? 0xFF : 0xFFFF;
    const uint64_t largestSum = largestSample * static_cast<uint64_t>(tallest);
    if (largestSum <= 0xFFFF) return 2;
    if (largestSum <= 0xFFFFFFFF) return 4;
    return 8;
}

// The column block widths of the area variant differ by little: when they
// span at most ReducerDivisorClasses values, each destination line divides
// by one reciprocal per width. The row kernels also take equal widths, and
// widths of N or N + 1, in loops of their own.
void ClassifyColumnBlocks(ReducerContext& context) {
    const int32_t* counts = context.columnCounts;
    int32_t narrowest = counts[0];
    int32_t widest = narrowest;
    bool equal = true;
    for (int32_t m = 1; m < context.dstWidth; ++m) {
        if (counts[m] < narrowest) narrowest = counts[m];
        if (counts[m] > widest) widest = counts[m];
        if (m < context.dstWidth - 1 && counts[m] != counts[0]) equal = false;
    }
    const int32_t span = widest - narrowest + 1;
    context.minColumnCount = narrowest;
    context.columnClasses = span <= ReducerDivisorClasses ? span : 0;
    context.uniformColumns = equal ? counts[0] : 0;
    // Block m starts at the end of block m - 1 and reads `widest` columns.
    int32_t masked = 0;
    while (masked < context.dstWidth &&
           (masked == 0 ? 0 : context.columnTable[masked - 1]) + static_cast<int64_t>(widest) <= context.srcWidth)
        ++masked;
    context.maskedBlocks = masked;
}

// The shuffle plan of the linear variant's rows, where the processor runs
// shuffles and the row is wide enough for a block. False when memory runs
// out.
bool PlanColumns(ReducerContext& context, int sampleBytes) {
    if (ActiveRowLoops() < RowLoops::Shuffles) return true;
    const std::size_t spp = static_cast<std::size_t>(context.samplesPerPixel);
    const std::size_t bytes = static_cast<std::size_t>(sampleBytes);
    const std::size_t most = static_cast<std::size_t>(context.dstWidth) * spp / GatherSamples(bytes);
    if (most == 0) return true;
    auto* plan = static_cast<GatherBlock*>(AllocateArray(most, sizeof(GatherBlock)));
    if (plan == nullptr) return false;
    context.columnPlan = plan;
    const std::size_t next = context.srcWidth > 1 ? spp : 0;
    const std::size_t blocks = PlanGathers(static_cast<std::size_t>(context.dstWidth), spp, bytes, context.xStep,
                                           next, static_cast<std::size_t>(context.srcWidth) * spp, plan);
    context.planBlocks = static_cast<int32_t>(blocks);
    // The pixel the last block ends in may be only partly planned.
    context.plannedPixels = static_cast<int32_t>(blocks * GatherSamples(bytes) / spp);
    return true;
}

// The shuffle plan of the area variant's lines (16-bit sums of bytes or
// 32-bit sums), where the processor runs shuffles: the leading blocks of the
// narrowest width of all but the last block, or one column more, up to the
// widest the gathers take. False when memory runs out.
bool PlanBlocks(ReducerContext& context, int sumBytes) {
    // Equal widths of 3 and 4 columns, and of 2 for 32-bit sums, have faster
    // loops of their own.
    const int32_t uniform = context.uniformColumns;
    if (ActiveRowLoops() < RowLoops::Shuffles || uniform == 3 || uniform == 4 || (uniform == 2 && sumBytes == 4))
        return true;
    const int32_t* counts = context.columnCounts;
    const int32_t blocks = context.dstWidth;
    int32_t narrow = counts[0];
    for (int32_t m = 1; m < blocks - 1; ++m)
        if (counts[m] < narrow) narrow = counts[m];
    if (narrow > kMostBlockTaps) return true;
    int32_t taps = narrow;
    for (int32_t m = 0; m < blocks; ++m)
        if (counts[m] == narrow + 1 && narrow + 1 <= kMostBlockTaps) taps = narrow + 1;
    auto* plan = static_cast<BlockGather*>(AllocateArray(static_cast<uint64_t>(blocks), sizeof(BlockGather)));
    if (plan == nullptr) return false;
    context.columnPlan = plan;
    std::size_t planned = 0;
    const std::size_t spp = static_cast<std::size_t>(context.samplesPerPixel);
    context.planBlocks = static_cast<int32_t>(PlanBlockGathers(
        context.columnTable, counts, static_cast<std::size_t>(blocks), spp,
        static_cast<std::size_t>(context.srcWidth) * spp, static_cast<std::size_t>(sumBytes), narrow, taps, plan,
        planned));
    context.plannedPixels = static_cast<int32_t>(planned);
    context.planNarrow = narrow;
    context.planTaps = taps;
    return true;
}

// Builds the variant's tables or steps and the carried row. False when
// memory runs out; what was taken is then released with the context.
bool Prepare(ReducerContext& context, int sampleBytes) {
    const uint64_t rowSamples = static_cast<uint64_t>(context.srcWidth) * context.samplesPerPixel;
    int sumBytes = 2;
    if (context.method == 1) {
        context.columnTable = BuildDecimationTable(context.srcWidth, context.dropColumns);
        context.lineTable = BuildDecimationTable(context.srcLines, context.dropLines);
        if (context.columnTable == nullptr || context.lineTable == nullptr) return false;
    } else if (context.linear) {
        context.xStep = reduce::LinearStep(context.srcWidth, context.dstWidth);
        context.yStep = reduce::LinearStep(context.srcLines, context.dstLines);
        context.yPos = 0;
        if (!PlanColumns(context, sampleBytes)) return false;
    } else {
        if (!BuildAreaTables(context.srcWidth, context.dstWidth, context.columnTable, context.columnCounts) ||
            !BuildAreaTables(context.srcLines, context.dstLines, context.lineTable, context.lineCounts))
            return false;
        ClassifyColumnBlocks(context);
        sumBytes = SumBytes(context, sampleBytes);
        if ((sumBytes == 4 || (sampleBytes == 1 && sumBytes == 2)) && !PlanBlocks(context, sumBytes)) return false;
    }
    context.rowOps =
        SelectRowOps(sampleBytes, context.samplesPerPixel, sumBytes, ActiveRowLoops() != RowLoops::Reference);
    // The area variant carries one block sum per source sample; linear and
    // decimation one row of samples.
    const uint64_t carryBytes = context.method == 2 && !context.linear ? static_cast<uint64_t>(sumBytes) : sampleBytes;
    context.carryRow = AllocateArray(rowSamples, carryBytes);
    return context.rowOps != nullptr && context.carryRow != nullptr;
}

}  // namespace

extern "C" {

int16_t ReducerOpen(uint8_t method, int32_t bitsPerSample, int16_t pixelKind, int32_t srcWidth, int32_t srcLines,
                    int32_t dstWidth, int32_t dstLines, int32_t srcStride, int32_t dstStride,
                    ReducerContext** contextOut) {
    if (contextOut == nullptr) return 0;
    if (dstWidth > srcWidth || dstLines > srcLines || dstWidth < 1 || dstLines < 1) return 0;
    if (method != 1 && method != 2) return 0;
    if (bitsPerSample != 1 && bitsPerSample != 8 && bitsPerSample != 10 && bitsPerSample != 12) return 0;
    const int samplesPerPixel = SamplesPerPixel(pixelKind);
    if (samplesPerPixel == 0) return 0;
    // Word samples are read and written as 16-bit words: every row must
    // start on a word.
    if (bitsPerSample > 8 && ((srcStride | dstStride) & 1) != 0) return 0;
    // The area tables end with size + 1 as their end mark.
    if (srcWidth == std::numeric_limits<int32_t>::max() || srcLines == std::numeric_limits<int32_t>::max()) return 0;
    // Linear when the columns are reduced by less than 2 (srcWidth < 2 * dstWidth,
    // the double-precision ratio below 2.0).
    const bool linear = reduce::BlendsLinearly(method, srcWidth, dstWidth);
    if (linear && (srcWidth > kLargestLinearSize || srcLines > kLargestLinearSize)) return 0;

    auto* context = static_cast<ReducerContext*>(platform::HeapAllocate(sizeof(ReducerContext)));
    if (context == nullptr) return 0;
    std::memset(context, 0, sizeof *context);
    context->method = method;
    context->bitsPerSample = bitsPerSample;
    context->pixelKind = pixelKind;
    context->samplesPerPixel = samplesPerPixel;
    context->srcWidth = srcWidth;
    context->srcLines = srcLines;
    context->dstWidth = dstWidth;
    context->dstLines = dstLines;
    context->srcStride = srcStride;
    context->dstStride = dstStride;
    context->dropColumns = srcWidth - dstWidth;
    context->dropLines = srcLines - dstLines;
    context->firstEntry = -1;
    context->lastEntry = -1;
    context->linear = linear ? 1 : 0;

    if (!Prepare(*context, (bitsPerSample + 7) / 8)) {
        ReleaseContext(context);
        return 0;
    }
    *contextOut = context;
    return 1;
}

}  // extern "C"

int16_t ReducerSetWorkers(ReducerContext* context, platform::Workers* workers) {
    if (context == nullptr) return 0;
    context->workers = nullptr;
    if (workers == nullptr || workers->Threads() < 2 || context->method != 2) return 1;
    // The linear variant's runs take their rows as each band comes.
    if (context->linear) {
        context->workers = workers;
        return 1;
    }
    const int32_t rows = workers->Threads() - 1;
    if (rows > context->taskRows) {
        const uint64_t rowBytes = static_cast<uint64_t>(context->srcWidth) * context->samplesPerPixel *
                                  context->rowOps->sumBytes;
        void* sums = AllocateArray(static_cast<uint64_t>(rows), rowBytes);
        if (sums == nullptr) return 0;
        platform::HeapRelease(context->taskSums);
        context->taskSums = sums;
        context->taskRows = rows;
    }
    context->workers = workers;
    return 1;
}

extern "C" {

int16_t ReducerClose(ReducerContext* context) {
    if (context != nullptr) ReleaseContext(context);
    return 1;
}

}  // extern "C"

int16_t ReducerPlanRanges(ReducerContext* context, const int32_t* firstColumns, int32_t count) {
    if (context == nullptr) return 0;
    platform::HeapRelease(context->ranges);
    platform::HeapRelease(context->rangePlan);
    context->ranges = nullptr;
    context->rangePlan = nullptr;
    context->rangeCount = 0;
    // Only lines whose blocks have a plan of their own have plans in ranges.
    if (!ReducerSplitsColumns(context) || context->columnPlan == nullptr || count < 1) return 1;
    const int32_t blocks = context->dstWidth;
    auto* ranges = static_cast<ReducerRange*>(AllocateArray(static_cast<uint64_t>(count), sizeof(ReducerRange)));
    auto* plan = static_cast<BlockGather*>(AllocateArray(static_cast<uint64_t>(blocks), sizeof(BlockGather)));
    int32_t* ends = AllocateEntries(blocks);
    const auto release = [&] {
        platform::HeapRelease(ranges);
        platform::HeapRelease(plan);
        platform::HeapRelease(ends);
    };
    if (ranges == nullptr || plan == nullptr || ends == nullptr) {
        release();
        return 0;
    }
    const std::size_t spp = static_cast<std::size_t>(context->samplesPerPixel);
    int32_t entries = 0;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t first = firstColumns[k];
        const int32_t end = k + 1 < count ? firstColumns[k + 1] : context->srcWidth;
        // Ranges of whole blocks, in order.
        if (first >= end || ReducerBlockEnd(context, first) != first || ReducerBlockEnd(context, end) != end ||
            (k == 0 && first != 0)) {
            release();
            return 1;
        }
        const int32_t firstBlock = first == 0 ? 0 : BlocksEndingBy(context, first);
        const int32_t endBlock = BlocksEndingBy(context, end);
        // The range's block ends from its own first column.
        for (int32_t m = firstBlock; m < endBlock; ++m) ends[m - firstBlock] = context->columnTable[m] - first;
        std::size_t planned = 0;
        const std::size_t made = PlanBlockGathers(
            ends, context->columnCounts + firstBlock, static_cast<std::size_t>(endBlock - firstBlock), spp,
            static_cast<std::size_t>(end - first) * spp, context->rowOps->sumBytes, context->planNarrow,
            context->planTaps, plan + entries, planned);
        ranges[k] = ReducerRange{first, end, firstBlock, entries, static_cast<int32_t>(made), static_cast<int32_t>(planned)};
        entries += static_cast<int32_t>(made);
    }
    platform::HeapRelease(ends);
    context->ranges = ranges;
    context->rangePlan = plan;
    context->rangeCount = count;
    return 1;
}
