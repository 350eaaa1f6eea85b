// The bridge to the blur component: the parameter block's reset values, the
// calls of ENTRYPOINT1 (or of the job's own blur core), the component's
// set-up at planning and the blurring of one band, each on the job given.
#pragma once

#include <cstdint>

#include "filter/blur_interface.h"

namespace filter {

struct FilterState;

// Gives blurParams its reset values for a job of `samplesPerPixel` samples
// and the component's pixel code, and blurControl the period 3, mode 3 and
// phase 0. Bytes of the block that the filter never writes keep their value.
void ResetBlurParams(FilterState& state, uint16_t samplesPerPixel, uint16_t blurPixelCode);

// Calls ENTRYPOINT1 with `operation` on blurParams, blurReply and blurStatus,
// or the job's own blur core when it has one, and returns blurStatus (0 is
// success). Without either the call fails.
int16_t CallBlur(FilterState& state, int32_t operation);

// Tells the component about a job scanned at `scanResolution` (operations 1
// to 3); it names the first band it wants in hostBand and the rows it will
// deliver for it in blurBand. 1 when the component took the job, 0 when it
// refused it (or there is no component to call).
int32_t BlurSetup(FilterState& state, uint16_t scanResolution);

// Blurs one host band into the blur buffer (operation 4). Returns the rows
// delivered, which is the height of blurBand when the operation was called,
// or -1 when the component could not blur the band: it wanted more rows than
// the blur buffer holds or than the output band was sized for, it named a
// host band taller than the first, or it reported a failure.
int32_t BlurPump(FilterState& state, const void* srcData);

namespace testing {
// Installs `entry` as the component's entry of the five exports' job and
// returns the one it replaces. Lets a test put a component of its own in
// place of the loaded one.
BlurEntryFn SetBlurEntry(BlurEntryFn entry);
}  // namespace testing

}  // namespace filter
