// Band processing: each band of source lines, in order from the top of the
// image, becomes the destination lines it completes. Whatever a later line
// needs from earlier bands stays in the context, so the image does not depend
// on how the host cuts the scan into bands.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "platform/workers.h"
#include "reduce/reducer_context.h"
#include "reduce/row_kernels.h"

namespace {

// The largest count of lines the signed 16-bit result can report.
constexpr uint64_t kLargestResult = 32767;

const uint8_t* RowAt(const uint8_t* first, int32_t stride, int32_t row) {
    return first + static_cast<std::ptrdiff_t>(stride) * row;
}

std::size_t DestinationRowBytes(const ReducerContext* context) {
    return static_cast<std::size_t>(context->dstWidth) * context->samplesPerPixel *
           static_cast<std::size_t>((context->bitsPerSample + 7) / 8);
}

// The least band rows a run of the linear variant takes on a thread of its
// own: every run but the first blends one row twice, so short runs would
// spend their share on it.
constexpr int32_t kLeastRowsPerRun = 8;

// `rows` work rows of `rowBytes` bytes; null when they cannot be had.
uint8_t* AllocateWorkRows(std::size_t rowBytes, int32_t rows) {
    const uint64_t bytes = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(rows);
    if (bytes > SIZE_MAX) return nullptr;
    return static_cast<uint8_t*>(platform::HeapAllocate(static_cast<std::size_t>(bytes)));
}

// One block's mean: `count` rows from `rows` added to the `carried` lines
// already summed in `sums` (none: the sums start afresh), then the mean of
// them all written to `out`; an empty block writes nothing.
void MeanOfBlock(const ReducerContext* context, void* sums, int32_t carried, const uint8_t* rows, int32_t count,
                 uint8_t* out) {
    const std::size_t samples = static_cast<std::size_t>(context->srcWidth) * context->samplesPerPixel;
    if (count > 0) context->rowOps->accumulateRows(sums, rows, context->srcStride, count, samples, carried == 0);
    const int32_t lines = carried + count;
    if (lines > 0) context->rowOps->finishBlocks(context, sums, static_cast<uint32_t>(lines), out, 0, context->dstWidth, nullptr);
}

// The blocks that end in the band, spread over the workers in runs of
// consecutive blocks. A block's rows are the band's from the end of the
// block before it; only the first block takes the lines that earlier bands
// carried, so only the first run works in carryRow, each other run in sums
// of its own. Every block is summed and divided as on one thread.
void AverageBlocksSpread(ReducerContext* context, platform::Workers* workers, const uint8_t* source,
                         uint8_t* destination) {
    const int32_t first = context->firstEntry;
    const int32_t entries = context->lastEntry - first + 1;
    const int32_t runs = entries < context->taskRows + 1 ? entries : context->taskRows + 1;
    const std::size_t sumRowBytes = static_cast<std::size_t>(context->srcWidth) * context->samplesPerPixel *
                                    context->rowOps->sumBytes;
    const int32_t carried = context->carryLines;
    platform::ForEach(workers, runs, [&](int run) {
        const int32_t begin = first + static_cast<int32_t>(static_cast<int64_t>(entries) * run / runs);
        const int32_t end = first + static_cast<int32_t>(static_cast<int64_t>(entries) * (run + 1) / runs);
        void* sums = run == 0 ? context->carryRow
                              : static_cast<uint8_t*>(context->taskSums) + sumRowBytes * static_cast<std::size_t>(run - 1);
        for (int32_t entry = begin; entry < end; ++entry) {
            // The band's rows from the end of the block before (or from its top).
            const int32_t from = entry == first ? context->linesDone : context->lineTable[entry - 1];
            MeanOfBlock(context, sums, entry == first ? carried : 0, RowAt(source, context->srcStride, from - context->linesDone),
                        context->lineTable[entry] - from,
                        destination + static_cast<std::ptrdiff_t>(context->dstStride) * (entry - first));
        }
    });
    context->carryLines = 0;
}

// Whether ReducerBand would refuse a band of `count` rows outright; else the
// band's lines in `lines` (0 when it has none to take).
bool RefusesBand(const ReducerContext* context, uint32_t count, int32_t& lines) {
    lines = 0;
    if (context == nullptr || context->halted) return true;
    if (count == 0) return false;
    // A band writes at most one line more than it has, and never more than
    // the image: a band whose count could pass the result is refused.
    const uint64_t mostWritten = static_cast<uint64_t>(count) + 1;
    if (mostWritten > kLargestResult && static_cast<uint64_t>(context->dstLines) > kLargestResult) return true;
    // Lines past the end of the image are ignored.
    const uint32_t remaining = static_cast<uint32_t>(context->srcLines - context->linesDone);
    lines = static_cast<int32_t>(count < remaining ? count : remaining);
    return false;
}

}  // namespace

int32_t BlocksEndingBy(const ReducerContext* context, int32_t column) {
    const int32_t* table = context->columnTable;
    int32_t low = 0, high = context->dstWidth;
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (table[middle] <= column) low = middle + 1;
        else high = middle;
    }
    return low;
}

bool ReducerSplitsColumns(const ReducerContext* context) {
    return context != nullptr && context->method == 2 && !context->linear;
}

int32_t ReducerBlockEnd(const ReducerContext* context, int32_t column) {
    if (column >= context->srcWidth) return context->srcWidth;
    const int32_t blocks = column <= 0 ? 0 : BlocksEndingBy(context, column);
    return blocks == 0 ? 0 : context->columnTable[blocks - 1];
}

int16_t ReducerColumnsBegin(ReducerContext* context, uint32_t count) {
    int32_t lines = 0;
    if (RefusesBand(context, count, lines)) return -1;
    context->bandLines = lines;
    if (lines == 0) return 0;
    LocateLineEntries(context);
    return static_cast<int16_t>(context->entriesInBand);
}

void ReducerColumns(const ReducerContext* context, const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                    int32_t first, int32_t end) {
    if (context->bandLines == 0 || first >= end) return;
    const ReducerRowOps& ops = *context->rowOps;
    const std::size_t samplesPerColumn = static_cast<std::size_t>(context->samplesPerPixel);
    const std::size_t samples = samplesPerColumn * static_cast<std::size_t>(end - first);
    // The range's columns of the carried sums, in which every block of the
    // range is summed in turn, as on one thread.
    void* sums = static_cast<uint8_t*>(context->carryRow) + samplesPerColumn * ops.sumBytes * static_cast<std::size_t>(first);
    const int32_t firstBlock = BlocksEndingBy(context, first);
    const int32_t endBlock = BlocksEndingBy(context, end - 1) + 1;
    // The range's own plan, when it was planned as it is.
    const ReducerRange* range = nullptr;
    for (int32_t k = 0; k < context->rangeCount; ++k) {
        if (context->ranges[k].firstColumn == first && context->ranges[k].endColumn == end) range = &context->ranges[k];
    }
    int32_t row = 0;  // of the band
    int32_t carried = context->carryLines;
    if (context->firstEntry >= 0) {
        for (int32_t entry = context->firstEntry; entry <= context->lastEntry; ++entry) {
            const int32_t count = context->lineTable[entry] - context->linesDone - row;
            if (count > 0)
                ops.accumulateRows(sums, src + srcStride * row, srcStride, count, samples, carried == 0);
            const int32_t lines = carried + count;
            if (lines > 0)
                ops.finishBlocks(context, context->carryRow, static_cast<uint32_t>(lines),
                                 dst + static_cast<std::ptrdiff_t>(context->dstStride) * (entry - context->firstEntry),
                                 firstBlock, endBlock, range);
            row += count;
            carried = 0;
        }
    }
    // The rows after the last block end begin the next block.
    if (row < context->bandLines)
        ops.accumulateRows(sums, src + srcStride * row, srcStride, context->bandLines - row, samples, carried == 0);
}

void ReducerColumnsEnd(ReducerContext* context) {
    if (context->bandLines == 0) return;
    const int32_t end = context->linesDone + context->bandLines;
    const int32_t from = context->firstEntry >= 0 ? context->lineTable[context->lastEntry] : context->linesDone;
    context->carryLines = (context->firstEntry >= 0 ? 0 : context->carryLines) + (end - from);
    context->linesDone = end;
    context->bandLines = 0;
}

extern "C" {

int16_t ReducerBand(ReducerContext* context, const void* src, void* dst, uint32_t count) {
    int32_t lines = 0;
    if (RefusesBand(context, count, lines)) return -1;
    if (lines == 0) return 0;

    context->bandLines = lines;
    LocateLineEntries(context);
    const auto* source = static_cast<const uint8_t*>(src);
    auto* destination = static_cast<uint8_t*>(dst);
    int16_t written;
    if (context->method == 1)
        written = DecimateBand(context, source, destination);
    else if (context->linear)
        written = BlendBand(context, source, destination);
    else
        written = AverageBand(context, source, destination);
    context->linesDone += lines;
    // The lines of a failed band were consumed without their destination
    // lines, so no later band could line up.
    if (written < 0) context->halted = 1;
    return written;
}

void LocateLineEntries(ReducerContext* context) {
    if (context->method == 2 && context->linear) return;
    const int32_t index = context->lastEntry + 1;
    const int32_t end = context->linesDone + context->bandLines;
    // Decimation settles the left-out lines inside the band, the area
    // variant the blocks that end inside it or at its end. The end marks
    // (srcLines, srcLines + 1) stop the count.
    const int32_t reach = context->method == 1 ? end - 1 : end;
    int32_t count = 0;
    while (context->lineTable[index + count] <= reach) ++count;
    context->entriesInBand = count;
    if (count > 0) {
        context->firstEntry = index;
        context->lastEntry = index + count - 1;
    } else {
        context->firstEntry = -1;
    }
}

int16_t DecimateBand(ReducerContext* context, const uint8_t* source, uint8_t* destination) {
    int32_t written = 0;
    int32_t entry = context->firstEntry;
    for (int32_t row = 0; row < context->bandLines; ++row) {
        const int32_t line = context->linesDone + row;
        if (entry >= 0 && entry <= context->lastEntry && context->lineTable[entry] == line) {
            ++entry;  // a left-out line writes nothing
            continue;
        }
        DecimateRow(context, RowAt(source, context->srcStride, row),
                    destination + static_cast<std::ptrdiff_t>(context->dstStride) * written);
        ++written;
    }
    return static_cast<int16_t>(written);
}

int16_t BlendBand(ReducerContext* context, const uint8_t* source, uint8_t* destination) {
    const uint32_t first = static_cast<uint32_t>(context->linesDone);
    const int32_t bandLines = context->bandLines;
    // Destination line m sits at m * yStep; limit is the position after the
    // last one. A single source line (yStep 0) has its one destination line
    // on it, made by the band that brings it.
    const uint32_t limit = static_cast<uint32_t>(context->dstLines) * context->yStep;
    const bool linesRemain = context->yStep == 0 ? first == 0 : context->yPos < limit;
    // With every line made, no later line reads the band's rows.
    if (!linesRemain) return 0;

    const std::size_t rowBytes = DestinationRowBytes(context);
    const std::size_t samples = static_cast<std::size_t>(context->dstWidth) * context->samplesPerPixel;
    auto* workers = static_cast<platform::Workers*>(context->workers);
    int32_t runs = 1;
    if (workers != nullptr && context->yStep != 0)
        runs = std::max(1, std::min(workers->Threads(), bandLines / kLeastRowsPerRun));
    // The band's rows along the line, then a row for each run but the first
    // (the earlier row of its first line, which the run before blends too).
    uint8_t* work = AllocateWorkRows(rowBytes, bandLines + runs - 1);
    if (work == nullptr && runs > 1) {
        runs = 1;  // short of memory for the threads: one run
        work = AllocateWorkRows(rowBytes, bandLines);
    }
    if (work == nullptr) return -1;
    context->workRows = work;
    auto workRow = [&](int32_t row) { return work + rowBytes * static_cast<std::size_t>(row); };

    int32_t written = 0;
    if (context->yStep == 0) {
        BlendRows(context, source, work);
        context->rowOps->blendLines(work, work, 0, destination, samples);
        written = 1;
    } else {
        // Every position below (the band's last line) * 16384 has both its
        // source lines in hand: line position >> 14 and the next, the
        // earlier one from carryRow when it belongs to the band before. The
        // band makes the lines at yPos + k * yStep below that and below
        // limit, k from 0 to lines - 1.
        const uint32_t yPos = context->yPos, yStep = context->yStep;
        const uint32_t end = std::min(limit, (first + static_cast<uint32_t>(bandLines) - 1) * reduce::kQ14One);
        const uint32_t lines = yPos < end ? (end - yPos + yStep - 1) / yStep : 0;
        // The first k whose later source line is band row `row` or one
        // after it: the first position at or past (first + row - 1) * 16384.
        auto firstLineFrom = [&](int32_t row) -> uint32_t {
            if (row == 0) return 0;
            if (row == bandLines) return lines;
            const uint32_t from = (first + static_cast<uint32_t>(row) - 1) * reduce::kQ14One;
            return from <= yPos ? 0 : std::min(lines, (from - yPos + yStep - 1) / yStep);
        };
        // A run blends its share of the band's rows along the line, then
        // makes the lines whose later source line is among them. Each line
        // is blended from the same two rows at the same fraction as on one
        // thread.
        platform::ForEach(runs > 1 ? workers : nullptr, runs, [&](int run) {
            const auto top = static_cast<int32_t>(static_cast<int64_t>(bandLines) * run / runs);
            const auto bottom = static_cast<int32_t>(static_cast<int64_t>(bandLines) * (run + 1) / runs);
            context->rowOps->blendRows(context, RowAt(source, context->srcStride, top), workRow(top), bottom - top);
            const uint32_t from = firstLineFrom(top), to = firstLineFrom(bottom);
            if (from >= to) return;
            // The row above the run's, blended again in a row of the run's own.
            uint8_t* const above = top > 0 ? workRow(bandLines + run - 1) : nullptr;
            if (above != nullptr && ((yPos + from * yStep) >> 14) - first == static_cast<uint32_t>(top - 1))
                context->rowOps->blendRows(context, RowAt(source, context->srcStride, top - 1), above, 1);
            // The earlier source line of a pair: carried from the band
            // before, the run's own copy of the row above its share, or a
            // row of its share.
            auto earlierRow = [&](uint32_t pair) -> const uint8_t* {
                if (pair < first) return static_cast<const uint8_t*>(context->carryRow);
                const auto row = static_cast<int32_t>(pair - first);
                return row < top ? above : workRow(row);
            };
            for (uint32_t k = from; k < to; ++k) {
                const uint32_t position = yPos + k * yStep;
                const uint32_t pair = position >> 14;
                context->rowOps->blendLines(earlierRow(pair), workRow(static_cast<int32_t>(pair + 1 - first)),
                                            position & reduce::kQ14Mask,
                                            destination + static_cast<std::ptrdiff_t>(context->dstStride) * k, samples);
            }
        });
        context->yPos = yPos + lines * yStep;
        written = static_cast<int32_t>(lines);
    }
    std::memcpy(context->carryRow, workRow(bandLines - 1), rowBytes);
    context->workRows = nullptr;
    platform::HeapRelease(work);
    return static_cast<int16_t>(written);
}

int16_t AverageBand(ReducerContext* context, const uint8_t* source, uint8_t* destination) {
    int32_t line = context->linesDone;
    const int32_t end = context->linesDone + context->bandLines;
    const uint8_t* row = source;
    uint8_t* out = destination;
    auto* workers = static_cast<platform::Workers*>(context->workers);
    if (context->firstEntry >= 0 && workers != nullptr && context->lastEntry > context->firstEntry) {
        AverageBlocksSpread(context, workers, source, destination);
        line = context->lineTable[context->lastEntry];
        row = RowAt(source, context->srcStride, line - context->linesDone);
    } else if (context->firstEntry >= 0) {
        for (int32_t entry = context->firstEntry; entry <= context->lastEntry; ++entry) {
            // The block's rows in this band, with the lines that earlier
            // bands left unfinished (a block can only start before the band
            // when it is the band's first).
            const int32_t rows = context->lineTable[entry] - line;
            AverageRows(context, row, out, rows, context->carryLines > 0);
            row = RowAt(row, context->srcStride, rows);
            out += context->dstStride;
            line += rows;
        }
    }
    // The rows after the last block end begin the next block.
    AccumulateRows(context, row, end - line);
    return static_cast<int16_t>(context->entriesInBand);
}

}  // extern "C"
