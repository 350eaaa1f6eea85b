/*
 * Feeds a raster in memory through a BlurStream row by row and takes finished rows after each
 * push, so the stream needs room for little more than the kernel's reach.
 */
#include "blur/blur_image.h"

#include <cstdint>

namespace blur {

bool BlurRaster(const void* src, std::size_t srcStride, void* dst, std::size_t dstStride,
                const StreamFormat& format, const Kernel& kernel) {
    BlurStream stream;
    // Every row waits at most the kernel's reach before it is finished.
    if (!StreamOpen(stream, format, kernel, RowsReach(kernel) + 1)) return false;
    const auto* from = static_cast<const uint8_t*>(src);
    auto* to = static_cast<uint8_t*>(dst);
    int32_t done = 0;
    for (int32_t line = 0; line < format.lines; ++line) {
        StreamPush(stream, from + srcStride * line);
        // done is the next row to write; what it leaves of format.lines is still owed.
        done += StreamTake(stream, to + dstStride * done, dstStride, format.lines - done);
    }
    const bool complete = done == format.lines;
    StreamClose(stream);
    return complete;
}

}  // namespace blur
