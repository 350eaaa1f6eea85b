// The row operations: the table of kernel instantiations, one per sample
// size, samples per pixel, sum width and choice of loops, and the entry points that run the
// job's chosen ones.
#include "enlarge/line_blend.h"
#include "reduce/row_kernels.h"

namespace {

using namespace reduce;

// The line blend of the enlargement's kernels: the same blend in a form
// that fits 16-bit lanes for words too, in wider vectors where the
// processor has them.
template <typename Sample>
void BlendLinesFast(const uint8_t* earlier, const uint8_t* later, uint32_t fraction, uint8_t* destination,
                    std::size_t samples) {
    BlendLine(SourceRow<Sample>(earlier), SourceRow<Sample>(later), fraction, reinterpret_cast<Sample*>(destination),
              samples);
}

// Fast: the row loops are not held to the reference loops.
template <typename Sample, int Spp, typename Sum, bool Fast>
constexpr ReducerRowOps MakeOps() {
    return ReducerRowOps{&DecimateRowOf<Sample, Spp>,
                         &BlendRowsOf<Sample, Spp>,
                         Fast ? &BlendLinesFast<Sample> : &BlendLinesOf<Sample>,
                         &AccumulateRowsOf<Sample, Sum>,
                         &FinishBlocksOf<Sample, Spp, Sum>,
                         static_cast<uint32_t>(sizeof(Sum))};
}

template <typename Sample, int Spp, bool Fast>
constexpr ReducerRowOps kBySum[3] = {MakeOps<Sample, Spp, uint16_t, Fast>(), MakeOps<Sample, Spp, uint32_t, Fast>(),
                                     MakeOps<Sample, Spp, uint64_t, Fast>()};

int SumIndex(int sumBytes) {
    switch (sumBytes) {
        case 2: return 0;
        case 4: return 1;
        case 8: return 2;
        default: return -1;
    }
}

template <typename Sample, bool Fast>
const ReducerRowOps* ForSample(int samplesPerPixel, int sum) {
    switch (samplesPerPixel) {
        case 1: return &kBySum<Sample, 1, Fast>[sum];
        case 3: return &kBySum<Sample, 3, Fast>[sum];
        case 4: return &kBySum<Sample, 4, Fast>[sum];
        default: return nullptr;
    }
}

template <typename Sample>
const ReducerRowOps* ForSample(int samplesPerPixel, int sum, bool fast) {
    return fast ? ForSample<Sample, true>(samplesPerPixel, sum) : ForSample<Sample, false>(samplesPerPixel, sum);
}

}  // namespace

const ReducerRowOps* SelectRowOps(int sampleBytes, int samplesPerPixel, int sumBytes, bool fast) {
    const int sum = SumIndex(sumBytes);
    if (sum < 0) return nullptr;
    if (sampleBytes == 1) return ForSample<uint8_t>(samplesPerPixel, sum, fast);
    if (sampleBytes == 2) return ForSample<uint16_t>(samplesPerPixel, sum, fast);
    return nullptr;
}

extern "C" {

void DecimateRow(const ReducerContext* context, const uint8_t* source, uint8_t* destination) {
    context->rowOps->decimateRow(context, source, destination);
}

void BlendRows(const ReducerContext* context, const uint8_t* source, uint8_t* workRows) {
    context->rowOps->blendRows(context, source, workRows, context->bandLines);
}

void AccumulateRows(ReducerContext* context, const uint8_t* source, int32_t rowCount) {
    if (rowCount <= 0) return;
    const std::size_t samples = static_cast<std::size_t>(context->srcWidth) * context->samplesPerPixel;
    context->rowOps->accumulateRows(context->carryRow, source, context->srcStride, rowCount, samples,
                                    context->carryLines == 0);
    context->carryLines += rowCount;
}

void AverageRows(ReducerContext* context, const uint8_t* source, uint8_t* destination, int32_t rowCount,
                 int withCarry) {
    if (!withCarry) context->carryLines = 0;
    AccumulateRows(context, source, rowCount);
    if (context->carryLines == 0) return;  // an empty block has no mean
    context->rowOps->finishBlocks(context, context->carryRow, static_cast<uint32_t>(context->carryLines),
                                  destination, 0, context->dstWidth, nullptr);
    context->carryLines = 0;
}

}  // extern "C"
