/*
 * Carries one blur job through its operations in order: validate, prepare, negotiate the bands,
 * then filter band by band. step_ records how far the job has come, and an operation called out of
 * turn returns kStatusOrder and leaves the job as it was. Negotiation and each filter run end in
 * SetBands, which fixes the pair of bands for the next call and hands them to the host through
 * params. End takes the job back to its start from any step.
 */
#include "blur/blur_job.h"

#include <algorithm>

namespace blur {

namespace {

struct PixelCode {
    uint16_t code;
    int32_t samples;
    int32_t bytes;
    uint32_t maxValue;
};

constexpr PixelCode kPixelCodes[] = {
    {1, 1, 1, 255}, {3, 3, 1, 255}, {21, 1, 2, 1023}, {22, 1, 2, 4095}, {23, 3, 2, 1023}, {24, 3, 2, 4095},
};

const PixelCode* FindPixelCode(uint16_t code) {
    for (const PixelCode& entry : kPixelCodes) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

bool IsEmpty(const BandRect& band) {
    return band.top == 0 && band.left == 0 && band.bottom == 0 && band.right == 0;
}

}  // namespace

// Leaves workers_ as it was but drops sink_; since Validate calls this first, a sink set before
// validation does not survive it.
void Job::End() {
    stream_.Close();
    sink_ = nullptr;
    step_ = Step::None;
    format_ = StreamFormat{};
    kernel_ = Kernel{};
    reach_ = 0;
    firstRows_ = 0;
    bandRows_ = 0;
    host_ = BandRect{};
    blurred_ = BandRect{};
}

// Names the next scan band and the rows it will deliver, from the line that
// follows the last band taken.
void Job::SetBands(int32_t nextLine) {
    const int32_t height = nextLine == 0 ? firstRows_ : bandRows_;
    const int32_t bottom = std::min(nextLine + height, format_.lines);
    const int32_t done = stream_.RowsOut();
    const int32_t ready = stream_.RowsAfter(bottom);
    // The upper limit is the row count that Negotiate reserved for, so no band promises more.
    const int32_t count = std::clamp(ready - done, 0, bandRows_);
    host_ = BandRect{nextLine, 0, bottom, format_.width};
    blurred_ = BandRect{done, 0, done + count, format_.width};
}

int16_t Job::Validate(const BlurParams& params) {
    // Ending the old job first means that a refused block leaves step_ at None, and Prepare is
    // then refused until a block passes.
    End();
    const PixelCode* pixel = FindPixelCode(params.blurPixelCode);
    if (params.formatTag != BLUR_FORMAT_TAG || params.control == nullptr || pixel == nullptr ||
        params.samplesPerPixel != pixel->samples || params.scanLines == 0 || params.scanWidth == 0 ||
        params.scanLines != params.scanLines2 || params.scanWidth != params.scanWidth2 ||
        params.scanLines > 0xffffu || params.scanWidth > 0xffffu || params.resolutionX == 0 ||
        params.resolutionY == 0) {
        return kStatusBadBlock;
    }
    const BlurControl& control = *params.control;
    if (!ChooseKernel(control.mode, control.periodX, control.periodY, pixel->samples, &kernel_)) {
        return kStatusBadBlock;
    }
    format_.width = static_cast<int32_t>(params.scanWidth);
    format_.lines = static_cast<int32_t>(params.scanLines);
    format_.samplesPerPixel = pixel->samples;
    format_.bytesPerSample = pixel->bytes;
    format_.maxValue = pixel->maxValue;
    if (!StreamServes(format_, kernel_)) return kStatusBadBlock;
    reach_ = RowsReach(kernel_);
    step_ = Step::Validated;
    return kStatusOk;
}

int16_t Job::Prepare() {
    if (step_ != Step::Validated) return kStatusOrder;
    const int strips = workers_ != nullptr ? workers_->Threads() : 1;
    if (!stream_.Open(format_, kernel_, kPlannedBandRows + reach_, strips)) {
        End();
        return kStatusMemory;
    }
    step_ = Step::Prepared;
    return kStatusOk;
}

// Fits only between negotiation and the first Filter call. step_ and the announced bands stay as
// they are, so Filter can follow directly.
int16_t Job::CutStrips(const StripMeets& meets) {
    if (step_ != Step::Negotiated || meets.below == nullptr) return kStatusOrder;
    // Nothing has gone through the stream yet: it is opened again as the
    // preparation and the negotiation left it, in as many strips at most.
    if (!stream_.Open(format_, kernel_, kPlannedBandRows + reach_, stream_.Strips(), &meets) ||
        !stream_.Reserve(firstRows_ + reach_, bandRows_)) {
        End();
        return kStatusMemory;
    }
    return kStatusOk;
}

// May be repeated until the first Filter call, a success replacing the bands. A refused proposal
// returns before any member changes, so earlier bands still hold.
int16_t Job::Negotiate(BlurParams& params) {
    if (step_ != Step::Prepared && step_ != Step::Negotiated) return kStatusOrder;
    const BandRect& proposal = params.hostBand;
    int32_t firstRows = 0;
    int32_t bandRows = 0;
    if (IsEmpty(proposal)) {
        bandRows = kPlannedBandRows;
        firstRows = std::min(bandRows + reach_, format_.lines);
    } else {
        // A taller band from the host: it starts at line 0 and lies within
        // the scan, and when it ends before the scan does it must finish at
        // least one row.
        const int32_t height = proposal.bottom;
        // With a reach of 10 and 250 lines, a height of 10 is refused and 11 gives bands of one
        // row; a height of 250 takes the whole scan at once, however long the reach.
        if (proposal.top != 0 || height <= 0 || height > format_.lines ||
            (height < format_.lines && height <= reach_)) {
            return kStatusBadBand;
        }
        firstRows = height;
        bandRows = height < format_.lines ? height - reach_ : height;
    }
    // B is what the first band delivers: fewer rows than planned when the
    // whole scan is shorter.
    firstRows_ = firstRows;
    bandRows_ = bandRows;
    bandRows_ = std::min(bandRows, stream_.RowsAfter(firstRows));
    if (!stream_.Reserve(firstRows + reach_, bandRows_)) return kStatusMemory;
    SetBands(0);
    params.hostBand = host_;
    params.blurBand = blurred_;
    step_ = Step::Negotiated;
    return kStatusOk;
}

// Works on the bands kept from the last SetBands; the rectangles in params are overwritten, not
// read, so a host that edits them changes nothing.
int16_t Job::Filter(BlurParams& params) {
    if (step_ != Step::Negotiated && step_ != Step::Running) return kStatusOrder;
    const auto rowBytes = static_cast<uint32_t>(stream_.RowBytes());
    if (params.hostData == nullptr || params.blurData == nullptr || params.hostStride < rowBytes ||
        params.blurDataStride < rowBytes) {
        return kStatusBadBand;
    }
    // Set before the run, so bands and strips can no longer change even if this run falls short.
    step_ = Step::Running;
    const int32_t owed = blurred_.bottom - blurred_.top;
    const int32_t delivered =
        stream_.Run(static_cast<const uint8_t*>(params.hostData), params.hostStride, host_.bottom - host_.top,
                    static_cast<uint8_t*>(params.blurData), params.blurDataStride, owed, workers_, sink_);
    SetBands(host_.bottom);
    params.hostBand = host_;
    params.blurBand = blurred_;
    return delivered == owed ? kStatusOk : kStatusMemory;
}

int16_t Job::Run(int32_t operation, BlurParams& params) {
    switch (operation) {
        case BlurOpValidate:
            return Validate(params);
        case BlurOpPrepare:
            return Prepare();
        case BlurOpBands:
            return Negotiate(params);
        case BlurOpFilter:
            return Filter(params);
        case BlurOpRelease:
            End();
            return kStatusOk;
        // An unknown operation gets the same answer as one called out of turn.
        default:
            return kStatusOrder;
    }
}

}  // namespace blur
