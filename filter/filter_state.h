// The state of one job: the copied request, the plan, the agreed bands, the
// resampler's two image descriptions and the resampler itself, the blur
// buffer, the blur component's parameter block and the way to the component.
// The five exports share one, `filterState`, in static storage for the life
// of the library, all zero when the library is loaded; the job API keeps one
// in each job it hands out. Nothing a job runs on lives anywhere else.
#pragma once

#include <cstdint>

#include "filter/blur_interface.h"
#include "filter/htone32.h"
#include "platform/platform.h"
#include "platform/workers.h"
#include "resample/resample.h"
#include "resample/scaler_state.h"

namespace filter {

struct FilterState;

// A band step: runs one band of the path chosen at planning. The job, then
// the arguments of HTONE_Continue; 1 when the band went through, 0 when it
// failed.
using BandStepFn = int32_t (*)(FilterState& state, BandRect* srcBand, BandRect* dstBand, const void* srcData,
                               void* dstData);

// A blur component of the job's own, called in place of the loaded entry:
// its job, then the operation and the block; returns the status (0 success).
using BlurCoreFn = int16_t (*)(void* blurJob, int32_t operation, BlurParams* params);

// Where the job stands in the calling order. Only the stage that an export
// expects lets it run; everything else is refused with 0.
enum class JobStage : uint8_t {
    Idle,      // nothing planned (load, refused planning, after the finish)
    Planned,   // planned and perhaps negotiated; may be started
    Started,   // resampler open, bands may follow
    Stopped,   // start refused or a band failed: only the finish may follow
    Complete,  // the last output line is made: only the finish may follow
};

struct FilterState {
    // Copies of the request.
    uint16_t scannerResolution;
    uint16_t screenRuling;
    uint16_t outputResolution;
    uint16_t method;
    uint16_t bitsPerSample;
    uint16_t pixelKind;
    uint32_t samplesPerPixel;
    uint32_t outputWidth;
    uint32_t outputLines;

    // The plan.
    double scale;             // scan pixels per output pixel, cut to four decimals
    uint32_t scanWidth;       // 0 to 65535
    uint32_t scanLines;       // 0 to 65535
    int32_t blurPath;         // 1 through the blur component, 0 direct
    uint16_t screenPeriod;    // scan pixels per screen line, at least 2
    uint32_t blurStride;      // bytes per row of blurred data
    uint32_t bandLines;       // source lines per band on the direct path
    uint32_t plannedBandLines;
    uint32_t outBandLines;    // most output lines one direct-path band yields
    BandStepFn bandStep;
    BandRect srcBand;         // the agreed first source band
    BandRect dstBand;         // the agreed first output band
    BandRect plannedSrcBand;

    // The band in hand.
    int32_t bandInputLines;
    int32_t bandOutputLines;

    // The resampler's input (the scan or the blurred rows) and output, and
    // the resampler.
    ImageFormat srcFormat;
    ImageFormat dstFormat;
    ScalerSlot scaler;

    // The blur buffer: one band of blurred rows.
    platform::BlockHandle blurBufferHandle;
    void* blurBuffer;
    uint32_t blurBufferLines;  // rows the blur buffer holds
    uint32_t blurBandRows;     // most rows one band may deliver: those the output band was sized for

    // The blur component's parameter block and the words it answers in.
    BlurParams blurParams;
    BlurControl blurControl;
    uint32_t blurReply;
    int16_t blurStatus;

    // The blur library, loaded with the filter library, whose entry serves
    // the five exports' job; or, for a job of the job API, a blur job of its
    // own and the function that runs its operations.
    platform::LibraryHandle blurLibrary;
    BlurEntryFn blurEntry;
    BlurCoreFn blurCore;
    void* blurJob;

    // The threads the resampler's bands may spread over (the job API's
    // jobs; null for the five exports' job): the same bytes either way.
    platform::Workers* workers;

    // The resampler's block means inside the blur's strips (a job library
    // job's band step, jobapi/strip_columns.h): the reduction engine each
    // strip feeds its columns, and, while a band runs, the rows each strip
    // delivers and the host's output band they go to.
    ReducerContext* columnReducer;
    int32_t columnRows;
    uint8_t* columnsOut;

    JobStage stage;
};

// The job of the five exports.
extern FilterState filterState;

// The height of a band: bottom - top, held at the ends of the 32-bit range
// when the edges of a hostile record lie further apart than that holds, so
// that no such record passes for a short band (nor overflows).
inline int32_t Height(const BandRect& band) {
    const int64_t height = static_cast<int64_t>(band.bottom) - band.top;
    return height > INT32_MAX ? INT32_MAX : height < INT32_MIN ? INT32_MIN : static_cast<int32_t>(height);
}

}  // namespace filter
