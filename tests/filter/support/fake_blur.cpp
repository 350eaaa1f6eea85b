/*
 * Answers blur calls from one shared state, which tests set and read through the scope object.
 * Validation records the scan's size, the bands operation fixes the band height, and each filter
 * call copies rows and names the next band, so they must come in that order.
 */
#include "support/fake_blur.h"

#include <algorithm>
#include <cstring>

#include "filter/blur_bridge.h"

namespace fake {
namespace {

FakeBlur theBlur;

int32_t Height(const BandRect& band) { return band.bottom - band.top; }

// Clips at the scan's end: 70 lines in bands of 32 give 0-32, 32-64, 64-70, then an empty 70-70.
void NameBand(BlurParams& params, int32_t top) {
    const int32_t bottom = std::min(top + theBlur.bandLines, theBlur.scanLines);
    const auto right = static_cast<int32_t>(params.scanWidth);
    params.hostBand = BandRect{top, 0, bottom, right};
    params.blurBand = BandRect{top, 0, bottom, right};
}

void BLUR_CALL Entry(int32_t operation, BlurParams* params, uint32_t* reply, int16_t* status) {
    // Logged before the reply or any band is written, so failing calls are recorded too.
    theBlur.calls.push_back(BlurCall{operation, params->control->phase, *params, *params->control});
    *reply = 0;
    if (operation == theBlur.failAt) {
        *status = 7;
        return;
    }
    *status = 0;
    switch (operation) {
        case BlurOpValidate: {
            const int32_t bytes = params->blurPixelCode >= 21 ? 2 : 1;
            theBlur.scanLines = static_cast<int32_t>(params->scanLines);
            // 65535 pixels of 3 samples at 2 bytes make 393210.
            theBlur.rowBytes = static_cast<int32_t>(params->scanWidth) * params->samplesPerPixel * bytes;
            break;
        }
        case BlurOpBands: {
            const BandRect& asked = params->hostBand;
            // An all-zero rectangle asks for a height; any other sets its own.
            const bool planning = asked.top == 0 && asked.left == 0 && asked.bottom == 0 && asked.right == 0;
            theBlur.bandLines = planning ? theBlur.planningLines : Height(asked);
            NameBand(*params, 0);
            params->blurBand.bottom -= theBlur.heldBack;
            break;
        }
        case BlurOpFilter: {
            const auto* from = static_cast<const unsigned char*>(params->hostData);
            auto* to = static_cast<unsigned char*>(params->blurData);
            for (int32_t row = 0; row < Height(params->blurBand); ++row)
                std::memcpy(to + static_cast<std::size_t>(row) * params->blurDataStride,
                            from + static_cast<std::size_t>(row) * params->hostStride, theBlur.rowBytes);
            // Only after the copy, since this overwrites the band whose height bounded the loop.
            NameBand(*params, params->hostBand.bottom);
            params->hostBand.bottom += theBlur.hostExtra;
            break;
        }
        default:
            break;
    }
}

}  // namespace

std::vector<int32_t> FakeBlur::Operations() const {
    std::vector<int32_t> operations;
    for (const BlurCall& call : calls) operations.push_back(call.operation);
    return operations;
}

// Resets the state, so settings must follow construction.
FakeBlurScope::FakeBlurScope() : previous_(filter::testing::SetBlurEntry(&Entry)) { theBlur = FakeBlur{}; }
FakeBlurScope::~FakeBlurScope() { filter::testing::SetBlurEntry(previous_); }
FakeBlur& FakeBlurScope::blur() { return theBlur; }

}  // namespace fake
