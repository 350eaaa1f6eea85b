// The row operations: the table of kernel instantiations, one per sample
// size, samples per pixel and sum width, and the entry points that run the
// job's chosen ones.
#include "reduce/row_kernels.h"

namespace {

using namespace reduce;

template <typename Sample, int Spp, typename Sum>
constexpr ReducerRowOps MakeOps() {
    return ReducerRowOps{&DecimateRowOf<Sample, Spp>,      &BlendRowsOf<Sample, Spp>,
                         &BlendLinesOf<Sample>,            &AccumulateRowsOf<Sample, Sum>,
                         &FinishBlockOf<Sample, Spp, Sum>, static_cast<uint32_t>(sizeof(Sum))};
}

template <typename Sample, int Spp>
constexpr ReducerRowOps kBySum[3] = {MakeOps<Sample, Spp, uint16_t>(), MakeOps<Sample, Spp, uint32_t>(),
                                     MakeOps<Sample, Spp, uint64_t>()};

int SumIndex(int sumBytes) {
    switch (sumBytes) {
        case 2: return 0;
        case 4: return 1;
        case 8: return 2;
        default: return -1;
    }
}

template <typename Sample>
const ReducerRowOps* ForSample(int samplesPerPixel, int sum) {
    switch (samplesPerPixel) {
        case 1: return &kBySum<Sample, 1>[sum];
        case 3: return &kBySum<Sample, 3>[sum];
        case 4: return &kBySum<Sample, 4>[sum];
        default: return nullptr;
    }
}

}  // namespace

const ReducerRowOps* SelectRowOps(int sampleBytes, int samplesPerPixel, int sumBytes) {
    const int sum = SumIndex(sumBytes);
    if (sum < 0) return nullptr;
    if (sampleBytes == 1) return ForSample<uint8_t>(samplesPerPixel, sum);
    if (sampleBytes == 2) return ForSample<uint16_t>(samplesPerPixel, sum);
    return nullptr;
}

extern "C" {

void DecimateRow(const ReducerContext* context, const uint8_t* source, uint8_t* destination) {
    context->rowOps->decimateRow(context, source, destination);
}

void BlendRows(const ReducerContext* context, const uint8_t* source, uint8_t* workRows) {
    context->rowOps->blendRows(context, source, workRows);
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
    context->rowOps->finishBlock(context, context->carryRow, static_cast<uint32_t>(context->carryLines),
                                 destination);
    context->carryLines = 0;
}

}  // extern "C"
