// The before/after picture: results side by side, over their spectra.
#pragma once

#include <string>

#include "image.h"

namespace quality {

// Crops the same 256 x 256 square from each image around (centreX,
// centreY) (the middle when negative), puts the crops of `before` and
// `after` side by side and, under them, the log magnitude of each crop's
// luminance spectrum with the zero frequency in the middle; then, when
// `typeBefore` is not empty, a row of the same crops of the type page
// around its centre. Writes an RGB PNG.
bool WriteBeforeAfter(const std::string& path, const Image& before, const Image& after, const Image& typeBefore,
                      const Image& typeAfter, int typeCentreX, int typeCentreY);

}  // namespace quality
