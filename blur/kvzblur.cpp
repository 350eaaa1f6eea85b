// The blur component, in its first form: it negotiates bands and hands the
// rows of each band through unchanged.
#include <algorithm>
#include <cstring>

#include "filter/blur_interface.h"

namespace {

constexpr int32_t kDefaultBandLines = 32;

struct Job {
    int32_t lines = 0;
    int32_t rowBytes = 0;
    int32_t bandLines = kDefaultBandLines;
};

// State carried between calls of the entry point: validation fills in the line count and row
// bytes, the bands call sets the band height, and each filter call reads all three. There is one
// such job for the whole process, so a second validation replaces the first one's sizes.
Job job;

int32_t Height(const BandRect& band) { return band.bottom - band.top; }

// Both bands get the same rows, as no row needs its neighbours. The bottom is cut at the job's
// last line: 100 lines in bands of 32 give 0-32, 32-64, 64-96, 96-100, then the empty 100-100.
void SetBands(BlurParams& params, int32_t top, int32_t height) {
    const int32_t bottom = std::min(top + height, job.lines);
    params.hostBand = BandRect{top, 0, bottom, static_cast<int32_t>(params.scanWidth)};
    params.blurBand = BandRect{top, 0, bottom, static_cast<int32_t>(params.scanWidth)};
}

// Zero marks a pixel code that validation turns down.
int32_t BytesPerSample(uint16_t pixelCode) {
    switch (pixelCode) {
        case 1: case 3: return 1;
        case 21: case 22: case 23: case 24: return 2;
        default: return 0;
    }
}

}  // namespace

extern "C" BLUR_EXPORT void BLUR_CALL ENTRYPOINT1(int32_t operation, BlurParams* params,
                                                 uint32_t* reply, int16_t* status) {
    if (status == nullptr) return;
    if (params == nullptr) {
        *status = 1;
        return;
    }
    if (reply != nullptr) *reply = 0;
    *status = 0;
    switch (operation) {
        case BlurOpValidate: {
            const int32_t bytes = BytesPerSample(params->blurPixelCode);
            const int32_t samples = params->samplesPerPixel;
            if (bytes == 0 || (samples != 1 && samples != 3) || params->scanWidth == 0 ||
                params->scanLines == 0) {
                *status = 1;
                return;
            }
            job.lines = static_cast<int32_t>(params->scanLines);
            job.rowBytes = static_cast<int32_t>(params->scanWidth) * samples * bytes;
            return;
        }
        case BlurOpPrepare:
            return;
        case BlurOpBands: {
            const BandRect& host = params->hostBand;
            const bool planning = host.top == 0 && host.left == 0 && host.bottom == 0 && host.right == 0;
            job.bandLines = planning ? kDefaultBandLines : Height(host);
            SetBands(*params, 0, job.bandLines);
            return;
        }
        case BlurOpFilter: {
            const int32_t rows = Height(params->blurBand);
            const auto* from = static_cast<const unsigned char*>(params->hostData);
            auto* to = static_cast<unsigned char*>(params->blurData);
            for (int32_t row = 0; row < rows; ++row) {
                // Only the pixels' bytes are copied, so the two strides may differ and any padding
                // in the destination rows stays as it was.
                std::memcpy(to + static_cast<size_t>(row) * params->blurDataStride,
                            from + static_cast<size_t>(row) * params->hostStride, job.rowBytes);
            }
            // The next band starts where this one ended, at the agreed height even after a shorter
            // one.
            SetBands(*params, params->hostBand.bottom, job.bandLines);
            return;
        }
        case BlurOpRelease:
            job = Job{};
            return;
        default:
            *status = 1;
            return;
    }
}
