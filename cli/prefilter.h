// The command's prefilter: the blur component's descreening filter run on
// the scan lines, at the scan resolution and the plan's screen period,
// before the filter library sees them. On direct-path plans the library
// itself does not blur and leaves moire on coarse and colour screens; the
// filter removes it where it finds a screen and leaves type, rules and line
// art as scanned.
#pragma once

#include <cstdint>
#include <vector>

#include "blur/blur_stream.h"
#include "cli/job_plan.h"
#include "cli/prefilter_choice.h"
#include "cli/scan_source.h"

namespace cli {

// Whether the job's scan goes through the prefilter: always for On, never
// for Off, and for Auto on the direct path only (on the blur path the
// library blurs the scan itself).
bool PrefilterWanted(PrefilterChoice choice, const PlannedJob& job);

// The scan with every line blurred. Hands out bands like ScanSource (lines
// strictly forward, lines past the scan repeat its last line), reading
// the scan as far ahead of the band as the blur reaches.
class PrefilteredScan {
public:
    // Fails with a reason when the blur cannot take the scan.
    PrefilteredScan(ScanSource& scan, const PlannedJob& job, int samples, int bits);
    ~PrefilteredScan();
    PrefilteredScan(const PrefilteredScan&) = delete;
    PrefilteredScan& operator=(const PrefilteredScan&) = delete;

    size_t RowBytes() const { return scan_.RowBytes(); }
    const uint8_t* Band(int32_t top, int32_t bottom);

private:
    void MakeRows(uint32_t end);

    ScanSource& scan_;
    uint32_t lines_;
    blur::BlurStream stream_;
    uint32_t pushed_ = 0;          // scan lines handed to the blur
    std::vector<uint8_t> window_;  // blurred rows [windowTop_, windowTop_ + windowLines_)
    uint32_t windowTop_ = 0, windowLines_ = 0;
};

}  // namespace cli
