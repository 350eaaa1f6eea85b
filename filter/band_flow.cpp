// Job start and band flow: the host negotiates the band height, starts the
// job, hands the scan over band by band and ends the job.
#include <cstddef>
#include <cstdint>

#include "filter/blur_bridge.h"
#include "filter/filter_state.h"
#include "filter/job.h"

namespace filter {
namespace {

// How a proposed band was answered.
enum class Answer { Refused, Unchanged, Raised };

// The blur path's answer to a proposed band. A taller band than the planned
// one goes to the component again; a band as high as the one in force is
// taken as it is.
Answer NegotiateBlur(FilterState& state, const BandRect& proposal, BandRect& src, BandRect& dst) {
    const int32_t height = Height(proposal);
    if (height > Height(state.plannedSrcBand) && proposal.top == 0) {
        state.blurParams.hostBand = proposal;
        state.blurControl.phase = BlurPhaseBands;
        const int16_t status = CallBlur(state, BlurOpBands);
        uint32_t lines = 0;
        const BandRect out = status == 0 ? BlurOutputBand(state, lines) : BandRect{};
        if (status != 0 || lines > kMaxBandOutputLines) {
            // The component now holds a band the job never agreed: the job
            // cannot start before it is planned again.
            state.stage = JobStage::Idle;
            return Answer::Refused;
        }
        state.blurControl.phase = BlurPhaseRun;
        state.blurBandRows = static_cast<uint32_t>(Height(state.blurParams.blurBand));
        src = state.blurParams.hostBand;
        dst = out;
        return Answer::Raised;
    }
    return height == Height(state.srcBand) && proposal.top == 0 ? Answer::Unchanged : Answer::Refused;
}

// The direct path's answer. The host may raise the band above the planned
// height as often as it likes (up to the scan's height); a band no higher
// than the planned one is taken only when it is as high as the one in force.
Answer NegotiateDirect(FilterState& state, const BandRect& proposal, BandRect& dst) {
    const auto height = static_cast<uint32_t>(Height(proposal));  // without sign
    if (height > state.plannedBandLines && proposal.top == 0) {
        if (state.scanLines < height) return Answer::Refused;  // also a band whose bottom lies above its top
        const uint32_t outLines = OutputBandLines(state, height);
        if (outLines > kMaxBandOutputLines) return Answer::Refused;
        state.bandLines = height;
        state.outBandLines = outLines;
        dst = BandRect{0, 0, static_cast<int32_t>(outLines), static_cast<int32_t>(state.outputWidth)};
        return Answer::Raised;
    }
    return height == state.bandLines && proposal.top == 0 ? Answer::Unchanged : Answer::Refused;
}

// Whether `lines` rows `stride` bytes apart fit one buffer that can be
// addressed: the product is taken in 64 bits, so that a build with 32-bit
// addresses refuses such a band rather than wrapping its size.
bool Addressable(int32_t lines, uint32_t stride) {
    return lines >= 0 && static_cast<uint64_t>(lines) * stride <= static_cast<uint64_t>(PTRDIFF_MAX);
}

}  // namespace

int16_t EndJob(FilterState& state) {
    if (state.blurBufferHandle != nullptr) {
        state.blurControl.phase = BlurPhaseEnd;
        CallBlur(state, BlurOpRelease);
        platform::BlockUnlock(state.blurBufferHandle);
        platform::BlockFree(state.blurBufferHandle);
        state.blurBufferHandle = nullptr;
        state.blurBuffer = nullptr;
        state.blurBufferLines = 0;
    }
    state.stage = JobStage::Idle;
    state.columnReducer = nullptr;  // closed with the resampler
    return ScalerCloseIn(&state.scaler);
}

int32_t NegotiateJob(FilterState& state, BandRect* srcBand, BandRect* dstBand) {
    if (srcBand == nullptr || dstBand == nullptr) return 0;
    // Bands are agreed between planning and the start only: the blur buffer
    // and the host's buffers are sized for the band agreed at the start.
    if (state.stage != JobStage::Planned) return 0;
    if (static_cast<int64_t>(Height(*srcBand)) > static_cast<int64_t>(state.scanLines)) return 0;
    BandRect src = *srcBand;
    BandRect dst = state.dstBand;  // kept when the proposal changes nothing
    const Answer answer =
        state.blurPath == 1 ? NegotiateBlur(state, *srcBand, src, dst) : NegotiateDirect(state, *srcBand, dst);
    if (answer == Answer::Refused) return 0;
    state.srcBand = src;
    state.dstBand = dst;
    *srcBand = src;
    if (answer == Answer::Raised) *dstBand = dst;
    return 1;
}

int32_t StartJob(FilterState& state, BandRect* srcBand, BandRect* dstBand, uint32_t srcStride, uint32_t dstStride) {
    if (srcBand == nullptr || dstBand == nullptr || srcStride == 0 || dstStride == 0) return 0;
    if (state.stage != JobStage::Planned) return 0;
    // The component reads whole rows of the host's band at its stride.
    if (state.blurPath == 1 && srcStride < state.blurStride) return 0;
    // The band steps address every row of the host's two buffers, which hold
    // the agreed bands at its strides.
    if (!Addressable(Height(state.srcBand), srcStride) || !Addressable(Height(state.dstBand), dstStride)) return 0;
    *srcBand = state.srcBand;
    *dstBand = state.dstBand;
    // From here on the job holds what the finish must release.
    state.stage = JobStage::Stopped;

    if (state.blurPath == 1) {
        const int32_t lines = Height(state.blurParams.hostBand);
        if (lines <= 0) return 0;
        // A buffer larger than the address space cannot be had either.
        state.blurBufferHandle = Addressable(lines, state.blurStride)
                                     ? platform::BlockAlloc(static_cast<std::size_t>(lines) * state.blurStride, false)
                                     : nullptr;
        if (state.blurBufferHandle == nullptr) {
            platform::ShowErrorMessage("Memory Allocation Failure");
            return 0;
        }
        state.blurBuffer = platform::BlockLock(state.blurBufferHandle);
        if (state.blurBuffer == nullptr) {
            platform::ShowErrorMessage("Memory Lock Failure");
            return 0;
        }
        state.blurBufferLines = static_cast<uint32_t>(lines);
        state.blurParams.hostStride = srcStride;
        state.blurParams.blurDataStride = state.blurStride;
        state.srcFormat.stride = state.blurStride;  // the resampler reads the blurred rows
    } else {
        state.srcFormat.stride = srcStride;
    }
    state.srcFormat.width = static_cast<int32_t>(state.scanWidth);
    state.srcFormat.lines = static_cast<int32_t>(state.scanLines);
    state.dstFormat.width = static_cast<int32_t>(state.outputWidth);
    state.dstFormat.lines = static_cast<int32_t>(state.outputLines);
    state.dstFormat.stride = dstStride;
    if (ScalerOpenIn(&state.scaler, state.method, &state.srcFormat, &state.dstFormat) != ScalerOk) return 0;
    if (state.workers != nullptr) ScalerSetWorkersIn(&state.scaler, state.workers);
    state.stage = JobStage::Started;
    return 1;
}

int32_t ContinueJob(FilterState& state, BandRect* srcBand, BandRect* dstBand, const void* srcData, void* dstData) {
    if (srcBand == nullptr || dstBand == nullptr || srcData == nullptr || dstData == nullptr) return 0;
    if (state.stage != JobStage::Started || state.bandStep == nullptr) return 0;
    const BandRect before = *dstBand;
    const int32_t done = state.bandStep(state, srcBand, dstBand, srcData, dstData);
    const bool complete = static_cast<uint32_t>(dstBand->bottom) >= state.outputLines;
    // A band that took no rows and made no lines while the component or the
    // scan has no more rows to give can never be followed by one that does.
    const bool stalled = done != 0 && !complete && state.bandInputLines == 0 && state.bandOutputLines == 0 &&
                         Height(*srcBand) == 0;
    if (done == 0 || stalled) {
        // The host stops on the empty band; the output band still names the
        // last lines that were made.
        *dstBand = before;
        *srcBand = BandRect{};
        state.stage = JobStage::Stopped;
        return 0;
    }
    if (complete) {
        // The last output line is made: the empty band tells the host.
        *srcBand = BandRect{};
        state.stage = JobStage::Complete;
    }
    return 1;
}

}  // namespace filter
