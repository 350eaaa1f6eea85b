// The before/after picture: two results side by side over their spectra.
#pragma once

#include <string>

#include "image.h"

namespace quality {

// Crops the same 256 x 256 square from the middle of each image, puts the
// crops side by side and, under each, the log magnitude of its luminance
// spectrum with the zero frequency in the middle. Writes an RGB PNG.
bool WriteBeforeAfter(const std::string& path, const Image& before, const Image& after);

}  // namespace quality
