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

// A stream whose width is a multiple of this runs each of its loops along a
// line in whole vectors, without a tail: on the widest loops a gray stream
// of 384 pixels took 1.9 us a line and one of 414 pixels 2.2 us, one of 416
// again 2.0. The strips are widened to such a width, the last excepted.
constexpr int32_t kWholeVectors = 32;

// Pixels a kept column reads on either side: the blur's (boxes along the
// line, diagonal boxes, smoothing window), or the presence measure's when it
// weighs the blur and reaches further, with a pixel to spare for the mean
// between two measured columns.
int32_t ReachAlong(const Kernel& kernel) {
    const int32_t boxes = BlurReachAlong(kernel);
    const int32_t blend =
        kernel.presencePeriodX != 0 ? std::max(boxes, PresenceReach(kernel.presencePeriodX, kernel.diagonal != 0) + 1) : boxes;
    if (kernel.bandStop == 0) return blend;
    // The band-stop reads the finished rows about the grid columns either
    // side of a pixel, each of them exact `blend` columns inside the strip;
    // its gates read the scan itself, further out but no deeper.
    return std::max(blend + BandStopRowsReachAlong(kernel.bandStop), BandStopReachAlong(kernel.bandStop));
}

// Where a strip lies in the line: its stream's pixels [first, end), and the
// pixels it delivers, [keepFirst, keepEnd).
struct Cut {
    int32_t first = 0, keepFirst = 0, keepEnd = 0, end = 0;
};

// Cuts a line of `line` pixels into strips of `width` pixels (the last may
// be narrower), each reaching `reach` pixels before and after those it
// delivers (fewer at the line's ends) and starting on an even column, into
// `cuts` when not null; with `meets`, a strip delivers up to the last pixel
// it allows, short of its stream's reach. Returns the strips it takes, or
// most + 1 when that is more than `most`.
int Lay(int32_t line, int32_t reach, int32_t width, int most, const StripMeets* meets, Cut* cuts) {
    int count = 0;
    for (int32_t keepFirst = 0; keepFirst < line; ++count) {
        const int32_t first = std::max(0, keepFirst - reach) & ~1;
        const int32_t end = std::min(line, first + width);
        int32_t keepEnd = end == line ? line : end - reach;
        if (meets != nullptr && keepEnd < line) keepEnd = meets->below(meets->context, keepEnd);
        if (count == most || keepEnd <= keepFirst) return most + 1;
        if (cuts != nullptr) cuts[count] = Cut{first, keepFirst, keepEnd, end};
        keepFirst = keepEnd;
    }
    return count;
}

}  // namespace

bool StripedStream::Open(const StreamFormat& format, const Kernel& kernel, int32_t holdRows, int strips,
                         const StripMeets* meets) {
    Close();
    if (format.width <= 0) return false;  // no line to cut
    const int32_t reach = ReachAlong(kernel);
    const int32_t narrowest = std::max(kNarrowestStrip, 2 * reach);
    const int most = std::clamp<int32_t>(strips, 1, std::min<int32_t>(kMostStrips, std::max(1, format.width / narrowest)));
    // Every strip but the last is as wide as the others, whole vectors
    // wide, and as narrow as `most` strips covering the line allow: the
    // strips at the line's ends, which reach on one side only, deliver the
    // more columns, so that the strips take about as long each. Widening
    // may leave a strip fewer.
    int32_t width = format.width;
    if (most > 1) {
        const int32_t share = static_cast<int32_t>(
            (static_cast<int64_t>(format.width) + 2 * static_cast<int64_t>(reach) * (most - 1) + most - 1) / most);
        width = (std::max(share, narrowest + 2 * reach + 1) + kWholeVectors - 1) / kWholeVectors * kWholeVectors;
        while (Lay(format.width, reach, width, most, meets, nullptr) > most) width += kWholeVectors;
    }
    Cut cuts[kMostStrips];
    count_ = Lay(format.width, reach, width, most, meets, cuts);
    pixelBytes_ = static_cast<std::size_t>(format.samplesPerPixel) * format.bytesPerSample;
    rowBytes_ = pixelBytes_ * static_cast<std::size_t>(format.width);
    width_ = format.width;
    for (int k = 0; k < count_; ++k) {
        Strip& strip = strips_[k];
        // The presence measure weighs the even columns of its line: a strip
        // starts on an even column, so that they are the page's.
        strip.first = cuts[k].first;
        strip.keepFirst = cuts[k].keepFirst;
        strip.keepWidth = cuts[k].keepEnd - cuts[k].keepFirst;
        StreamFormat part = format;
        part.width = cuts[k].end - cuts[k].first;
        part.column = format.column + strip.first;
        part.keepFirst = strip.keepFirst - strip.first;
        part.keepWidth = strip.keepWidth;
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
                             std::size_t dstStride, int32_t rows, const StripSink* sink) {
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
    if (sink != nullptr) {
        // Taken from the strip's own rows while they are still in this
        // thread's cache.
        sink->take(sink->context, strip.keepFirst, strip.keepWidth, strip.rows + skip, ownStride, strip.taken);
        return;
    }
    const std::size_t at = pixelBytes_ * static_cast<std::size_t>(strip.keepFirst);
    const std::size_t bytes = pixelBytes_ * static_cast<std::size_t>(strip.keepWidth);
    for (int32_t row = 0; row < strip.taken; ++row) {
        std::memcpy(dst + static_cast<std::size_t>(row) * dstStride + at,
                    strip.rows + static_cast<std::size_t>(row) * ownStride + skip, bytes);
    }
}

int32_t StripedStream::Run(const uint8_t* first, std::size_t stride, int32_t lines, uint8_t* dst,
                           std::size_t dstStride, int32_t rows, platform::Workers* workers, const StripSink* sink) {
    const StripSink* to = sink != nullptr && sink->take != nullptr ? sink : nullptr;
    platform::ForEach(workers, count_,
                      [&](int k) { RunStrip(strips_[k], first, stride, lines, dst, dstStride, rows, to); });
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
    width_ = 0;
    rowsRoom_ = 0;
}

}  // namespace blur
