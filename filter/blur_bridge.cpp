// The bridge to the blur component.
#include "filter/blur_bridge.h"

#include "filter/filter_state.h"

namespace filter {
namespace {

// The three callbacks whose addresses travel in the block. The component may
// call them; they answer nothing of substance.
int32_t BLUR_CDECL BlurCallbackA(void) { return 0; }
void BLUR_CALL BlurCallbackB(uint32_t, uint32_t) {}
void BLUR_CALL BlurCallbackC(uint32_t, uint32_t) {}

constexpr uint32_t kResetResolution = 65536;
constexpr int16_t kBlurMode = 3;

}  // namespace

void ResetBlurParams(FilterState& state, uint16_t samplesPerPixel, uint16_t blurPixelCode) {
    BlurParams& params = state.blurParams;
    params.callbackA = &BlurCallbackA;
    params.callbackB = &BlurCallbackB;
    params.scanLines = 0;
    params.scanWidth = 0;
    params.samplesPerPixel = samplesPerPixel;
    params.zero26 = 0;
    params.zero30 = 0;
    params.scanLines2 = 0;
    params.scanWidth2 = 0;
    for (int16_t& word : params.minusOne) word = -1;
    for (int16_t& word : params.zero48) word = 0;
    for (uint8_t& byte : params.ones145) byte = 255;
    for (uint8_t& byte : params.zero148) byte = 0;
    params.formatTag = BLUR_FORMAT_TAG;
    params.callbackC = &BlurCallbackC;
    params.blurPixelCode = blurPixelCode;
    params.resolutionX = kResetResolution;
    params.resolutionY = kResetResolution;
    params.control = &state.blurControl;
    state.blurControl = BlurControl{static_cast<int16_t>(state.screenPeriod),
                                    static_cast<int16_t>(state.screenPeriod), kBlurMode, BlurPhaseSetup};
}

int16_t CallBlur(FilterState& state, int32_t operation) {
    if (state.blurCore != nullptr) {
        // The job's own blur core answers as the entry does: no reply, the
        // status as its result.
        state.blurReply = 0;
        state.blurStatus = state.blurCore(state.blurJob, operation, &state.blurParams);
        return state.blurStatus;
    }
    if (state.blurEntry == nullptr) {
        state.blurStatus = -1;
        return state.blurStatus;
    }
    // Cleared first, so that a component that leaves the word alone on
    // success is not taken for one that failed in an earlier call.
    state.blurStatus = 0;
    state.blurEntry(operation, &state.blurParams, &state.blurReply, &state.blurStatus);
    return state.blurStatus;
}

int32_t BlurSetup(FilterState& state, uint16_t scanResolution) {
    if (state.blurEntry == nullptr && state.blurCore == nullptr) return 0;
    BlurParams& params = state.blurParams;
    params.resolutionX = scanResolution;
    params.resolutionY = scanResolution;
    params.scanLines = params.scanLines2 = state.scanLines;
    params.scanWidth = params.scanWidth2 = state.scanWidth;
    params.blurDataStride = 0;
    params.hostStride = 0;
    params.hostBand = BandRect{};
    params.blurBand = BandRect{};
    if (CallBlur(state, BlurOpValidate) != 0) return 0;
    if (CallBlur(state, BlurOpPrepare) != 0) return 0;
    state.blurControl.phase = BlurPhaseBands;
    if (CallBlur(state, BlurOpBands) != 0) return 0;
    state.blurControl.phase = BlurPhaseRun;
    return 1;
}

int32_t BlurPump(FilterState& state, const void* srcData) {
    BlurParams& params = state.blurParams;
    // The component delivers as many rows as blurBand holds before the call;
    // the operation itself moves blurBand on to the next band.
    const int32_t rows = Height(params.blurBand);
    // The output band was sized for the rows of the first band: a taller
    // one could make more lines than the host's buffer holds. The host's
    // source buffer holds the first host band, as high as the blur buffer.
    const int32_t hostLines = Height(params.hostBand);
    if (rows < 0 || static_cast<uint32_t>(rows) > state.blurBufferLines ||
        static_cast<uint32_t>(rows) > state.blurBandRows || hostLines < 0 ||
        static_cast<uint32_t>(hostLines) > state.blurBufferLines)
        return -1;
    params.hostData = srcData;
    params.blurData = state.blurBuffer;
    if (CallBlur(state, BlurOpFilter) != 0) return -1;
    return rows;
}

namespace testing {

BlurEntryFn SetBlurEntry(BlurEntryFn entry) {
    const BlurEntryFn previous = filterState.blurEntry;
    filterState.blurEntry = entry;
    return previous;
}

}  // namespace testing
}  // namespace filter
