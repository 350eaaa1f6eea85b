#include "blur/blur_presence.h"

#include <algorithm>
#include <array>

#include "blur/blur_kernel.h"
#include "blur/blur_loops.h"
#include "blur/blur_memory.h"

namespace blur {

namespace {

// The smoothness ramp, in squared levels (of 255) per pixel of the lower
// band's energy: the heavier blur in full up to kSmoothLow, none from
// kSmoothHigh. Chosen on the quality benchmark's tuning half: gray
// photographs gained 0.2 dB and 0.005 SSIM over the descreening blur alone,
// every one of them at or above the best Gaussian; the ramp's end at 4 times
// its start did as well as wider ones. Starts of 15 to 60 were tried with
// the energy window of 3 periods: 25 gave the most, 40 a screen residual
// 0.15 lower for 0.04 dB and 0.002 SSIM less.
constexpr uint64_t kSmoothLow = 25;
constexpr uint64_t kSmoothHigh = 100;
// Stage-one box values are scaled to sixteenths of a level of 4095, their
// band differences squared and divided by 16: one squared level of 255 is
// (16 x 16)^2 / 16 = 4096 units.
constexpr uint64_t kUnitsPerSquaredLevel = 4096;

int Reach(int width) { return width / 2; }

}  // namespace

SmoothRamp MakeSmoothRamp(uint64_t floor) {
    const uint64_t unit = floor / presence::kNoiseFloor;  // one squared level per pixel
    SmoothRamp ramp;
    ramp.low = kSmoothLow * unit;
    ramp.high = kSmoothHigh * unit;
    const uint64_t span = ramp.high - ramp.low;
    ramp.reciprocal = ((uint64_t{1} << 48) + span - 1) / span;
    return ramp;
}

// Box values carry 4 wx wy times the mean: to sixteenths of a level, as a
// multiplier with 29 fractional bits (below 2^32 for every box).
uint32_t PresenceNorm(int widthX, int widthY) {
    const uint64_t weight = static_cast<uint64_t>(widthX) * static_cast<uint64_t>(widthY);
    return static_cast<uint32_t>(((uint64_t{1} << 31) + weight / 2) / weight);
}

// A wave of w radians a pixel along an axis has first differences (one
// pixel on less one back) of 2 sin(w) times its amplitude and second
// differences (two on, two back) of 4 sin(w)^2 times it, in quadrature, and
// so does each axis's share of a wave in any direction: second differences
// divided by 2 sin(w) make the tensor the same at every phase. For the
// screen's frequency, w = 2 pi / P (P at least 4: finer screens are met
// only where the scan is coarse, and there this keeps the scale finite),
// in 256ths; the sine's series evaluated at compile time, so the same
// integers come out everywhere.
namespace {

constexpr double Sine(double x) {
    double term = x, sum = x;
    for (int k = 1; k < 12; ++k) {
        term *= -x * x / ((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

constexpr std::array<int64_t, kMaxPeriod + 1> kCurvatures = [] {
    std::array<int64_t, kMaxPeriod + 1> table{};
    for (int p = 0; p <= kMaxPeriod; ++p) {
        const double w = 2 * 3.14159265358979323846 / (p < 4 ? 4 : p);
        table[p] = static_cast<int64_t>(256 / (2 * Sine(w)) + 0.5);
    }
    return table;
}();

}  // namespace

int64_t PresenceCurvature(int period) { return kCurvatures[std::clamp(period, 0, kMaxPeriod)]; }

int PresenceRowsAhead(const PresenceBoxes& across) { return std::max(Reach(across.lower), Reach(across.middle) + 2); }

// The noise floor in the energy box's units: the box's value is 4 times
// its widths (in measured columns and rows) times the mean energy.
uint64_t PresenceFloor(const PresenceBoxes& along, const PresenceBoxes& across) {
    return presence::kNoiseFloor * kUnitsPerSquaredLevel * 4 * static_cast<uint64_t>(along.energyHalf) *
           static_cast<uint64_t>(across.energyHalf);
}

PresenceBoxes PresenceBoxesFor(int period, bool smoothing) {
    PresenceBoxes boxes;
    boxes.upper = std::max(1, (period + 1) / 2);
    boxes.middle = std::max(2, period);
    boxes.lower = 2 * boxes.middle;
    // About 1.5 periods; with smoothing (gray), 3: chosen on the tuning half
    // among 1.5 to 4. Against 1.5, the text block beside a photograph scored
    // up to 5 dB higher in gray, the gray photographs 0.1 dB: the window sees
    // an edge's energy as far off as the blur and its diagonal boxes reach,
    // so the paper beside it no longer passes for smooth. Colour, whose
    // smoothing differs, was even on the blur path and 0.2 dB lower on the
    // direct one.
    boxes.energy = smoothing ? std::max(3, 3 * period) : std::max(3, (3 * period + 1) / 2);
    boxes.energyHalf = std::max(2, (boxes.energy + 1) / 2);
    return boxes;
}

// Row y's weight rests on measured row y / 2 rounded up, which rests on
// measured rows up to Reach(energyHalf) further, twice as many lines, each
// of which rests on the lines that stage one reads below it.
int PresenceReach(int periodY, bool smoothing) {
    const PresenceBoxes boxes = PresenceBoxesFor(periodY, smoothing);
    return PresenceRowsAhead(boxes) + 2 * Reach(boxes.energyHalf) + 1;
}

bool PresenceOpen(PresenceStream& s, int32_t width, int32_t lines, int periodX, int periodY, int32_t weightRows,
                  const LoopTable& loops, bool smoothing, uint32_t lumaTop, bool directional, bool directions) {
    PresenceClose(s);
    s.width = width;
    s.half = (width + 1) / 2;
    s.lines = lines;
    s.halfLines = (lines + 1) / 2;
    s.along = PresenceBoxesFor(periodX, smoothing);
    s.across = PresenceBoxesFor(periodY, smoothing);
    // The last measured column's lower box reaches past the line's end, and
    // the boxes of the differences along lie up to two pixels further out.
    s.directional = directional;
    s.alongCount = directional ? kPresenceAlong : 3;
    s.energyCount = directional ? kPresenceEnergies : 2;
    s.margin = Reach(s.along.lower) + (directional ? 4 : 2);
    s.margin2 = Reach(s.along.energyHalf) + 1;
    const auto n = static_cast<std::size_t>(s.half);
    const std::size_t wide = static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(s.margin);
    const std::size_t wide2 = n + 2 * static_cast<std::size_t>(s.margin2);
    // The rows of a window and the two that leave it.
    s.ahead1 = directional ? PresenceRowsAhead(s.across) : Reach(s.across.lower);
    s.ring1Rows = 2 * s.ahead1 + 3;
    s.ring2Rows = 2 * Reach(s.across.energyHalf) + 2;
    // At least three: a measured row is spread beside the one before it.
    s.weightRows = std::max(weightRows, 3);
    // A box along is at most twice its width times the luminance's top.
    s.wideLine = 2 * static_cast<uint64_t>(s.along.lower) * lumaTop > 65535;
    const std::size_t lineWord = s.wideLine ? sizeof(uint32_t) : sizeof(uint16_t);
    s.ring1 = Allocate(lineWord * 3 * n * s.ring1Rows);
    s.sums1 = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * s.alongCount * n));
    // A band's energy is below 2^28 for a luminance of up to 4095
    // (blur_loops_body.h), its box along twice the sum of energyHalf of
    // them: in 32 bits up to an energyHalf of 8, where stage two's ring
    // holds the boxes along; else the energies themselves.
    s.wideEnergies = lumaTop > 4095;
    const std::size_t stepWord =
        s.wideEnergies ? sizeof(PresenceStepWord<uint64_t>) : sizeof(PresenceStepWord<uint32_t>);
    if (directional) s.ringSteps = Allocate(stepWord * (kPresenceAlong - 3) * n * s.ring1Rows);
    s.alongFirst = !s.wideEnergies && s.along.energyHalf <= 8;
    // Else, for a luminance of up to 4095, the energies' window sums along
    // of `partial` columns, the widest divisor of energyHalf up to 16 (their
    // sums below 2^32) that leaves at most four of them to a window; the
    // energies themselves where none does.
    s.partial = 1;
    for (int q = 16; q > 1 && !s.alongFirst && !s.wideEnergies; --q) {
        if (s.along.energyHalf % q == 0 && s.along.energyHalf / q <= 4) {
            s.partial = q;
            break;
        }
    }
    s.ring2Width = s.partial > 1 ? s.half + 2 * s.margin2 - s.partial + 1 : s.half;
    const auto width2 = static_cast<std::size_t>(s.ring2Width);
    const std::size_t energyWord = s.wideEnergies ? sizeof(uint64_t) : sizeof(uint32_t);
    s.ring2 = Allocate(energyWord * s.energyCount * width2 * s.ring2Rows);
    s.sums2 = static_cast<uint64_t*>(Allocate(sizeof(uint64_t) * s.energyCount * width2));
    // The line widened by the margins and two samples past it, as its
    // samples at even and odd positions, their pair sums, the sums of runs
    // of pairs and two rows for forming them, each of wide / 2 + 2
    // (blur_loops_body.h).
    s.lineParts = Allocate(lineWord * 6 * (wide / 2 + 2));
    const auto columns = static_cast<std::size_t>(kPresenceColumns);
    s.boxes = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * 13 * columns));
    // The energies of a row, or one of them boxed across, or with partial
    // sums both in turn; the boxes of a run of columns, or of the row.
    const std::size_t rowEnergies = energyWord * s.energyCount * wide2;
    s.energies = Allocate(s.alongFirst       ? rowEnergies
                          : s.partial > 1    ? std::max(rowEnergies, sizeof(uint64_t) * wide2)
                                             : sizeof(uint64_t) * wide2);
    s.bands = static_cast<uint64_t*>(
        Allocate(sizeof(uint64_t) * s.energyCount * (s.alongFirst ? columns : n)));
    // The energy box's window sums and two rows for forming them.
    s.energyRuns = Allocate((s.alongFirst ? energyWord : sizeof(uint64_t)) * 3 * (wide2 + 1));
    s.measured = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * n));
    s.weights = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * static_cast<std::size_t>(width) * s.weightRows));
    s.smoothing = smoothing;
    if (smoothing) {
        s.measuredSmooth = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * n));
        s.smooth = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * static_cast<std::size_t>(width) * s.weightRows));
    }
    directions = directions && directional;
    s.directions = directions;
    if (directions) {
        s.measuredDirection = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * n));
        s.direction = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * static_cast<std::size_t>(width) * s.weightRows));
    }
    if (!s.ring1 || (directional && !s.ringSteps) || !s.sums1 || !s.ring2 || !s.sums2 || !s.lineParts ||
        !s.boxes || !s.energies || !s.energyRuns || !s.bands || !s.measured || !s.weights ||
        (smoothing && (!s.measuredSmooth || !s.smooth)) ||
        (directions && (!s.measuredDirection || !s.direction))) {
        PresenceClose(s);
        return false;
    }
    s.norm[0] = PresenceNorm(s.along.upper, s.across.upper);
    s.norm[1] = PresenceNorm(s.along.middle, s.across.middle);
    s.norm[2] = PresenceNorm(s.along.lower, s.across.lower);
    s.floor = PresenceFloor(s.along, s.across);
    s.curvature[0] = PresenceCurvature(periodX);
    s.curvature[1] = PresenceCurvature(periodY);
    s.push = loops.presencePush[s.wideLine ? 1 : 0][s.alongFirst ? 0 : s.wideEnergies ? 2 : 1];
    s.ramp = MakeSmoothRamp(s.floor);
    return true;
}

void PresenceClose(PresenceStream& s) {
    Release(s.ring1);
    Release(s.ringSteps);
    Release(s.sums1);
    Release(s.ring2);
    Release(s.sums2);
    Release(s.lineParts);
    Release(s.boxes);
    Release(s.energies);
    Release(s.energyRuns);
    Release(s.bands);
    Release(s.measured);
    Release(s.weights);
    Release(s.measuredSmooth);
    Release(s.smooth);
    Release(s.measuredDirection);
    Release(s.direction);
    s = PresenceStream{};
}

}  // namespace blur
