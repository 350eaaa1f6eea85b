// The heavier blur for smooth areas of a gray scan: the descreened rows boxed
// along both diagonals, first down to the right, then down to the left.
//
// A gray screen lies at 45 degrees, so its fundamentals sit on the diagonals
// of the frequency plane, where the boxes along and across the lines damp
// them least. A box of about 0.6 periods along each diagonal (whose pixels
// lie 1.4 pixels apart) puts its first zero near them and turns the square
// pass band of the boxes into an octagon. Smooth content takes it in full;
// detail, which it would soften, is spared it (blur_presence.h).
//
// Rows go in as the blur finishes them and come out `Reach` rows later; rows
// and columns beyond the edges repeat the edge ones. Integer sums, divided
// once, rounding to nearest: the result depends on nothing but the rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blur/blur_kernel.h"

namespace blur {

// Widest diagonal box a stream takes: the kernel's choice for the widest
// period (0.6 of it). The division below is exact only up to this width.
constexpr int kWidestDiagonal = (6 * kMaxPeriod + 5) / 10;

struct LoopTable;

// Rows (and columns) below a row that the two boxes of `width` read.
inline int DiagonalReach(int width) { return width > 1 ? 2 * (width / 2) : 0; }

struct DiagonalStream {
    int32_t width = 0;  // pixels of a row
    int32_t lines = 0;
    int boxWidth = 0;
    int reach = 0;      // of one box: boxWidth / 2
    int32_t margin = 0;  // repeated pixels either side of each row
    int32_t ringRows = 0;
    // The rows and sums are words of 2 bytes when the largest finished sum,
    // the top sample value times the two boxes' weight, stays below 2^16,
    // else of 4 (blur_diagonal.cpp).
    int32_t wordBytes = 4;
    uint8_t* ring1 = nullptr;  // rows in, widened, by row modulo ringRows
    uint8_t* ring2 = nullptr;  // rows boxed down to the right, widened
    int32_t received1 = 0, emitted1 = 0, emitted2 = 0;
    // Division by the two boxes' weight d, rounded to nearest: the sum plus
    // d / 2, times `magic`, shifted right by `shift`, exact for every sum
    // below 2^29 (the largest is 65535 times d, at most 76^2).
    uint32_t half = 0;
    uint32_t magic = 0;
    int shift = 0;
    int32_t outRows = 0;
    uint16_t* out = nullptr;  // finished rows, by row modulo outRows
    // Each box's window along its diagonal at every pixel of the rows it
    // boxed last, by row parity (blur_diagonal.cpp).
    uint8_t* window1[2] = {};
    uint8_t* window2[2] = {};
    const LoopTable* loops = nullptr;
};

// Takes the stream's memory for rows of samples up to maxValue; finished
// rows stay readable until `outRows` more are finished. False (nothing
// held) when memory is short. The loops are the blur stream's
// (blur_loops.h).
bool DiagonalOpen(DiagonalStream& stream, int32_t width, int32_t lines, int boxWidth, uint32_t maxValue,
                  int32_t outRows, const LoopTable& loops);
void DiagonalClose(DiagonalStream& stream);
// Pushes the next row (packed samples of 1 or 2 bytes, words above
// maxValue held at it) and finishes every row it can.
void DiagonalPush(DiagonalStream& stream, const void* row, int bytesPerSample, uint32_t maxValue);
// Rows finished so far.
inline int32_t DiagonalRows(const DiagonalStream& stream) { return stream.emitted2; }
inline const uint16_t* DiagonalRow(const DiagonalStream& stream, int32_t row) {
    return stream.out + static_cast<std::size_t>(row % stream.outRows) * stream.width;
}

// The finished row of a gray scan from the scan, its blur and the blur's
// diagonal boxes (the loops' smoothBlend, blur_loops.h).
using SmoothBlend = void (*)(const void* scan, const void* blurred, const uint16_t* diagonal,
                             const uint16_t* presence, const uint16_t* smooth, void* dst, int32_t width,
                             uint32_t maxValue);

}  // namespace blur
