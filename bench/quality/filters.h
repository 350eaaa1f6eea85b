// The filters the benchmark compares and the resampling that follows them.
#pragma once

#include <vector>

#include "blur/blur_kernel.h"
#include "image.h"

namespace quality {

// Taps of a sampled Gaussian (standard deviation in pixels), summing to 1.
std::vector<float> GaussianTaps(double sigma);
// Taps of a Hann-windowed sinc low-pass with its cutoff in cycles per pixel,
// four zero crossings on each side, summing to 1.
std::vector<float> SincTaps(double cutoff);

// A box of `width` (centred: half-weight ends when even) convolved `count`
// times with itself, B, then sharpened to 2B - B * B: the same zeros, a
// flatter pass band.
std::vector<float> SharpenedBoxTaps(int width, int count);
// The same with (1 + amount) B - amount B * B.
std::vector<float> SharpenedBoxTaps(int width, int count, double amount);

// The same taps along the lines and across them; edges repeated.
Image ConvolveSeparable(const Image& image, const std::vector<float>& taps);
Image GaussianBlur(const Image& image, double sigma);
// Boxes of `taps` pixels along both diagonals, one after the other.
Image DiagonalBoxes(const Image& image, int taps);

// The blur component's streaming filter with a kernel of our choosing.
Raster ComponentBlur(const Raster& scan, const blur::Kernel& kernel);

// The command's prefilter on a whole scan: the blur component's
// descreening filter at the period.
Raster Prefilter(const Raster& scan, int period);

// The filter's own resampler (method 2) from the scan to width x lines, in
// bands of 32 lines as the filter feeds it. Not reentrant: its state is
// process-wide.
Raster Resample(const Raster& scan, int width, int lines);
// The exact means, for the reference.
Image BlockMean(const Image& image, int scale);

}  // namespace quality
