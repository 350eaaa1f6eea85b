// A stand-in for the resampler in the band-flow tests: it records how it is
// opened and what each band hands it, and answers each band with a scripted
// line count (or status), writing nothing, and the most lines a band can make
// with a scripted count.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "resample/resample.h"

namespace flow {

struct BandCall {
    const void* src;
    void* dst;
    uint32_t count;
};

struct ScalerDouble {
    int opens = 0;
    int closes = 0;
    bool open = false;
    uint16_t method = 0;
    ImageFormat source{};
    ImageFormat destination{};
    int16_t openStatus = ScalerOk;
    std::vector<BandCall> bands;
    // Results of the coming bands in order; once they run out, a band makes
    // as many lines as it was given.
    std::deque<int16_t> results;
    // What ScalerMostBandLines answers, and what it was last asked.
    int32_t mostBandLines = 0;
    uint16_t askedMethod = 0;
    ImageFormat askedSource{};
    ImageFormat askedDestination{};
    uint32_t askedRows = 0;
};

// The one stand-in, fresh at the start of every test that asks for it.
ScalerDouble& Scaler();
void ResetScaler();

}  // namespace flow
