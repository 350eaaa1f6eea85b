#include "blur/blur_job.h"

#include <algorithm>

namespace blur {

namespace {

enum class Step { None, Validated, Prepared, Negotiated, Running };

struct Job {
    Step step = Step::None;
    StreamFormat format;
    Kernel kernel;
    int32_t reach = 0;      // kernel taps above and below a row
    int32_t firstRows = 0;  // height of the first scan band
    int32_t bandRows = 0;   // B: rows per band delivered, lines per later band
    BandRect host{};        // the scan band asked for
    BandRect blurred{};     // the rows the next band delivers
    BlurStream stream;
};

Job job;

void EndJob() {
    StreamClose(job.stream);
    job = Job{};
}

// The filter runs operation 5 only for a job that it started; a job that
// was planned and never started keeps its memory until the next
// operation 1, or until the component is unloaded.
struct ReleaseAtUnload {
    ~ReleaseAtUnload() { EndJob(); }
} releaseAtUnload;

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

// Names the next scan band and the rows it will deliver, from the line that
// follows the last band taken.
void SetBands(int32_t nextLine) {
    const int32_t height = nextLine == 0 ? job.firstRows : job.bandRows;
    const int32_t bottom = std::min(nextLine + height, job.format.lines);
    const int32_t done = job.stream.rowsOut;
    const int32_t ready = StreamRowsAfter(job.stream, bottom);
    const int32_t count = std::clamp(ready - done, 0, job.bandRows);
    job.host = BandRect{nextLine, 0, bottom, job.format.width};
    job.blurred = BandRect{done, 0, done + count, job.format.width};
}

int16_t Validate(const BlurParams& params) {
    EndJob();
    const PixelCode* pixel = FindPixelCode(params.blurPixelCode);
    if (params.formatTag != BLUR_FORMAT_TAG || params.control == nullptr || pixel == nullptr ||
        params.samplesPerPixel != pixel->samples || params.scanLines == 0 || params.scanWidth == 0 ||
        params.scanLines != params.scanLines2 || params.scanWidth != params.scanWidth2 ||
        params.scanLines > 0xffffu || params.scanWidth > 0xffffu || params.resolutionX == 0 ||
        params.resolutionY == 0) {
        return kStatusBadBlock;
    }
    const BlurControl& control = *params.control;
    if (!ChooseKernel(control.mode, control.periodX, control.periodY, pixel->samples, &job.kernel)) {
        return kStatusBadBlock;
    }
    job.format.width = static_cast<int32_t>(params.scanWidth);
    job.format.lines = static_cast<int32_t>(params.scanLines);
    job.format.samplesPerPixel = pixel->samples;
    job.format.bytesPerSample = pixel->bytes;
    job.format.maxValue = pixel->maxValue;
    if (!StreamServes(job.format, job.kernel)) return kStatusBadBlock;
    job.reach = Reach(job.kernel.across);
    job.step = Step::Validated;
    return kStatusOk;
}

int16_t Prepare() {
    if (job.step != Step::Validated) return kStatusOrder;
    if (!StreamOpen(job.stream, job.format, job.kernel, kPlannedBandRows + job.reach)) {
        EndJob();
        return kStatusMemory;
    }
    job.step = Step::Prepared;
    return kStatusOk;
}

int16_t Negotiate(BlurParams& params) {
    if (job.step != Step::Prepared && job.step != Step::Negotiated) return kStatusOrder;
    const BandRect& proposal = params.hostBand;
    int32_t firstRows = 0;
    int32_t bandRows = 0;
    if (IsEmpty(proposal)) {
        bandRows = kPlannedBandRows;
        firstRows = std::min(bandRows + job.reach, job.format.lines);
    } else {
        // A taller band from the host: it starts at line 0 and lies within
        // the scan, and when it ends before the scan does it must finish at
        // least one row.
        const int32_t height = proposal.bottom;
        if (proposal.top != 0 || height <= 0 || height > job.format.lines ||
            (height < job.format.lines && height <= job.reach)) {
            return kStatusBadBand;
        }
        firstRows = height;
        bandRows = height < job.format.lines ? height - job.reach : height;
    }
    // B is what the first band delivers: fewer rows than planned when the
    // whole scan is shorter.
    job.firstRows = firstRows;
    job.bandRows = bandRows;
    job.bandRows = std::min(bandRows, StreamRowsAfter(job.stream, firstRows));
    if (!StreamReserve(job.stream, firstRows + job.reach)) return kStatusMemory;
    SetBands(0);
    params.hostBand = job.host;
    params.blurBand = job.blurred;
    job.step = Step::Negotiated;
    return kStatusOk;
}

int16_t Filter(BlurParams& params) {
    if (job.step != Step::Negotiated && job.step != Step::Running) return kStatusOrder;
    const auto rowBytes = static_cast<uint32_t>(job.stream.rowBytes);
    if (params.hostData == nullptr || params.blurData == nullptr || params.hostStride < rowBytes ||
        params.blurDataStride < rowBytes) {
        return kStatusBadBand;
    }
    job.step = Step::Running;
    const auto* lines = static_cast<const uint8_t*>(params.hostData);
    for (int32_t line = job.host.top; line < job.host.bottom; ++line) {
        StreamPush(job.stream, lines + static_cast<std::size_t>(line - job.host.top) * params.hostStride);
    }
    const int32_t owed = job.blurred.bottom - job.blurred.top;
    const int32_t delivered = StreamTake(job.stream, params.blurData, params.blurDataStride, owed);
    SetBands(job.host.bottom);
    params.hostBand = job.host;
    params.blurBand = job.blurred;
    return delivered == owed ? kStatusOk : kStatusMemory;
}

}  // namespace

int16_t RunOperation(int32_t operation, BlurParams& params) {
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
            EndJob();
            return kStatusOk;
        default:
            return kStatusOrder;
    }
}

}  // namespace blur

extern "C" BLUR_EXPORT void BLUR_CALL ENTRYPOINT1(int32_t operation, BlurParams* params, uint32_t* reply,
                                                 int16_t* status) {
    if (reply != nullptr) *reply = 0;
    const int16_t result =
        params == nullptr ? int16_t{blur::kStatusBadBlock} : blur::RunOperation(operation, *params);
    if (status != nullptr) *status = result;
}
