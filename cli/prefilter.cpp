#include "cli/prefilter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "blur/blur_kernel.h"
#include "cli/failure.h"
#include "cli/samples.h"

namespace cli {

bool PrefilterWanted(PrefilterChoice choice, const PlannedJob& job) {
    switch (choice) {
        case PrefilterChoice::On: return true;
        case PrefilterChoice::Off: return false;
        case PrefilterChoice::Auto: return !job.blurPath;
    }
    return false;
}

PrefilteredScan::PrefilteredScan(ScanSource& scan, const PlannedJob& job, int samples, int bits)
    : scan_(scan), lines_(job.plan.scanLines) {
    blur::StreamFormat format;
    format.width = int32_t(job.plan.scanWidth);
    format.lines = int32_t(job.plan.scanLines);
    format.samplesPerPixel = samples;
    format.bytesPerSample = FilterSampleBytes(bits);
    format.maxValue = bits == 16 ? kTop12 : 255;
    const int period = int(job.screenPeriod);
    blur::Kernel kernel;
    const bool chosen = blur::ChooseKernel(blur::kModeDescreen, period, period, samples, &kernel);
    // The direct path's reduction averages blocks wider than the period,
    // which does the work of the heavier blur for smooth content.
    kernel.diagonal = 0;
    if (!chosen || !blur::StreamOpen(stream_, format, kernel, blur::RowsReach(kernel) + 1))
        Fail("the prefilter cannot blur at a screen period of " + std::to_string(period) + " scan pixels (at most " +
             std::to_string(blur::kMaxPeriod) + ")");
}

PrefilteredScan::~PrefilteredScan() { blur::StreamClose(stream_); }

// Blurred rows up to `end` (exclusive, at most the scan's lines) join the
// window; the blur finishes a row once the lines it reaches have been read.
void PrefilteredScan::MakeRows(uint32_t end) {
    const size_t rowBytes = RowBytes();
    while (windowTop_ + windowLines_ < end) {
        if (blur::StreamReady(stream_) == 0) {
            if (pushed_ >= lines_) Fail("the prefilter is short of memory");
            blur::StreamPush(stream_, scan_.Band(int32_t(pushed_), int32_t(pushed_ + 1)));
            ++pushed_;
            continue;
        }
        window_.resize(size_t(windowLines_ + 1) * rowBytes);
        blur::StreamTake(stream_, window_.data() + size_t(windowLines_) * rowBytes, rowBytes, 1);
        ++windowLines_;
    }
}

const uint8_t* PrefilteredScan::Band(int32_t top, int32_t bottom) {
    const size_t rowBytes = RowBytes();
    if (bottom <= top) {
        if (window_.empty()) window_.assign(rowBytes, 0);
        return window_.data();
    }
    if (top < int32_t(windowTop_))
        Fail("the filter asked again for scan line " + std::to_string(top) + ", which was already passed");
    const uint32_t first = uint32_t(top), last = uint32_t(bottom);
    MakeRows(std::min(last, lines_));
    // Rows before the band are done with (past the scan, its last row stays).
    const uint32_t keep = std::max(windowTop_, std::min(first, lines_ - 1));
    const uint32_t drop = std::min(keep - windowTop_, windowLines_);
    window_.erase(window_.begin(), window_.begin() + ptrdiff_t(size_t(drop) * rowBytes));
    windowTop_ += drop;
    windowLines_ -= drop;
    // Lines past the scan repeat its last blurred line.
    const uint32_t lastRow = lines_ - 1 - windowTop_;
    for (uint32_t line = windowTop_ + windowLines_; line < last; ++line, ++windowLines_) {
        window_.resize(size_t(windowLines_ + 1) * rowBytes);
        std::memcpy(window_.data() + size_t(windowLines_) * rowBytes, window_.data() + size_t(lastRow) * rowBytes, rowBytes);
    }
    return window_.data() + size_t(first - windowTop_) * rowBytes;
}

}  // namespace cli
