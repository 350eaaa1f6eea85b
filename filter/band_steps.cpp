// The two band steps: one band of the scan goes through the resampler, on
// the blur path after the blur component, and the host's two bands move on.
#include "filter/blur_bridge.h"
#include "filter/filter_state.h"
#include "filter/job.h"

namespace filter {

void AdvanceOutputBand(BandRect& dstBand, const BandRect& srcBand, int32_t lines) {
    if (dstBand.top == 0 && srcBand.top == 0) {
        dstBand.bottom = lines;
    } else {
        dstBand.top = dstBand.bottom;
        dstBand.bottom += lines;
    }
}

namespace {

// The resampler's count for one band, widened with its sign.
int32_t ResampleBand(FilterState& state, const void* rows, void* dstData, int32_t lines) {
    const int16_t made = ScalerBandIn(&state.scaler, rows, dstData, static_cast<uint32_t>(lines));
    return made;
}

}  // namespace

int32_t DirectBandStep(FilterState& state, BandRect* srcBand, BandRect* dstBand, const void* srcData,
                       void* dstData) {
    state.bandInputLines = Height(*srcBand);
    // A band taller than the agreed one would make more output lines than the
    // host's output buffer holds.
    if (state.bandInputLines < 0 || static_cast<uint32_t>(state.bandInputLines) > state.bandLines) return 0;
    state.bandOutputLines = ResampleBand(state, srcData, dstData, state.bandInputLines);
    if (state.bandOutputLines < 0) return 0;
    AdvanceOutputBand(*dstBand, *srcBand, state.bandOutputLines);
    srcBand->top = srcBand->bottom;
    // Compared without sign, as the scan's line count is.
    const uint32_t bottom = static_cast<uint32_t>(srcBand->top) + state.bandLines;
    srcBand->bottom = static_cast<int32_t>(bottom < state.scanLines ? bottom : state.scanLines);
    return 1;
}

int32_t BlurBandStep(FilterState& state, BandRect* srcBand, BandRect* dstBand, const void* srcData, void* dstData) {
    state.bandInputLines = BlurPump(state, srcData);
    if (state.bandInputLines < 0) return 0;
    // The resampler reads the blurred rows, not the host's band.
    state.bandOutputLines = ResampleBand(state, state.blurBuffer, dstData, state.bandInputLines);
    if (state.bandOutputLines < 0) return 0;
    AdvanceOutputBand(*dstBand, *srcBand, state.bandOutputLines);
    // The component names the next band it wants.
    *srcBand = state.blurParams.hostBand;
    return 1;
}

}  // namespace filter
