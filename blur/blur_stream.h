// The streaming low-pass: scan lines go in one at a time, from the top, and
// blurred rows come out in the same order, each as soon as the lines it
// rests on have arrived. Across the lines each box is a stage with a ring of
// the rows it still needs and a running sum per column, run first, on the
// scan's own samples, so that its sums stay small; along a line the cascade
// then runs over each finished row. Lines beyond the edges repeat
// the edge line or column, so an edge keeps its own brightness. Sums are
// exact integers and each finished sample is divided once, rounding to
// nearest, so the result depends on nothing but the scan and the kernel.
// Sharpened cascades subtract: their sums are kept modulo 2^64, which is
// exact for every value whose true result fits in a signed 64-bit word, and
// read as signed when finished.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blur/blur_bandstop.h"
#include "blur/blur_diagonal.h"
#include "blur/blur_divide.h"
#include "blur/blur_kernel.h"
#include "blur/blur_presence.h"
#include "blur/blur_smooth.h"

namespace blur {

struct StreamFormat {
    int32_t width = 0;            // pixels per line
    int32_t lines = 0;            // lines of the whole scan
    int32_t samplesPerPixel = 0;  // 1 or 3
    int32_t bytesPerSample = 0;   // 1 (8 bits) or 2 (10 and 12 bits)
    uint32_t maxValue = 0;        // 255, 1023 or 4095
    int32_t column = 0;           // the page column of the first pixel (even)
    // The pixels of each finished row that are wanted, keepWidth of them
    // from keepFirst (keepWidth 0: every one). A stream cut from a wider
    // line, whose pixels near its ends are not the line's anyway, runs the
    // band-stop over these alone and leaves the others without it.
    int32_t keepFirst = 0;
    int32_t keepWidth = 0;
};

// One box across the lines: its input rows in words of inBytes, its sums
// and output in words of outBytes (2, 4 or 8; see StreamOpen).
struct AcrossStage {
    int reach = 0;
    bool even = false;
    int32_t inBytes = 8;
    int32_t outBytes = 8;
    std::size_t inRowBytes = 0;   // a row of the ring
    std::size_t outRowBytes = 0;  // a row of the sums, and of the output
    int32_t ringRows = 0;
    uint8_t* ring = nullptr;  // the stage's input rows, by line modulo ringRows
    void* sum = nullptr;      // running sum of the window per column
    int32_t received = 0;
    int32_t emitted = 0;
};

// How the last box of a sharpened cascade finishes each output v: as
// gain x once - amount x v, with `once` the first cascade's result; no
// finishing when `once` is null.
struct Sharpening {
    const void* once = nullptr;
    uint64_t gain = 0;
    uint64_t amount = 0;
    int32_t onceBytes = 8;  // the words of `once`: 4 or 8 (see BlurStream::narrowRows)
};

// The passes along a line run it in one lane, or in two or four: the line
// cut into pieces of laneWidth pixels (the last may be shorter), side by
// side, sample by sample, so that one vector holds the same sample of every
// piece.
struct Lanes {
    int32_t count = 1;
    int32_t laneWidth = 0;  // pixels of a lane; the second may have one less
    int32_t width = 0;      // pixels of the line
    int32_t samples = 1;    // samples per pixel
};

struct LoopTable;

struct BlurStream {
    StreamFormat format;
    const LoopTable* loops = nullptr;  // the vector level's loops, chosen at open (blur_loops.h)
    Kernel kernel;
    int32_t rowSamples = 0;      // width x samples per pixel
    std::size_t rowBytes = 0;    // a finished row, packed
    // Three lines for the passes along, in words of alongBytes (4 when
    // every sum of the kernel stays below 2^32, else 8): each holds
    // `margin` pixels on either side, where a pass repeats the edge pixels
    // of its input, so no pass copies its line. Sharpened along, one keeps
    // the first cascade's result. In 64-bit words, the first narrowRows
    // rows along (the row from across, then each box's output) may still be
    // 32-bit words, each of whose values lies within -2^31 to 2^31 - 1
    // (StreamOpen): the first box after them widens them as it reads them.
    uint8_t* lines[3] = {};
    int32_t alongBytes = 8;
    int32_t narrowRows = 0;
    int32_t margin = 0;
    Lanes lanes;
    AcrossStage stages[2 * kMaxBoxes];
    int stageCount = 0;
    uint64_t weight = 1;         // all taps of the kernel
    Reciprocal norm;
    uint8_t* hold = nullptr;     // finished rows not yet taken, a ring
    int32_t holdCapacity = 0;
    int32_t holdFirst = 0;
    int32_t holdCount = 0;
    int32_t linesIn = 0;         // scan lines pushed
    int32_t rowsOut = 0;         // finished rows taken
    int32_t reach = 0;           // lines below a row read before it is finished
    // Weighed by the screen's presence (a kernel with presence periods):
    // the scan's lines and the blurred rows wait, each in a ring, until the
    // measure has weighed their row; the finished row goes to `hold`.
    bool weighed = false;
    PresenceStream presence;
    uint8_t* scanRing = nullptr;     // the scan's lines as pushed, by line modulo ringRows
    uint8_t* blurRing = nullptr;     // blurred rows, by row modulo ringRows
    int32_t ringRows = 0;
    uint32_t* luma = nullptr;        // one line's luminance, 0 to 4095 (or the top value of deeper words)
    int32_t rowsBlurred = 0;
    int32_t rowsWeighed = 0;
    // The boxes across the lines run first, on the scan's samples, each in
    // the narrowest words that hold its sums (AcrossStage); their finished
    // row goes to the passes along, in their words.
    int32_t acrossCount = 0;  // words of a row across: the lanes' layout, padded
    uint16_t* scratch = nullptr;  // a finished row in the lanes' order
    // Gray with diagonal boxes: the blurred rows boxed along the diagonals,
    // which smooth content takes (blur_diagonal.h).
    DiagonalStream diagonal;
    SmoothBlend smoothBlend = nullptr;
    // With a band-stop: the blended rows go to it, and its rows are the
    // finished ones (blur_bandstop.h).
    bool bandStopped = false;
    BandStopStream bandStop;
    // With a smoothing window: the blurred rows pass through the edge-aware
    // smoothing, each row stored to `smoothIn` first. Colour weighed by its
    // luminance alone (and with neither diagonal boxes nor a band-stop)
    // blends a smoothed row with the scan as it is finished, when its
    // weights are made and no row before it waits.
    bool smoothed = false;
    bool blendSmoothed = false;
    SmoothStream smooth;
    uint8_t* smoothIn = nullptr;
    // The luminance of a line, and the blend of a row.
    void (*lumaOf)(const void* src, uint32_t* dst, int32_t width, uint32_t maxValue) = nullptr;
    void (*blend)(const void* scan, const void* blurred, const uint16_t* weights, void* dst, int32_t width,
                  uint32_t maxValue) = nullptr;
    // A line into the lanes along, when nothing runs across.
    void (*load)(const void* src, void* dst, const Lanes& lanes, uint32_t maxValue) = nullptr;
    // A line into the first box across, in the lanes' layout.
    void (*loadWords)(const void* src, void* dst, const Lanes& lanes, uint32_t maxValue) = nullptr;
    // The last box across, its row into the first line along, widened:
    // sharpened across, the row is gain x once - amount x twice (the
    // cascade's rows after its first and second run).
    void (*acrossSpread)(void* sums, const void* enter, const void* leave, const void* once, void* dst, int32_t n,
                         uint64_t gain, uint64_t amount) = nullptr;
    // A finished row of sums, in the lanes' layout, to samples in the line's.
    void (*store)(const void* sums, void* dst, const Lanes& lanes, uint16_t* scratch, uint64_t half,
                  const Reciprocal& norm, uint32_t maxValue) = nullptr;
    // One box along the line, in the lanes' layout: [0] 32-bit words in
    // and out, [1] the words of alongBytes, [2] 32-bit words in, 64-bit out.
    void (*boxAlong[3])(void* in, void* out, const Lanes& lanes, int boxWidth) = {};
    // The last box along with the store after it, into samples in the line's layout.
    void (*boxAlongStore)(void* in, void* dst, const Lanes& lanes, int boxWidth, const Sharpening& finish,
                          uint16_t* scratch, uint64_t half, const Reciprocal& norm, uint32_t maxValue) = nullptr;
};

// True when the stream can run the kernel on the format: sizes, layout, and
// sums that stay in range.
bool StreamServes(const StreamFormat& format, const Kernel& kernel);
// Takes the stream's memory for a format and a kernel, with room for
// `holdRows` finished rows. False (nothing held) when the format or the
// kernel cannot be served or memory is short.
bool StreamOpen(BlurStream& stream, const StreamFormat& format, const Kernel& kernel, int32_t holdRows);
// Makes room for at least `holdRows` finished rows. False when memory is short.
bool StreamReserve(BlurStream& stream, int32_t holdRows);
// Pushes the next scan line (samples of the scan's layout).
void StreamPush(BlurStream& stream, const void* line);
// Finished rows not yet taken.
inline int32_t StreamReady(const BlurStream& stream) { return stream.holdCount; }
// Rows finished after `lines` scan lines have arrived, of the scan's rows.
int32_t StreamRowsAfter(const BlurStream& stream, int32_t lines);
// Writes up to `rows` finished rows at `stride` bytes and returns how many.
int32_t StreamTake(BlurStream& stream, void* dst, std::size_t stride, int32_t rows);
// Gives all memory back; the stream is empty afterwards.
void StreamClose(BlurStream& stream);

}  // namespace blur
