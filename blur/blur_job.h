// The component's job: the block that the filter sends, checked and turned
// into a stream, and the bands it asks for and delivers.
//
// Bands. The component delivers B rows per band. The first scan band it asks
// for is B lines plus the kernel's reach across the lines (R), so that B
// rows are finished when it arrives; every later band is B lines and
// finishes B more rows. Once the last scan line is in, every row still owed
// is finished, and the component asks for empty bands at the end of the scan
// until it has delivered them all, B at a time. No band delivers more than
// the B of the latest negotiation, nor more rows than the first scan band
// holds.
#pragma once

#include <cstdint>

#include "blur/blur_stream.h"
#include "filter/blur_interface.h"

namespace blur {

// Non-zero values of blurStatus.
enum Status : int16_t {
    kStatusOk = 0,
    kStatusBadBlock = 1,  // the block describes nothing the component serves
    kStatusOrder = 2,     // an operation out of order, or an unknown one
    kStatusMemory = 3,    // memory is short
    kStatusBadBand = 4,   // a band the component cannot take
};

// Rows per band when the filter leaves the choice to the component.
constexpr int32_t kPlannedBandRows = 32;

// Runs one operation of the component on the block.
int16_t RunOperation(int32_t operation, BlurParams& params);

}  // namespace blur
