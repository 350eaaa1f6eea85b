#include "blur/blur_presence.h"

#include <algorithm>
#include <array>
#include <bit>

#include "blur/blur_memory.h"

namespace blur {

namespace {

// The weight's ramp over the upper band's share of the energy (in 256ths):
// none of the blur at or below kShareLow, all of it from kShareHigh. The
// lower band counts kLowerEighths / 8 against the upper one, and a band
// energy of kNoiseFloor squared levels (of 255) per pixel is the scanner's
// noise, not a screen. Chosen on the quality benchmark's tuning half: a
// screen puts nearly all its energy in the upper band; an edge, a third;
// a thin line, spread evenly over frequency, about two thirds.
//
// Smooth content wants the blur too: where both bands are weak (a smooth
// photograph, a faint screen in the highlights, bare paper) the blur costs
// no detail and takes the last of the screen and the scanner's noise. So
// kSmoothFloors floors of energy count for the upper band: the blur applies
// in full until the bands together hold several times the noise floor, and
// only detail, whose energy lies mostly in the lower band, is spared it.
// Chosen on the tuning half: 0.5 dB and 0.03 SSIM on the colour
// photographs, 0.1 dB in gray, the text block within 0.6 dB of before.
constexpr uint32_t kShareLow = 104;
constexpr uint32_t kShareHigh = 168;
constexpr uint32_t kLowerEighths = 8;
constexpr uint64_t kNoiseFloor = 3;
constexpr uint64_t kSmoothFloors = 16;
// Bands measured: about the screen frequency (upper) and below it (lower).
constexpr int kBands = 2;

// Stage-one box values are scaled to sixteenths of a level of 4095, their
// band differences squared and divided by 16: one squared level of 255 is
// (16 x 16)^2 / 16 = 4096 units.
constexpr uint64_t kUnitsPerSquaredLevel = 4096;

int Reach(int width) { return width / 2; }

// The four prefix positions of a centred box, relative to its pixel: its
// value is twice the sum of its taps (an even box has half-weight end taps),
// (prefix[hi1] - prefix[lo1]) + (prefix[hi2] - prefix[lo2]).
struct Taps {
    int hi1, lo1, hi2, lo2;
};

Taps TapsOf(int width) {
    const int r = Reach(width), odd = width % 2;
    return Taps{r + odd, -r, r + 1, 1 - r - odd};
}

template <typename T>
inline T BoxAt(const T* prefix, int32_t x, const Taps& t) {
    return (prefix[x + t.hi1] - prefix[x + t.lo1]) + (prefix[x + t.hi2] - prefix[x + t.lo2]);
}

template <typename T>
const T* RingRow(const T* ring, int32_t ringRows, int32_t line, int32_t lines, std::size_t rowSize) {
    const int32_t clamped = std::clamp(line, 0, lines - 1);
    return ring + static_cast<std::size_t>(clamped % ringRows) * rowSize;
}

// One box across the lines at row j, for column sums kept in `sum`: twice
// the sum of its taps, as along. An odd box keeps the sum of its window; an
// even one the sum of the upper of its two windows (rows j - r + 1 to j + r).
// The rows come `step` (1 or 2) apart, so the window moves on by as many.
// Unsigned sums may wrap in between; the finished values are exact.
template <typename T>
void BoxAcross(const T* ring, int32_t ringRows, int32_t lines, std::size_t rowSize, std::size_t offset,
               int32_t count, int width, int32_t j, int step, T* __restrict sum, T* __restrict out) {
    const int r = Reach(width);
    const bool even = width % 2 == 0;
    auto row = [&](int32_t line) { return RingRow(ring, ringRows, line, lines, rowSize) + offset; };
    if (j == 0) {
        std::fill(sum, sum + count, T{0});
        for (int32_t v = even ? 1 - r : -r; v <= r; ++v) {
            const T* __restrict from = row(v);
            for (int32_t i = 0; i < count; ++i) sum[i] += from[i];
        }
    } else {
        for (int32_t k = step - 1; k >= 0; --k) {
            const T* __restrict enter = row(j + r - k);
            const T* __restrict leave = row((even ? j - r : j - 1 - r) - k);
            for (int32_t i = 0; i < count; ++i) sum[i] += enter[i] - leave[i];
        }
    }
    if (even) {
        const T* __restrict top = row(j - r);
        const T* __restrict bottom = row(j + r);
        for (int32_t i = 0; i < count; ++i) out[i] = 2 * sum[i] + top[i] - bottom[i];
    } else {
        for (int32_t i = 0; i < count; ++i) out[i] = 2 * sum[i];
    }
}

// Whether row `row` of `lines` can be finished by a box reaching `reach`
// rows below it, `received` rows in.
bool Emittable(int32_t row, int32_t received, int reach, int32_t lines) {
    return row < lines && received > std::min(row + reach, lines - 1);
}

// Reciprocals for the share: entry i is 2^32 over the middle of the totals
// from (256 + i) x 128 to (257 + i) x 128, so that a total brought to 16
// bits divides by one multiply, to within half a 256th.
constexpr std::array<uint32_t, 256> kReciprocals = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        const uint64_t middle = (256 + i) * 128 + 64;
        table[i] = static_cast<uint32_t>(((uint64_t{1} << 32) + middle / 2) / middle);
    }
    return table;
}();

// The weight of each share: the ramp from kShareLow to kShareHigh.
constexpr std::array<uint16_t, 257> kRamp = [] {
    std::array<uint16_t, 257> ramp{};
    for (uint32_t share = 0; share <= 256; ++share) {
        ramp[share] = share <= kShareLow    ? 0
                      : share >= kShareHigh ? 256
                                            : static_cast<uint16_t>(((share - kShareLow) << 8) / (kShareHigh - kShareLow));
    }
    return ramp;
}();

}  // namespace

uint16_t PresenceWeight(uint64_t upper, uint64_t lower, uint64_t floor) {
    upper += kSmoothFloors * floor;
    uint64_t total = upper + (lower * kLowerEighths >> 3) + floor;
    // Both brought to 16 bits by the same shift (the floor keeps the total
    // above 2^16).
    const int shift = static_cast<int>(std::bit_width(total)) - 16;
    total >>= shift;
    upper >>= shift;
    const auto share =
        static_cast<uint32_t>((upper * kReciprocals[static_cast<uint32_t>(total >> 7) - 256]) >> 24);
    return kRamp[std::min<uint32_t>(share, 256)];
}

namespace {

// Stage two has a new measured row in its ring: weighs every measured row
// it can and expands it to the pixels' rows.
void RunStageTwo(PresenceStream& s) {
    const auto n = static_cast<std::size_t>(s.half);
    const int reach = Reach(s.across.energyHalf);
    while (Emittable(s.emitted2, s.received2, reach, s.halfLines)) {
        const int32_t i = s.emitted2;
        uint64_t* band = s.energies;  // the two energies of measured row i
        for (int b = 0; b < kBands; ++b) {
            BoxAcross(s.ring2, s.ring2Rows, s.halfLines, kBands * n, b * n, s.half, s.across.energyHalf, i, 1,
                      s.sums2 + b * n, band + b * n);
        }
        uint16_t* measured = s.measured;
        for (int32_t k = 0; k < s.half; ++k) {
            measured[k] = PresenceWeight(band[k], band[n + k], s.floor);
        }
        // Every column: the odd ones between two measured ones take their
        // mean; the last, when the line is even, its one neighbour's.
        uint16_t* current = s.expanded + static_cast<std::size_t>(i % 2) * s.width;
        for (int32_t k = 0; k + 1 < s.half; ++k) {
            current[2 * k] = measured[k];
            current[2 * k + 1] = static_cast<uint16_t>((measured[k] + measured[k + 1] + 1) >> 1);
        }
        current[2 * (s.half - 1)] = measured[s.half - 1];
        if (s.width % 2 == 0) current[s.width - 1] = measured[s.half - 1];
        // Rows: the odd row above takes the mean of this measured row and
        // the one before; the last row, when the scan is even, this one's.
        auto rowOf = [&](int32_t y) { return s.weights + static_cast<std::size_t>(y % s.weightRows) * s.width; };
        if (i > 0) {
            const uint16_t* previous = s.expanded + static_cast<std::size_t>((i + 1) % 2) * s.width;
            uint16_t* to = rowOf(2 * i - 1);
            for (int32_t x = 0; x < s.width; ++x) to[x] = static_cast<uint16_t>((previous[x] + current[x] + 1) >> 1);
        }
        std::copy(current, current + s.width, rowOf(2 * i));
        s.weightsMade = 2 * i + 1;
        if (i + 1 == s.halfLines && s.lines % 2 == 0) {
            std::copy(current, current + s.width, rowOf(s.lines - 1));
            s.weightsMade = s.lines;
        }
        ++s.emitted2;
    }
}

// Stage one has a new line in its ring: turns every even row it can into
// band energies, boxed along the line, for stage two.
void RunStageOne(PresenceStream& s) {
    const auto n = static_cast<std::size_t>(s.half);
    const int reach = Reach(s.across.lower);
    const int32_t m = s.margin2;
    const int widths[3] = {s.across.upper, s.across.middle, s.across.lower};
    const Taps energyTaps = TapsOf(s.along.energyHalf);
    while (Emittable(2 * s.emitted1, s.received1, reach, s.lines)) {
        const int32_t j = 2 * s.emitted1;
        // The three boxes of row j, normalised, then the two bands' squares.
        uint32_t* boxes = s.boxes;
        for (int k = 0; k < 3; ++k) {
            BoxAcross(s.ring1, s.ring1Rows, s.lines, 3 * n, k * n, s.half, widths[k], j, 2, s.sums1 + k * n,
                      boxes + k * n);
        }
        const std::size_t wide2 = n + 2 * static_cast<std::size_t>(m);
        uint64_t* __restrict upper = s.energies;
        uint64_t* __restrict lower = s.energies + wide2;
        const uint64_t norm0 = s.norm[0], norm1 = s.norm[1], norm2 = s.norm[2];
        for (int32_t k = 0; k < s.half; ++k) {
            const auto u = static_cast<int32_t>(boxes[k] * norm0 >> 29);
            const auto mid = static_cast<int32_t>(boxes[n + k] * norm1 >> 29);
            const auto low = static_cast<int32_t>(boxes[2 * n + k] * norm2 >> 29);
            const int64_t a = u - mid, b = mid - low;
            upper[m + k] = static_cast<uint64_t>(a * a) >> 4;
            lower[m + k] = static_cast<uint64_t>(b * b) >> 4;
        }
        ++s.emitted1;
        // Boxed along into stage two's ring: each band widened where it lies,
        // its prefix sums, the box at every measured column.
        uint64_t* into = s.ring2 + static_cast<std::size_t>(s.received2 % s.ring2Rows) * kBands * n;
        for (int band = 0; band < kBands; ++band) {
            uint64_t* values = s.energies + band * wide2;
            for (int32_t i = 0; i < m; ++i) {
                values[i] = values[m];
                values[m + s.half + i] = values[m + s.half - 1];
            }
            uint64_t total = 0;
            s.prefix2[0] = 0;
            for (int32_t i = 0; i < s.half + 2 * m; ++i) {
                total += values[i];
                s.prefix2[i + 1] = total;
            }
            const uint64_t* p = s.prefix2 + m;
            uint64_t* to = into + band * n;
            for (int32_t k = 0; k < s.half; ++k) to[k] = BoxAt(p, k, energyTaps);
        }
        ++s.received2;
        RunStageTwo(s);
    }
}

}  // namespace

// Box values carry 4 wx wy times the mean: to sixteenths of a level, as a
// multiplier with 29 fractional bits (below 2^32 for every box).
uint32_t PresenceNorm(int widthX, int widthY) {
    const uint64_t weight = static_cast<uint64_t>(widthX) * static_cast<uint64_t>(widthY);
    return static_cast<uint32_t>(((uint64_t{1} << 31) + weight / 2) / weight);
}

// The noise floor in the energy box's units: the box's value is 4 times
// its widths (in measured columns and rows) times the mean energy.
uint64_t PresenceFloor(const PresenceBoxes& along, const PresenceBoxes& across) {
    return kNoiseFloor * kUnitsPerSquaredLevel * 4 * static_cast<uint64_t>(along.energyHalf) *
           static_cast<uint64_t>(across.energyHalf);
}

PresenceBoxes PresenceBoxesFor(int period) {
    PresenceBoxes boxes;
    boxes.upper = std::max(1, (period + 1) / 2);
    boxes.middle = std::max(2, period);
    boxes.lower = 2 * boxes.middle;
    boxes.energy = std::max(3, (3 * period + 1) / 2);
    boxes.energyHalf = std::max(2, (boxes.energy + 1) / 2);
    return boxes;
}

// Row y's weight rests on measured row y / 2 rounded up, which rests on
// measured rows up to Reach(energyHalf) further, twice as many lines, each
// of which rests on the lines its lower box reaches.
int PresenceReach(int periodY) {
    const PresenceBoxes boxes = PresenceBoxesFor(periodY);
    return Reach(boxes.lower) + 2 * Reach(boxes.energyHalf) + 1;
}

bool PresenceOpen(PresenceStream& s, int32_t width, int32_t lines, int periodX, int periodY, int32_t weightRows) {
    PresenceClose(s);
    s.width = width;
    s.half = (width + 1) / 2;
    s.lines = lines;
    s.halfLines = (lines + 1) / 2;
    s.along = PresenceBoxesFor(periodX);
    s.across = PresenceBoxesFor(periodY);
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
    s.ring1 = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * 3 * n * s.ring1Rows));
    s.sums1 = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * 3 * n));
    s.ring2 = static_cast<uint64_t*>(Allocate(sizeof(uint64_t) * kBands * n * s.ring2Rows));
    s.sums2 = static_cast<uint64_t*>(Allocate(sizeof(uint64_t) * kBands * n));
    s.widened = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * wide));
    s.prefix = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * (wide + 1)));
    s.boxes = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * 3 * n));
    s.energies = static_cast<uint64_t*>(Allocate(sizeof(uint64_t) * kBands * wide2));
    s.prefix2 = static_cast<uint64_t*>(Allocate(sizeof(uint64_t) * (wide2 + 1)));
    s.measured = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * n));
    s.expanded = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * 2 * static_cast<std::size_t>(width)));
    s.weights = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * static_cast<std::size_t>(width) * s.weightRows));
    if (!s.ring1 || !s.sums1 || !s.ring2 || !s.sums2 || !s.widened || !s.prefix || !s.boxes || !s.energies ||
        !s.prefix2 || !s.measured || !s.expanded || !s.weights) {
        PresenceClose(s);
        return false;
    }
    s.norm[0] = PresenceNorm(s.along.upper, s.across.upper);
    s.norm[1] = PresenceNorm(s.along.middle, s.across.middle);
    s.norm[2] = PresenceNorm(s.along.lower, s.across.lower);
    s.floor = PresenceFloor(s.along, s.across);
    return true;
}

void PresenceClose(PresenceStream& s) {
    Release(s.ring1);
    Release(s.sums1);
    Release(s.ring2);
    Release(s.sums2);
    Release(s.widened);
    Release(s.prefix);
    Release(s.boxes);
    Release(s.energies);
    Release(s.prefix2);
    Release(s.measured);
    Release(s.expanded);
    Release(s.weights);
    s = PresenceStream{};
}

void PresencePush(PresenceStream& s, const uint32_t* luma) {
    if (s.received1 >= s.lines) return;
    const auto n = static_cast<std::size_t>(s.half);
    const int32_t m = s.margin;
    // The line widened by its edge pixels and its prefix sums.
    uint32_t* line = s.widened;
    for (int32_t i = 0; i < m; ++i) line[i] = luma[0];
    std::copy(luma, luma + s.width, line + m);
    for (int32_t i = 0; i < m; ++i) line[m + s.width + i] = luma[s.width - 1];
    uint32_t total = 0;
    s.prefix[0] = 0;
    for (int32_t i = 0; i < s.width + 2 * m; ++i) {
        total += line[i];
        s.prefix[i + 1] = total;
    }
    // The three boxes along it at the even columns, into stage one's ring.
    uint32_t* __restrict into = s.ring1 + static_cast<std::size_t>(s.received1 % s.ring1Rows) * 3 * n;
    const uint32_t* p = s.prefix + m;
    const Taps upper = TapsOf(s.along.upper), middle = TapsOf(s.along.middle), lower = TapsOf(s.along.lower);
    for (int32_t k = 0; k < s.half; ++k) {
        into[k] = BoxAt(p, 2 * k, upper);
        into[n + k] = BoxAt(p, 2 * k, middle);
        into[2 * n + k] = BoxAt(p, 2 * k, lower);
    }
    ++s.received1;
    RunStageOne(s);
}

}  // namespace blur
