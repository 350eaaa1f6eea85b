// Scan planning: the request is checked, the path and the scan resolution
// chosen, the scale, the scan size and the first bands computed, and on the
// blur path the blur component told about the job.
#include <cmath>

#include "filter/blur_bridge.h"
#include "filter/filter_state.h"
#include "filter/job.h"

namespace filter {
namespace {

struct PixelType {
    uint16_t code;  // the request's pixelType
    uint16_t bitsPerSample;
    uint16_t pixelKind;
    uint32_t samplesPerPixel;
    uint16_t blurPixelCode;  // the blur component's name for the layout
};

constexpr PixelType kPixelTypes[] = {
    {11, 8, 0, 1, 1},  {12, 10, 0, 1, 21}, {13, 12, 0, 1, 22},
    {21, 8, 1, 3, 3},  {22, 10, 1, 3, 23}, {23, 12, 1, 3, 24},
};

const PixelType* FindPixelType(uint16_t code) {
    for (const PixelType& type : kPixelTypes)
        if (type.code == code) return &type;
    return nullptr;
}

// A band of at most this many scan lines is planned on the direct path; the
// host may negotiate taller ones.
constexpr uint32_t kDirectBandLines = 32;
constexpr uint32_t kMaxScanSize = 65535;
constexpr uint16_t kMinScreenPeriod = 2;

struct PathChoice {
    bool blur;
    uint16_t scanResolution;
};

// The path and the scan resolution from the scanner resolution S, the screen
// ruling R and the output resolution O. Note the bound 600: inclusive where
// the comparison reads S >= 600, exclusive where it reads S > 600.
PathChoice ChoosePath(uint16_t s, uint16_t r, uint16_t o) {
    const auto half = static_cast<uint16_t>(s >> 1);
    const auto third = static_cast<uint16_t>(s / 3);
    if (o <= 133) {
        if (r <= 133) return {false, s >= 600 ? half : s};
        return {false, s >= 1000 ? third : s >= 600 ? half : s};
    }
    if (o <= 200) {
        if (r >= o) return {false, s > 600 ? half : s};
        return {true, s >= 600 ? half : s};
    }
    return {true, (s > 600 && third >= o) ? half : s};
}

// Scan pixels per output pixel, cut (not rounded) to four decimals.
double ScaleOf(uint16_t scanResolution, uint16_t outputResolution) {
    const double quotient = static_cast<double>(scanResolution) / static_cast<double>(outputResolution);
    const auto tenThousandths = static_cast<int32_t>(quotient * 10000.0);  // truncates toward zero
    return tenThousandths / 10000.0;
}

// The scan size for `outputSize` output pixels or lines: the product in
// double precision, truncated. False when it does not fit the 16 bits that
// the plan carries.
bool ScanSize(uint32_t outputSize, double scale, uint32_t& scanSize) {
    const double product = std::trunc(static_cast<double>(outputSize) * scale);
    if (product > kMaxScanSize) return false;
    scanSize = static_cast<uint32_t>(product);
    return true;
}


}  // namespace

int32_t ResetJob(FilterState& state, uint16_t scannerResolution, uint16_t screenRuling, uint16_t outputResolution,
                 uint16_t method, uint16_t pixelType, uint32_t outputWidth, uint32_t outputLines) {
    state.scannerResolution = scannerResolution;
    state.screenRuling = screenRuling;
    state.outputResolution = outputResolution;
    if (method != 1 && method != 2) return 0;
    state.method = method;
    state.screenPeriod = 3;
    const PixelType* type = FindPixelType(pixelType);
    if (type == nullptr) return 0;
    state.bitsPerSample = type->bitsPerSample;
    state.pixelKind = type->pixelKind;
    state.samplesPerPixel = type->samplesPerPixel;
    state.srcFormat = ImageFormat{type->bitsPerSample, static_cast<int16_t>(type->pixelKind), 0, 0, 0};
    state.dstFormat = state.srcFormat;
    state.outputWidth = outputWidth;
    state.outputLines = outputLines;

    state.scale = 0.0;
    state.scanWidth = 0;
    state.scanLines = 0;
    state.blurPath = 1;
    state.blurStride = 0;
    state.bandLines = 0;
    state.outBandLines = 0;
    state.bandInputLines = 0;
    state.bandOutputLines = 0;
    state.blurBufferHandle = nullptr;
    state.blurBuffer = nullptr;
    state.blurBufferLines = 0;
    state.blurBandRows = 0;
    state.blurReply = 0;
    state.blurStatus = 0;
    ResetBlurParams(state, static_cast<uint16_t>(type->samplesPerPixel), type->blurPixelCode);
    return 1;
}

uint32_t OutputBandLines(const FilterState& state, uint32_t sourceLines) {
    // Two quotients in double precision, added, truncated toward zero, plus
    // one. Compared in double, so that a count beyond 32 bits is lowered to
    // outputLines instead of wrapping.
    const double lines = std::trunc(sourceLines / state.scale + 1.0 / state.scale) + 1.0;
    const uint32_t estimate = lines < state.outputLines ? static_cast<uint32_t>(lines) : state.outputLines;
    // The estimate goes by the scale, but the resampler goes by the line
    // counts, which are cut from it, and by Q14 steps cut again: an
    // enlargement makes a little more than 1 / scale lines per source line,
    // and its last band every line still owed. Where a band can make more
    // than the estimate, the band is sized for what it can make.
    const ImageFormat source{state.bitsPerSample, static_cast<int16_t>(state.pixelKind), 0,
                             static_cast<int32_t>(state.scanWidth), static_cast<int32_t>(state.scanLines)};
    const ImageFormat output{state.bitsPerSample, static_cast<int16_t>(state.pixelKind), 0,
                             static_cast<int32_t>(state.outputWidth), static_cast<int32_t>(state.outputLines)};
    const int32_t most = ScalerMostBandLines(state.method, &source, &output, sourceLines);
    return most > 0 && static_cast<uint32_t>(most) > estimate ? static_cast<uint32_t>(most) : estimate;
}

BandRect BlurOutputBand(const FilterState& state, uint32_t& lines) {
    BandRect band = state.blurParams.blurBand;
    // The height taken as an unsigned count: a band whose bottom lies above
    // its top wraps to a huge count, which the lowering to outputLines caps.
    lines = OutputBandLines(state, static_cast<uint32_t>(Height(band)));
    band.bottom = static_cast<int32_t>(lines);
    band.right = static_cast<int32_t>(state.outputWidth);
    return band;
}

int32_t PlanJob(FilterState& state, const ScanRequest* request, ScanPlan* plan, BandRect* srcBand,
                BandRect* dstBand) {
    if (request == nullptr || plan == nullptr || srcBand == nullptr || dstBand == nullptr) return 0;
    // A job still started is ended as the finish would end it, so that its
    // blur buffer and open resampler are not forgotten by the reset.
    if (state.stage != JobStage::Idle && state.stage != JobStage::Planned) EndJob(state);
    state.stage = JobStage::Idle;

    if (ResetJob(state, request->scannerResolution, request->screenRuling, request->outputResolution,
                 request->method, request->pixelType, request->outputWidth, request->outputLines) == 0)
        return 0;
    const uint16_t s = state.scannerResolution;
    const uint16_t r = state.screenRuling;
    const uint16_t o = state.outputResolution;
    if (o == 0 || r == 0 || s == 0) return 0;

    const PathChoice choice = ChoosePath(s, r, o);
    const uint16_t res = choice.scanResolution;
    state.scale = ScaleOf(res, o);
    // A scale cut to 0 leaves no finite band heights to plan.
    if (state.scale == 0.0) return 0;
    if (!ScanSize(state.outputWidth, state.scale, state.scanWidth)) return 0;
    if (!ScanSize(state.outputLines, state.scale, state.scanLines)) return 0;

    BandRect src{};
    BandRect dst{};
    if (!choice.blur) {
        state.bandStep = &DirectBandStep;
        state.blurPath = 0;
        state.bandLines = state.scanLines < kDirectBandLines ? state.scanLines : kDirectBandLines;
        state.outBandLines = OutputBandLines(state, state.bandLines);
        if (state.outBandLines > kMaxBandOutputLines) return 0;
        src = BandRect{0, 0, static_cast<int32_t>(state.bandLines), static_cast<int32_t>(state.scanWidth)};
        dst = BandRect{0, 0, static_cast<int32_t>(state.outBandLines), static_cast<int32_t>(state.outputWidth)};
    } else {
        uint32_t period = res / r + (res % r > 0 ? 1 : 0);  // rounded up
        if (period < kMinScreenPeriod) period = kMinScreenPeriod;
        state.screenPeriod = static_cast<uint16_t>(period);
        state.blurControl.periodX = static_cast<int16_t>(period);
        state.blurControl.periodY = static_cast<int16_t>(period);
        state.bandStep = &BlurBandStep;
        const uint32_t bytesPerSample = state.bitsPerSample == 8 ? 1 : 2;
        state.blurStride = state.scanWidth * state.samplesPerPixel * bytesPerSample;
        if (BlurSetup(state, res) == 0) return 0;
        src = state.blurParams.hostBand;
        uint32_t outLines = 0;
        dst = BlurOutputBand(state, outLines);
        if (outLines > kMaxBandOutputLines) return 0;
        state.blurBandRows = static_cast<uint32_t>(Height(state.blurParams.blurBand));
    }

    *srcBand = src;
    *dstBand = dst;
    state.srcBand = src;
    state.plannedSrcBand = src;
    state.dstBand = dst;
    state.plannedBandLines = state.bandLines;
    plan->scanResolution = res;
    plan->scanWidth = state.scanWidth;
    plan->scanLines = state.scanLines;
    state.stage = JobStage::Planned;
    return 1;
}

}  // namespace filter
