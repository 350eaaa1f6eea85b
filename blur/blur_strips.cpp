#include "blur/blur_strips.h"

#include <algorithm>
#include <cstring>

#include "blur/blur_bandstop.h"
#include "blur/blur_memory.h"

namespace blur {

namespace {

// The narrowest strip worth a thread, in pixels it delivers; a strip also
// delivers at least twice the columns it reads on either side for them.
constexpr int32_t kNarrowestStrip = 16;

// Pixels a kept column reads on either side: the blur's (boxes along the
// line, diagonal boxes, smoothing window), or the presence measure's when it
// weighs the blur and reaches further, with a pixel to spare for the mean
// between two measured columns.
int32_t ReachAlong(const Kernel& kernel) {
    const int32_t boxes = BlurReachAlong(kernel);
    const int32_t blend =
        kernel.presencePeriodX != 0 ? std::max(boxes, PresenceReach(kernel.presencePeriodX, kernel.diagonal != 0) + 1) : boxes;
    // The band-stop reads the finished rows about a pixel, its gate the scan
    // about the grid column nearest it, no further.
    return kernel.bandStop == 0 ? blend : blend + BandStopReachAlong(kernel.bandStop);
}

}  // namespace

bool StripedStream::Open(const StreamFormat& format, const Kernel& kernel, int32_t holdRows, int strips) {
    Close();
    const int32_t reach = ReachAlong(kernel);
    const int32_t narrowest = std::max(kNarrowestStrip, 2 * reach);
    const int32_t most = std::max(1, format.width / narrowest);
    count_ = std::clamp(strips, 1, std::min<int32_t>(kMostStrips, most));
    pixelBytes_ = static_cast<std::size_t>(format.samplesPerPixel) * format.bytesPerSample;
    rowBytes_ = pixelBytes_ * static_cast<std::size_t>(format.width);
    for (int k = 0; k < count_; ++k) {
        Strip& strip = strips_[k];
        const int32_t keepFirst = static_cast<int32_t>(static_cast<int64_t>(format.width) * k / count_);
        const int32_t keepEnd = static_cast<int32_t>(static_cast<int64_t>(format.width) * (k + 1) / count_);
        // The presence measure weighs the even columns of its line: a strip
        // starts on an even column, so that they are the page's.
        strip.first = std::max(0, keepFirst - reach) & ~1;
        strip.keepFirst = keepFirst;
        strip.keepWidth = keepEnd - keepFirst;
        StreamFormat part = format;
        part.width = std::min(format.width, keepEnd + reach) - strip.first;
        part.column = format.column + strip.first;
        if (!StreamServes(part, kernel) || !StreamOpen(strip.stream, part, kernel, holdRows)) {
            Close();
            return false;
        }
    }
    return true;
}

bool StripedStream::Reserve(int32_t holdRows, int32_t bandRows) {
    for (int k = 0; k < count_; ++k) {
        Strip& strip = strips_[k];
        if (!StreamReserve(strip.stream, holdRows)) return false;
        if (count_ == 1 || bandRows <= rowsRoom_) continue;
        Release(strip.rows);
        strip.rows = static_cast<uint8_t*>(Allocate(strip.stream.rowBytes * static_cast<std::size_t>(bandRows)));
        if (strip.rows == nullptr) return false;
    }
    if (count_ > 1) rowsRoom_ = std::max(rowsRoom_, bandRows);
    return true;
}

void StripedStream::RunStrip(Strip& strip, const uint8_t* first, std::size_t stride, int32_t lines, uint8_t* dst,
                             std::size_t dstStride, int32_t rows) {
    const std::size_t offset = pixelBytes_ * static_cast<std::size_t>(strip.first);
    for (int32_t line = 0; line < lines; ++line) {
        StreamPush(strip.stream, first + static_cast<std::size_t>(line) * stride + offset);
    }
    if (count_ == 1) {
        strip.taken = StreamTake(strip.stream, dst, dstStride, rows);
        return;
    }
    // The strip's rows go to its own block first; only the columns it keeps
    // reach the caller's rows, so neighbouring strips never write the same
    // byte.
    const std::size_t ownStride = strip.stream.rowBytes;
    strip.taken = StreamTake(strip.stream, strip.rows, ownStride, std::min(rows, rowsRoom_));
    const std::size_t skip = pixelBytes_ * static_cast<std::size_t>(strip.keepFirst - strip.first);
    const std::size_t at = pixelBytes_ * static_cast<std::size_t>(strip.keepFirst);
    const std::size_t bytes = pixelBytes_ * static_cast<std::size_t>(strip.keepWidth);
    for (int32_t row = 0; row < strip.taken; ++row) {
        std::memcpy(dst + static_cast<std::size_t>(row) * dstStride + at,
                    strip.rows + static_cast<std::size_t>(row) * ownStride + skip, bytes);
    }
}

int32_t StripedStream::Run(const uint8_t* first, std::size_t stride, int32_t lines, uint8_t* dst,
                           std::size_t dstStride, int32_t rows, platform::Workers* workers) {
    platform::ForEach(workers, count_,
                      [&](int k) { RunStrip(strips_[k], first, stride, lines, dst, dstStride, rows); });
    int32_t taken = strips_[0].taken;
    for (int k = 1; k < count_; ++k) taken = std::min(taken, strips_[k].taken);
    return taken;
}

void StripedStream::Close() {
    for (Strip& strip : strips_) {
        StreamClose(strip.stream);
        Release(strip.rows);
        strip = Strip{};
    }
    count_ = 0;
    rowsRoom_ = 0;
}

}  // namespace blur
