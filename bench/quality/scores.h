// Scores of a descreened image against the reference at the same size.
#pragma once

#include <vector>

#include "image.h"

namespace quality {

struct Scores {
    double psnr = 0;       // dB over all samples, peak 255
    double ssim = 0;       // mean SSIM, 11-tap Gaussian window (1.5), mean over samples of a pixel
    double residual = 0;   // RMS amplitude (levels) of the error at the screen frequencies and their aliases
    double sharpness = 0;  // gradients of the result projected on the reference's: 1 is as sharp
};

// The screen frequencies as they land on the output grid: each screen's two
// fundamentals and its four second-order frequencies, at ruling / output
// resolution cycles per pixel, folded into the half-open band [-0.5, 0.5).
std::vector<std::pair<double, double>> ScreenFrequencies(int ruling, int outputResolution,
                                                         const std::vector<double>& angles);

Scores Score(const Image& result, const Image& reference, const std::vector<std::pair<double, double>>& frequencies);

}  // namespace quality
