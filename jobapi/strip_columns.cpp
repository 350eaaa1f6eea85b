#include "jobapi/strip_columns.h"

#include <cstddef>
#include <cstdint>

#include "filter/blur_bridge.h"
#include "filter/job.h"

namespace jobapi {
namespace {

// The blur path's band step with the block means in the strips: the rows
// the band delivers are known before the strips run, so the engine takes
// the band first, then each strip's columns of it (TakeColumns), then ends
// it once all strips are done.
int32_t ColumnsBandStep(filter::FilterState& state, BandRect* srcBand, BandRect* dstBand, const void* srcData,
                        void* dstData) {
    ReducerContext* reducer = state.columnReducer;
    if (reducer == nullptr) return 0;
    const int32_t rows = filter::Height(state.blurParams.blurBand);
    const int16_t lines = rows < 0 ? -1 : ReducerColumnsBegin(reducer, static_cast<uint32_t>(rows));
    if (lines < 0) return 0;
    state.columnRows = rows;
    state.columnsOut = static_cast<uint8_t*>(dstData);
    state.bandInputLines = filter::BlurPump(state, srcData);
    state.columnsOut = nullptr;
    // A failed band leaves the engine's band unfinished: the job stops on it.
    if (state.bandInputLines < 0) return 0;
    ReducerColumnsEnd(reducer);
    state.bandOutputLines = lines;
    filter::AdvanceOutputBand(*dstBand, *srcBand, state.bandOutputLines);
    // The component names the next band it wants.
    *srcBand = state.blurParams.hostBand;
    return 1;
}

// The strips' sink: one strip's finished rows of the band in hand.
void TakeColumns(void* context, int32_t firstPixel, int32_t pixels, const uint8_t* rows, std::size_t stride,
                 int32_t count) {
    const auto& state = *static_cast<const filter::FilterState*>(context);
    // A strip that delivered fewer rows than the band's (short of memory)
    // fails the band; its columns are left alone.
    if (count != state.columnRows || state.columnsOut == nullptr) return;
    ReducerColumns(state.columnReducer, rows, static_cast<std::ptrdiff_t>(stride), state.columnsOut, firstPixel,
                   firstPixel + pixels);
}

}  // namespace

bool ReduceInStrips(filter::FilterState& state, blur::Job& blur, blur::StripSink& sink) {
    ReducerContext* reducer = ScalerColumnReducerIn(&state.scaler);
    if (state.blurPath != 1 || reducer == nullptr || blur.Strips() < 2) return true;
    const blur::StripMeets meets{[](const void* context, int32_t pixel) {
                                     return ReducerBlockEnd(static_cast<const ReducerContext*>(context), pixel);
                                 },
                                 reducer};
    const int16_t status = blur.CutStrips(meets);
    if (status == blur::kStatusMemory) return false;
    if (status != blur::kStatusOk) return true;
    // The strips end where blocks do (the reducer's own answer; a line of
    // one strip has nothing to meet).
    if (blur.Strips() < 2) return true;
    int32_t firsts[blur::StripedStream::kMostStrips];
    for (int k = 0; k < blur.Strips(); ++k) {
        firsts[k] = blur.StripFrom(k);
        if (ReducerBlockEnd(reducer, firsts[k]) != firsts[k]) return true;
    }
    // Each strip's columns in loops of their own; short of memory for
    // them, in the plain loops.
    ReducerPlanRanges(reducer, firsts, blur.Strips());
    sink = blur::StripSink{&TakeColumns, &state};
    blur.SetSink(&sink);
    state.columnReducer = reducer;
    state.bandStep = &ColumnsBandStep;
    return true;
}

}  // namespace jobapi
