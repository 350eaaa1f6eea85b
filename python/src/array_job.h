// Descreening an image held in memory (a numpy array) with the command's
// scan preparation: the same scan sizing, area reduction and prefilter as a
// scan file gets, so an array gives the bytes the command gives for a file
// of the same pixels and resolution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/job_plan.h"
#include "cli/measure_scan.h"
#include "cli/prefilter_choice.h"

namespace pydescreen {

// An image of height x width pixels of `samples` samples (1 or 3), each one
// byte (bits 8) or a native 16-bit word (bits 10, 12 or 16), at any strides
// in bytes (negative ones too) from the first sample of the first pixel.
struct ImageView {
    const uint8_t* data = nullptr;
    uint32_t height = 0, width = 0;
    int samples = 1;
    int bits = 8;
    ptrdiff_t rowStride = 0, pixelStride = 0, sampleStride = 0;

    int SampleBytes() const { return bits == 8 ? 1 : 2; }
};

struct ArrayOptions {
    uint16_t scannerDpi = 0, screen = 0, dpi = 0, method = 2;
    bool measureScreen = false;  // screen "auto": the image's screen is measured first
    cli::PrefilterChoice prefilter = cli::PrefilterChoice::Auto;
    uint32_t threads = 1;  // the job's threads; 0 for every core
};

// The filter's pixel type for an image of `samples` samples of `bits` bits:
// 16-bit samples go to the filter as 12-bit ones, as the command sends them.
uint16_t ImagePixelType(int samples, int bits);

// Plans the job for `image`'s size and layout; fails (cli::Failure) as the
// command does when the filter refuses.
cli::PlannedJob PlanImage(const ImageView& image, const ArrayOptions& options);

struct DescreenedImage {
    std::unique_ptr<uint8_t[]> pixels;  // rows one after the other, no gaps
    uint32_t width = 0, height = 0;
};

// Descreens `image` on the calling thread's job. Fails (cli::Failure) with
// the command's one-line reasons; a sample above the top of `bits` is refused.
DescreenedImage DescreenImage(const ImageView& image, const ArrayOptions& options);

// Measures the halftone screen of `image` scanned at `dpi`, as the command
// measures a file's page.
cli::ScanMeasurement MeasureImage(const ImageView& image, double dpi);

// The ruling a job takes from a measurement (of `name`), as the command's
// --screen auto takes it; fails with the command's reasons when the
// measurement found no usable screen.
uint16_t JobRuling(const cli::ScanMeasurement& measurement, const std::string& name);

}  // namespace pydescreen
