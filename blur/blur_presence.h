// Screen presence: how much of the descreening blur each pixel takes.
//
// Solid type, rules, line art, bare paper and solid ink carry no screen, and
// a blur only softens them; a screened area wants the whole blur. The
// measure compares, around each pixel, the energy of the scan's luminance in
// a band about the screen frequency with the energy in the band below it:
// a screen puts nearly all of its energy in the upper band, an edge spreads
// its energy over both with more below. Each band is the difference of two
// centred boxes (widths about P/2 and P, and P and 2P, for the period P),
// its energy the square summed over a window of about 1.5 periods (3 for a
// gray scan, whose smooth content the measure finds as well). The
// weight, 0 (keep the scan) to 256 (take the blur), follows from the share
// of the upper band, and the finished row is scan + weight x (blur - scan).
// Where both bands are weak, the content is smooth and takes the blur whole.
//
// Line art drawn at a multiple of the screen period puts its energy where a
// screen does, so the share alone takes it for one. What tells them apart
// is direction: a screen is a lattice, its energy spread alike over two
// directions a quarter turn apart, while a line, a family of lines or an
// edge varies across itself only. The measure also sums, over the same
// window, a tensor of the upper band's first and second differences (its
// gradient's outer product plus its Hessian's square, scaled to the screen
// frequency, so that a wave counts alike at every phase, also on the
// measured grid, and a wave at the pixels' own frequency, which has no
// direction on the grid, not at all): where it shows one direction, the
// weight falls (PresenceIsotropy).
//
// Everything is integer arithmetic on lines pushed in order, so the weights
// depend on nothing but the scan and the periods; the windows are centred on
// each pixel, so they lie fixed in page coordinates.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "blur/blur_presence_weight.h"

namespace blur {

struct LoopTable;

// The measure's windows for one direction and period: box widths in pixels.
struct PresenceBoxes {
    int upper = 1;   // about P/2: keeps the screen frequency and below
    int middle = 2;  // P: zero at the screen frequency
    int lower = 4;   // 2P: zero at half the screen frequency and at it
    int energy = 3;  // about 1.5 P (3 P): the window over which energy is summed
    int energyHalf = 2;  // the same in measured (every other) columns or rows
};

// With smoothing (gray), the energy window is twice as wide.
PresenceBoxes PresenceBoxesFor(int period, bool smoothing);

// What the measure computes for each measured column, exposed so that a
// plain computation can repeat it: a stage-one box value (twice its taps'
// sum along and across, so 4 wx wy times the mean) times PresenceNorm, shifted
// right by 29, is the mean in sixteenths of a level of 4095; the weight of a
// column from its two band energies and the upper band's gradient products
// (each the energy box's value) and the floor of that box. The first
// difference is the upper band one pixel on less one pixel back, the second
// two on plus two back less twice the pixel, the cross one the first
// difference along taken across, each box's difference formed before it is
// scaled; the second and cross differences are then multiplied by
// PresenceCurvature of the period along, across, or their mean (in 256ths).
uint32_t PresenceNorm(int widthX, int widthY);
int64_t PresenceCurvature(int period);
// Lines below a measured row that stage one reads: the lower box's, or the
// middle box's second difference across.
int PresenceRowsAhead(const PresenceBoxes& across);
uint64_t PresenceFloor(const PresenceBoxes& along, const PresenceBoxes& across);
// PresenceWeight (blur_presence_weight.h).

// How smooth a pixel's surroundings are, for the heavier blur of gray scans
// (blur_diagonal.h): 256 where the lower band holds little energy, falling
// to 0 where it holds much (detail), linearly in the energy between the
// ramp's ends. From the lower band's energy box and the floor of that box.
struct SmoothRamp {
    uint64_t low = 0, high = 0;
    uint64_t reciprocal = 0;  // 2^48 / (high - low), rounded up: 256 at the low end
};
SmoothRamp MakeSmoothRamp(uint64_t floor);
// Without branches: the energy held within the ramp's ends. Always inlined:
// the loops of every vector level form it (blur_loops_body.h).
BLUR_ALWAYS_INLINE uint16_t SmoothWeight(uint64_t lower, const SmoothRamp& ramp) {
    const uint64_t held = lower < ramp.low ? ramp.low : lower > ramp.high ? ramp.high : lower;
    // The reciprocal's rounding may lift the low end a step above 256.
    const uint64_t weight = ((ramp.high - held) * ramp.reciprocal) >> 40;
    return static_cast<uint16_t>(weight < 256 ? weight : 256);
}

// The measure's luminance is in levels of a 12-bit one at every depth, so
// that its noise floor, ramp and band thresholds read the same amplitudes
// whatever the samples' depth: words of up to 8 and 10 bits shifted left by
// 4 and 2, words deeper than 12 bits right by their bits past 12, each
// sample before the colour sum (a deep scan is measured as its 12-bit
// reduction, the samples so shifted, would be). A shift left when
// positive, right when negative.
constexpr int PresenceLumaShift(uint32_t maxValue) {
    if (maxValue <= 255) return 4;
    if (maxValue <= 1023) return 2;
    return 12 - static_cast<int>(std::bit_width(std::max(maxValue, 4095u)));
}

// Lines below a row that the measure reads before it can weigh the row.
int PresenceReach(int periodY, bool smoothing);

// Stage one's quantities per measured column of a line, boxed along it: the
// three boxes of the luminance, then the upper and middle boxes' first and
// second differences along.
constexpr int kPresenceAlong = 7;
// The words of the differences along in stage one's ring of steps, for
// stage two's energies in words of E: each difference is a sum of up to
// eight differences of two samples with signs (blur_loops_body.h), so at
// most 8 x 4095 = 32760 either way for a luminance of up to 4095, whose
// energies take 32 bits: signed 16-bit words; for a deeper luminance,
// whose energies take 64 bits, signed 32-bit words.
template <typename E>
using PresenceStepWord = std::conditional_t<sizeof(E) == 8, int32_t, int16_t>;
// Stage two's energies per measured column: the upper band, the lower band,
// the upper band's direction tensor along, across, and along the diagonal
// (so that every energy is a sum of squares, never below 0).
constexpr int kPresenceEnergies = 5;
// Measured columns that each stage takes at a time through its passes,
// so that the rows of scratch between them stay in the first-level cache.
constexpr int32_t kPresenceColumns = 512;

// The measure's state. It measures every other column and row (the even
// ones, so the grid lies fixed on the page): the bands at those pixels
// only, their energy boxes on that grid; a pixel between two measured ones
// takes the mean of their weights, along the line first, then across. Two
// stages of boxes across the lines, each with a ring of the rows it still
// needs.
struct PresenceStream {
    int32_t width = 0;      // pixels of a line
    int32_t half = 0;       // columns measured: (width + 1) / 2
    int32_t lines = 0;
    int32_t halfLines = 0;  // rows measured: (lines + 1) / 2
    PresenceBoxes along, across;
    // Stage one: per line, the boxes along it of the luminance, in 16-bit
    // words where those hold them (blur_loops_body.h), else 32-bit; and,
    // directional, the upper and middle boxes' first and second differences
    // along in a ring of steps beside it, row for row (PresenceStepWord).
    bool wideLine = false;
    int32_t ring1Rows = 0;
    void* ring1 = nullptr;      // 3 x half per row
    void* ringSteps = nullptr;  // (kPresenceAlong - 3) x half per row
    int32_t received1 = 0, emitted1 = 0;
    int32_t ahead1 = 0;  // PresenceRowsAhead
    uint32_t* sums1 = nullptr;  // running column sums of the boxes
    // Stage two: per measured row, its energies as stage one forms them,
    // 32-bit words where those hold them (blur_loops_body.h: a luminance of
    // at most 4095), else 64-bit; boxed across, then along, in 64-bit words.
    // Or, alongFirst, where 32-bit words hold their boxes along (a narrow
    // window), those boxes, boxed across in 64-bit words.
    // Or, partial > 1, each energy's window sums of `partial` columns along
    // (blur_loops_body.h), at every column of the row widened by margin2
    // either side but the last partial - 1: boxed across, a few of them
    // side by side make its box along.
    bool wideEnergies = false;
    bool alongFirst = false;
    int32_t partial = 1;
    int32_t ring2Width = 0;  // columns of each energy in a row of the ring
    int32_t ring2Rows = 0;
    void* ring2 = nullptr;  // kPresenceEnergies x ring2Width per row
    int32_t received2 = 0, emitted2 = 0;
    uint64_t* sums2 = nullptr;
    // Scratch: a line with repeated pixels either side, split by parity,
    // and the sums of runs of its samples along it; a row's three boxes
    // across; one energy of a measured row boxed across, with repeated
    // columns either side, and its window sums along; a row of weights.
    int32_t margin = 0;   // pixels of a line, either side
    int32_t margin2 = 0;  // measured columns, either side
    void* lineParts = nullptr;
    uint32_t* boxes = nullptr;     // 13 x kPresenceColumns: the planes boxed across, then their differences across
    void* energies = nullptr;    // (energyCount, alongFirst) x (half + 2 margin2)
    void* energyRuns = nullptr;  // 3 x (half + 2 margin2 + 1)
    uint64_t* bands = nullptr;   // energyCount x (kPresenceColumns, alongFirst, or half): a measured row's energy boxes
    uint16_t* measured = nullptr;  // half
    uint32_t norm[3] = {};  // PresenceNorm of the three boxes
    uint64_t floor = 0;     // PresenceFloor
    int64_t curvature[2] = {};  // PresenceCurvature along and across
    // Weights finished and not yet taken, a ring of rows.
    int32_t weightRows = 0;
    uint16_t* weights = nullptr;
    int32_t weightsMade = 0;
    void (*push)(PresenceStream& stream, const uint32_t* luma) = nullptr;  // the loops' work for a line
    // With smoothing, each pixel's SmoothWeight as well, measured and
    // spread to every pixel as the weights are.
    bool smoothing = false;
    SmoothRamp ramp;
    uint16_t* measuredSmooth = nullptr;  // half
    uint16_t* smooth = nullptr;          // a ring of rows, as weights
    // Directional: the direction tensor as well (kPresenceAlong planes along,
    // kPresenceEnergies energies; else the first three and two).
    bool directional = false;
    int alongCount = 3;
    int energyCount = 2;
    // With directions, each pixel's PresenceIsotropy alone as well (for the
    // band-stop, blur_bandstop.h), measured and spread the same way.
    bool directions = false;
    uint16_t* measuredDirection = nullptr;  // half
    uint16_t* direction = nullptr;          // a ring of rows, as weights
};

// Takes the measure's memory for a luminance of 0 to lumaTop. False
// (nothing held) when memory is short. The loops are the stream's
// (blur_loops.h).
bool PresenceOpen(PresenceStream& stream, int32_t width, int32_t lines, int periodX, int periodY,
                  int32_t weightRows, const LoopTable& loops, bool smoothing = false, uint32_t lumaTop = 4095,
                  bool directional = false, bool directions = false);
void PresenceClose(PresenceStream& stream);
// Pushes the next line's luminance (width values of 0 to the lumaTop it was
// opened for); finishes the weights of every row it completes.
inline void PresencePush(PresenceStream& stream, const uint32_t* luma) { stream.push(stream, luma); }
// The weights of row `row` (0 to 256 per pixel); valid while fewer than
// weightRows rows have been finished after it.
inline const uint16_t* PresenceWeights(const PresenceStream& stream, int32_t row) {
    return stream.weights + static_cast<std::size_t>(row % stream.weightRows) * stream.width;
}

// Row `row`'s isotropy (0 to 256 per pixel: 0 where the upper band's energy
// lies in one direction), with directions; valid as the weights are.
inline const uint16_t* PresenceDirection(const PresenceStream& stream, int32_t row) {
    return stream.direction + static_cast<std::size_t>(row % stream.weightRows) * stream.width;
}

// Row `row`'s smoothness weights (0 to 256 per pixel), with smoothing; valid
// as the weights are.
inline const uint16_t* PresenceSmooth(const PresenceStream& stream, int32_t row) {
    return stream.smooth + static_cast<std::size_t>(row % stream.weightRows) * stream.width;
}

}  // namespace blur
