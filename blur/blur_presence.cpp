#include "blur/blur_presence.h"

#include <algorithm>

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
// Bands measured: about the screen frequency (upper) and below it (lower).
constexpr int kBands = 2;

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
// of which rests on the lines its lower box reaches.
int PresenceReach(int periodY, bool smoothing) {
    const PresenceBoxes boxes = PresenceBoxesFor(periodY, smoothing);
    return Reach(boxes.lower) + 2 * Reach(boxes.energyHalf) + 1;
}

bool PresenceOpen(PresenceStream& s, int32_t width, int32_t lines, int periodX, int periodY, int32_t weightRows,
                  const LoopTable& loops, bool smoothing, uint32_t lumaTop) {
    PresenceClose(s);
    s.width = width;
    s.half = (width + 1) / 2;
    s.lines = lines;
    s.halfLines = (lines + 1) / 2;
    s.along = PresenceBoxesFor(periodX, smoothing);
    s.across = PresenceBoxesFor(periodY, smoothing);
    // The last measured column's lower box reaches past the line's end.
    s.margin = Reach(s.along.lower) + 2;
    s.margin2 = Reach(s.along.energyHalf) + 1;
    const auto n = static_cast<std::size_t>(s.half);
    const std::size_t wide = static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(s.margin);
    const std::size_t wide2 = n + 2 * static_cast<std::size_t>(s.margin2);
    // The rows of a window and the two that leave it.
    s.ring1Rows = 2 * Reach(s.across.lower) + 3;
    s.ring2Rows = 2 * Reach(s.across.energyHalf) + 2;
    s.weightRows = std::max(weightRows, 1);
    // A box along is at most twice its width times the luminance's top.
    s.wideLine = 2 * static_cast<uint64_t>(s.along.lower) * lumaTop > 65535;
    const std::size_t lineWord = s.wideLine ? sizeof(uint32_t) : sizeof(uint16_t);
    s.ring1 = Allocate(lineWord * 3 * n * s.ring1Rows);
    s.sums1 = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * 3 * n));
    // A band's energy is below 2^28 for a luminance of up to 4095
    // (blur_loops_body.h), its box along twice the sum of energyHalf of them.
    s.wideEnergies = lumaTop > 4095 || s.along.energyHalf > 8;
    const std::size_t energyWord = s.wideEnergies ? sizeof(uint64_t) : sizeof(uint32_t);
    s.ring2 = Allocate(energyWord * kBands * n * s.ring2Rows);
    s.sums2 = static_cast<uint64_t*>(Allocate(sizeof(uint64_t) * kBands * n));
    // The widened line with two samples past it; its samples at even and
    // odd positions, their pair sums, the sums of runs of pairs and two rows
    // for forming them, each of wide / 2 + 2 (blur_loops_body.h).
    s.widened = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * (wide + 2)));
    s.lineParts = Allocate(lineWord * 6 * (wide / 2 + 2));
    s.boxes = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * 3 * n));
    s.energies = Allocate(energyWord * kBands * wide2);
    s.bands = static_cast<uint64_t*>(Allocate(sizeof(uint64_t) * kBands * n));
    // The energy box's window sums and two rows for forming them.
    s.energyRuns = Allocate(energyWord * 3 * (wide2 + 1));
    s.measured = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * n));
    s.expanded = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * 2 * static_cast<std::size_t>(width)));
    s.weights = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * static_cast<std::size_t>(width) * s.weightRows));
    s.smoothing = smoothing;
    if (smoothing) {
        s.measuredSmooth = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * n));
        s.expandedSmooth = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * 2 * static_cast<std::size_t>(width)));
        s.smooth = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * static_cast<std::size_t>(width) * s.weightRows));
    }
    if (!s.ring1 || !s.sums1 || !s.ring2 || !s.sums2 || !s.widened || !s.lineParts || !s.boxes || !s.energies ||
        !s.energyRuns || !s.bands || !s.measured || !s.expanded || !s.weights ||
        (smoothing && (!s.measuredSmooth || !s.expandedSmooth || !s.smooth))) {
        PresenceClose(s);
        return false;
    }
    s.norm[0] = PresenceNorm(s.along.upper, s.across.upper);
    s.norm[1] = PresenceNorm(s.along.middle, s.across.middle);
    s.norm[2] = PresenceNorm(s.along.lower, s.across.lower);
    s.floor = PresenceFloor(s.along, s.across);
    s.push = loops.presencePush[s.wideLine ? 1 : 0][s.wideEnergies ? 1 : 0];
    s.ramp = MakeSmoothRamp(s.floor);
    return true;
}

void PresenceClose(PresenceStream& s) {
    Release(s.ring1);
    Release(s.sums1);
    Release(s.ring2);
    Release(s.sums2);
    Release(s.widened);
    Release(s.lineParts);
    Release(s.boxes);
    Release(s.energies);
    Release(s.energyRuns);
    Release(s.bands);
    Release(s.measured);
    Release(s.expanded);
    Release(s.weights);
    Release(s.measuredSmooth);
    Release(s.expandedSmooth);
    Release(s.smooth);
    s = PresenceStream{};
}

}  // namespace blur
