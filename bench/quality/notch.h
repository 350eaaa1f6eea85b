// The FFT notch baseline: the screen's peaks removed from the spectrum of
// each tile of the scan.
#pragma once

#include "image.h"

namespace quality {

// Overlapping tiles of 128 x 128 pixels (half a tile apart, sine windows
// on analysis and synthesis, which add up to one): in each tile's spectrum,
// every bin beyond half the screen frequency (1 / period cycles per pixel)
// that stands more than `ratio` times above the median magnitude of its
// neighbourhood is a peak, and a disc of two bins' radius around it is
// zeroed. Every sample position separately.
Image FftNotch(const Image& scan, int period, double ratio = 8.0);

}  // namespace quality
