// The blur stream of a job cut into column strips that run side by side on
// the job's threads. Each strip is a stream of its own over its columns and
// the kernel's reach along the line on either side (the boxes', or the
// presence measure's), starting on an even column, so every column it keeps
// sums exactly the samples that the whole line's stream would: across the
// lines every column is on its own, along them no kept column reaches past
// its strip, and the measure's grid of even columns is the page's. The strips' rows are therefore the whole stream's rows,
// byte for byte, for every count of strips. One strip is the plain stream,
// which writes straight into the caller's rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blur/blur_stream.h"
#include "platform/workers.h"

namespace blur {

// Where the strips' finished rows go when a caller takes each strip's
// columns as they are finished, on the strip's thread, in place of the
// whole rows: take(context, firstPixel, pixels, rows, stride, count) is
// given the `count` rows of pixels [firstPixel, firstPixel + pixels) of
// the line, `stride` bytes apart. Strips never share a pixel.
struct StripSink {
    void (*take)(void* context, int32_t firstPixel, int32_t pixels, const uint8_t* rows, std::size_t stride,
                 int32_t count) = nullptr;
    void* context = nullptr;
};

// Where a caller lets strips meet: below(context, pixel) is the last pixel
// at or before `pixel` where one strip's pixels may end and the next's
// begin (0 for none), the line's end always being one.
struct StripMeets {
    int32_t (*below)(const void* context, int32_t pixel) = nullptr;
    const void* context = nullptr;
};

class StripedStream {
public:
    // Most strips a stream is cut into.
    static constexpr int kMostStrips = 32;

    StripedStream() = default;
    ~StripedStream() { Close(); }
    StripedStream(const StripedStream&) = delete;
    StripedStream& operator=(const StripedStream&) = delete;

    // Opens the stream in at most `strips` strips (fewer on a narrow line,
    // or where strips of whole vectors cover it in fewer), each with room
    // for `holdRows` finished rows. False (nothing held) when a strip cannot
    // be served or memory is short.
    // The count follows the threads alone, not the caches: a stream walks
    // its rings in order, line by line, and on one thread a page's line
    // (4961 pixels, 1.5 to 9 MB of stream) ran no faster cut into strips of
    // 1250 columns than whole, and slower in gray, whose strips also read up
    // to 112 pixels on either side of their own.
    // With `meets`, the strips deliver pixels that end only where it
    // allows; the streams keep their widths.
    bool Open(const StreamFormat& format, const Kernel& kernel, int32_t holdRows, int strips,
              const StripMeets* meets = nullptr);
    // Makes room for `holdRows` finished rows in each strip, and for
    // `bandRows` rows of the strips' own, which they deliver in one Run.
    bool Reserve(int32_t holdRows, int32_t bandRows);
    // Rows finished after `lines` scan lines have arrived (StreamRowsAfter).
    int32_t RowsAfter(int32_t lines) const { return StreamRowsAfter(strips_[0].stream, lines); }
    // Finished rows taken so far.
    int32_t RowsOut() const { return strips_[0].stream.rowsOut; }
    // Bytes of a finished row of the whole line.
    std::size_t RowBytes() const { return rowBytes_; }
    int Strips() const { return count_; }
    // The first pixel that strip k delivers (the line's width for k = Strips()).
    int32_t KeptFrom(int k) const { return k < count_ ? strips_[k].keepFirst : width_; }

    // Pushes `lines` scan lines, `stride` bytes apart from `first`, then
    // writes up to `rows` finished rows at `dstStride` bytes into `dst`, the
    // strips on the workers; returns the rows written (the fewest any strip
    // had, when memory ran short for one). With a sink and several strips,
    // each strip's rows go to the sink instead, and `dst` is not written.
    int32_t Run(const uint8_t* first, std::size_t stride, int32_t lines, uint8_t* dst, std::size_t dstStride,
                int32_t rows, platform::Workers* workers, const StripSink* sink = nullptr);

    // Gives all memory back.
    void Close();

private:
    struct Strip {
        BlurStream stream;
        int32_t first = 0;      // the strip's first pixel in the line
        int32_t keepFirst = 0;  // the first pixel it delivers
        int32_t keepWidth = 0;  // the pixels it delivers
        uint8_t* rows = nullptr;  // its own finished rows, when there are several strips
        int32_t taken = 0;        // rows it wrote in the latest Run
    };

    void RunStrip(Strip& strip, const uint8_t* first, std::size_t stride, int32_t lines, uint8_t* dst,
                  std::size_t dstStride, int32_t rows, const StripSink* sink);

    Strip strips_[kMostStrips];
    int count_ = 0;
    std::size_t pixelBytes_ = 0;
    std::size_t rowBytes_ = 0;
    int32_t width_ = 0;
    int32_t rowsRoom_ = 0;  // rows the strips' own rows hold
};

}  // namespace blur
