// Band processing: each band of source lines, in order from the top of the
// image, becomes the destination lines it completes. Whatever a later line
// needs from earlier bands stays in the context, so the image does not depend
// on how the host cuts the scan into bands.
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

// One block's mean: `count` rows from `rows` added to the `carried` lines
// already summed in `sums` (none: the sums start afresh), then the mean of
// them all written to `out`; an empty block writes nothing.
void MeanOfBlock(const ReducerContext* context, void* sums, int32_t carried, const uint8_t* rows, int32_t count,
                 uint8_t* out) {
    const std::size_t samples = static_cast<std::size_t>(context->srcWidth) * context->samplesPerPixel;
    if (count > 0) context->rowOps->accumulateRows(sums, rows, context->srcStride, count, samples, carried == 0);
    const int32_t lines = carried + count;
    if (lines > 0) context->rowOps->finishBlock(context, sums, static_cast<uint32_t>(lines), out);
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

}  // namespace

extern "C" {

int16_t ReducerBand(ReducerContext* context, const void* src, void* dst, uint32_t count) {
    if (context == nullptr || context->halted) return -1;
    if (count == 0) return 0;
    // A band writes at most one line more than it has, and never more than
    // the image: a band whose count could pass the result is refused.
    const uint64_t mostWritten = static_cast<uint64_t>(count) + 1;
    if (mostWritten > kLargestResult && static_cast<uint64_t>(context->dstLines) > kLargestResult) return -1;
    // Lines past the end of the image are ignored.
    const uint32_t remaining = static_cast<uint32_t>(context->srcLines - context->linesDone);
    const int32_t lines = static_cast<int32_t>(count < remaining ? count : remaining);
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
    const std::size_t rowBytes = DestinationRowBytes(context);
    const uint64_t workBytes = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(context->bandLines);
    if (workBytes > SIZE_MAX) return -1;
    auto* work = static_cast<uint8_t*>(platform::HeapAllocate(static_cast<std::size_t>(workBytes)));
    if (work == nullptr) return -1;
    context->workRows = work;
    BlendRows(context, source, work);

    const std::size_t samples = static_cast<std::size_t>(context->dstWidth) * context->samplesPerPixel;
    const uint32_t first = static_cast<uint32_t>(context->linesDone);
    const uint32_t bandLines = static_cast<uint32_t>(context->bandLines);
    // Destination line m sits at m * yStep; limit is the position after the
    // last one. A single source line (yStep 0) has its one destination line
    // on it, made by the band that brings it.
    const uint32_t limit = static_cast<uint32_t>(context->dstLines) * context->yStep;
    const bool linesRemain = context->yStep == 0 ? first == 0 : context->yPos < limit;
    int32_t written = 0;
    if (linesRemain) {
        uint8_t* out = destination;
        auto writeLine = [&](const uint8_t* earlier, const uint8_t* later, uint32_t fraction) {
            context->rowOps->blendLines(earlier, later, fraction, out, samples);
            out += context->dstStride;
            ++written;
        };
        if (context->yStep == 0) {
            writeLine(work, work, 0);
        } else {
            // Every position below (the band's last line) * 16384 has both
            // its source lines in hand: line position >> 14 and the next, the
            // earlier one from carryRow when it belongs to the band before.
            const uint32_t reach = (first + bandLines - 1) * reduce::kQ14One;
            uint32_t position = context->yPos;
            while (position < limit && position < reach) {
                const uint32_t pair = position >> 14;
                const uint8_t* earlier = pair < first ? static_cast<const uint8_t*>(context->carryRow)
                                                      : work + rowBytes * (pair - first);
                const uint8_t* later = work + rowBytes * (pair + 1 - first);
                writeLine(earlier, later, position & reduce::kQ14Mask);
                position += context->yStep;
            }
            context->yPos = position;
        }
        std::memcpy(context->carryRow, work + rowBytes * (bandLines - 1), rowBytes);
    }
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
