// The benchmark's own test chart, generated: smooth tone and colour ramps,
// soft shapes, hard edges and thin lines, a low-frequency zone plate.
#pragma once

#include "image.h"

namespace quality {

// An RGB chart of 768 x 512 pixels, meant to be printed at 300 per inch.
Image MakeChart();

}  // namespace quality
