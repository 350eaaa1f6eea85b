// The blur of a whole raster held in memory, for a host that blurs a scan
// itself before it hands the bands to the filter (the descreen command's
// prefilter).
#pragma once

#include <cstddef>

#include "blur/blur_kernel.h"
#include "blur/blur_stream.h"

namespace blur {

// Blurs format.lines rows of `src` (at srcStride bytes) into `dst` (at
// dstStride bytes); the two must not overlap. False when the stream cannot
// serve the format and kernel or memory is short (nothing written then).
bool BlurRaster(const void* src, std::size_t srcStride, void* dst, std::size_t dstStride,
                const StreamFormat& format, const Kernel& kernel);

}  // namespace blur
