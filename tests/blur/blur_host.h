// A stand-in for the filter: it fills the component's block as the filter
// does, drives a whole job through ENTRYPOINT1 and checks the band protocol
// on every band.
#pragma once

#include <cstdint>
#include <vector>

#include "blur/blur_kernel.h"
#include "filter/blur_interface.h"

extern "C" void BLUR_CALL ENTRYPOINT1(int32_t operation, BlurParams* params, uint32_t* reply, int16_t* status);

namespace blurtest {

// A scan in the component's layout, rows packed.
struct Scan {
    uint16_t pixelCode = 1;
    int32_t width = 0;
    int32_t lines = 0;
    int32_t samples = 1;
    int32_t bytes = 1;
    uint32_t maxValue = 255;
    std::vector<uint8_t> data;

    std::size_t RowBytes() const { return static_cast<std::size_t>(width) * samples * bytes; }
    uint32_t Sample(int32_t line, int32_t index) const;
    void SetSample(int32_t line, int32_t index, uint32_t value);
};

// A scan of random samples for one of the component's pixel codes.
Scan RandomScan(uint16_t pixelCode, int32_t width, int32_t lines, uint32_t seed);

// The block as the filter leaves it after planning, before operation 1.
BlurParams MakeParams(const Scan& scan, BlurControl* control);

struct HostOptions {
    int32_t proposal = 0;     // 0: keep the planned band; else a taller first band
    uint32_t hostPad = 0;     // bytes after each host row
    uint32_t blurPad = 0;     // bytes after each blurred row
    bool release = true;      // end with operation 5
};

struct JobResult {
    int16_t status = 0;       // first non-zero status, 0 when the job ran
    int32_t plannedLines = 0; // height of the first scan band
    int32_t bands = 0;        // operations 4
    Scan blurred;             // the delivered rows
};

// Runs operations 1 to 5 on the scan, checking the band protocol with
// googletest expectations on every band.
JobResult RunJob(const Scan& scan, const BlurControl& control, const HostOptions& options = {});

// The same blur computed plainly: each box over the whole image with the
// edges repeated, exact sums, one rounded division; for a kernel weighed by
// the screen's presence, the weights too, each from its own window.
Scan ReferenceBlur(const Scan& scan, const blur::Kernel& kernel);
// The edge-aware smoothing alone (blur_smooth.h) of rows, computed plainly:
// every window summed pixel by pixel in 64 bits.
Scan PlainSmoothing(const Scan& rows, int widthX, int widthY);
// The band-stop of a gray scan's finished rows computed plainly: every
// triangle summed tap by tap, the gate from the scan, times the presence
// measure's isotropy at each grid column (`isotropy`, 0 to 256 a pixel).
Scan PlainBandStop(const Scan& scan, const Scan& finished, int period, const std::vector<uint16_t>& isotropy);

}  // namespace blurtest
