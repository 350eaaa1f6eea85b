#include "blur/blur_bandstop.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "blur/blur_loops.h"
#include "blur/blur_memory.h"

namespace blur {

namespace {

constexpr int kTrigBits = 14;
constexpr int kFraction = 4;  // fractional bits of the band before the gate

// sin over a quarter turn of 1024 steps at 2^14, from its Taylor series in
// 2^30 fixed point: integers, the same on every machine.
constexpr int32_t QuarterSine(int k) {
    const int64_t x = (static_cast<int64_t>(k) * 1686629713 + 512) / 1024;  // pi / 2 at 2^30, times k / 1024
    const int64_t x2 = (x * x) >> 30;
    int64_t term = x, sum = x;
    for (int n = 1; n <= 7; ++n) {
        term = -((term * x2) >> 30) / ((2 * n) * (2 * n + 1));
        sum += term;
    }
    return static_cast<int32_t>((sum + (int64_t{1} << 15)) >> 16);
}

struct SineTable {
    std::array<int32_t, kBandStopTurn> v{};
    constexpr SineTable() {
        constexpr int quarter = kBandStopTurn / 4;
        for (int k = 0; k < kBandStopTurn; ++k) {
            const int q = k / quarter, r = k % quarter;
            const int32_t s = q % 2 == 0 ? QuarterSine(r) : QuarterSine(quarter - r);
            v[k] = q < 2 ? s : -s;
        }
    }
};
constexpr SineTable kSine;

inline uint32_t SampleAt(const uint8_t* row, int32_t x, int bytes, uint32_t maxValue) {
    if (bytes == 1) return row[x];
    const uint32_t v = static_cast<uint32_t>(row[2 * x]) | (static_cast<uint32_t>(row[2 * x + 1]) << 8);
    return std::min(v, maxValue);
}

int OddNear(double v) {
    const int w = static_cast<int>(v + 0.5);
    return w % 2 == 0 ? w + 1 : w;
}

int BitWidth(uint64_t v) { return static_cast<int>(std::bit_width(v)); }

}  // namespace

int32_t BandStopSine(int index) { return kSine.v[static_cast<std::size_t>(index)]; }

BandStopDesign BandStopDesignFor(int period) {
    BandStopDesign d;
    if (period < 3) return d;
    // The told period is the resolution over the ruling rounded up: the
    // screen's own lies about half a pixel below it on average. Both
    // triangles span about three cycles of the screen along an axis (the
    // gate's across in measured lines, two scan lines apart).
    const double along = (period - 0.5) * 1.4142135623730951;  // pixels per cycle along an axis
    d.boxWidth = OddNear(3 * along);
    d.gateWidth = OddNear(3 * along / 2);
    if (d.boxWidth > kWidestBandStop) return BandStopDesign{};
    d.grid = kBandStopGrid;  // the band-stop's window is 11 pixels or wider
    d.step = static_cast<uint32_t>(65536.0 / along + 0.5);
    return d;
}

int BandStopRowsReach(int period) {
    const BandStopDesign d = BandStopDesignFor(period);
    return d.boxWidth == 0 ? 0 : d.boxWidth - 1;
}

int BandStopReachAlong(int period) {
    // A pixel draws on the grid columns either side of it, each reading the
    // finished rows w - 1 further; their gates come from the even grid
    // columns up to two grid steps on, each reading the scan's even columns
    // 2 (ga - 1) <= w + 1 further.
    const BandStopDesign d = BandStopDesignFor(period);
    return d.boxWidth == 0 ? 0 : d.boxWidth + 1 + 2 * d.grid;
}

int BandStopRowsReachAlong(int period) {
    // A pixel lies between two grid columns, the farther at most a grid step
    // away (the one before it at most grid - 1), and each reads the finished
    // rows through the triangle along, w - 1 either side.
    const BandStopDesign d = BandStopDesignFor(period);
    return d.boxWidth == 0 ? 0 : d.grid + d.boxWidth - 1;
}

int BandStopGateRowsReach(int period) {
    const BandStopDesign d = BandStopDesignFor(period);
    return d.boxWidth == 0 ? 0 : 2 * (d.gateWidth - 1) + 1;
}

bool BandStopOpen(BandStopStream& s, int32_t width, int32_t lines, int32_t column, int32_t servedFirst,
                  int32_t servedEnd, int bytes, uint32_t maxValue, int period, int32_t blendRows,
                  const LoopTable& loops) {
    BandStopClose(s);
    s.design = BandStopDesignFor(period);
    if (s.design.boxWidth == 0 || width <= 0 || lines <= 0 || column < 0 || column % 2 != 0 || servedFirst < 0 ||
        servedEnd > width || servedEnd <= servedFirst) {
        return false;
    }
    s.width = width;
    s.servedFirst = servedFirst;
    s.servedEnd = servedEnd;
    s.lines = lines;
    s.column = column;
    s.bytes = bytes;
    s.maxValue = maxValue;
    const int w = s.design.boxWidth, g = s.design.gateWidth, grid = s.design.grid;
    s.reach = w - 1;
    // Grid columns lie on page columns that are multiples of the grid; the
    // last lies a grid step beyond the served pixels' end, so that every
    // served pixel lies between two.
    s.gridFirst = servedFirst - (column + servedFirst) % grid;
    s.gridCount = (servedEnd - 1 - s.gridFirst) / grid + 2;
    s.span = (s.gridCount - 1) * grid + 2 * s.reach + 1;
    const auto span = static_cast<std::size_t>(s.span);
    const auto count = static_cast<std::size_t>(s.gridCount);
    s.rowBytes = static_cast<std::size_t>(width) * bytes;
    // Finished rows wait for the rows below them and for their gate, which
    // the scan's lines finish at most two gate widths later; the values
    // along that the boxes across read reach back w rows from there.
    s.heldRows = s.reach + 2 + 2 * g;
    // Each entry across takes its own row's values along and those of the
    // entries w and 2 w before: from w + 1 rows above the row being emitted
    // to the newest held one.
    s.alongRows = w + 1 + s.heldRows;
    s.halfLines = (lines + 1) / 2;
    // The same for the gate, in measured lines: the newest and the 2 g
    // before it.
    s.gateRing = 2 * g + 1;
    s.gateRows = (blendRows + s.heldRows) / 2 + g + 8;
    // The gate's triangle along spans the band's on the even columns.
    s.gateAlongWidth = OddNear(w / 2.0);
    const int ga = s.gateAlongWidth;
    // It is measured at every other grid column, those on page columns
    // that are multiples of 2 grid steps: the first at grid column
    // gateShift (0 or -1), the last at or beyond the grid's last.
    s.gateShift = -(((column + s.gridFirst) % (2 * grid)) / grid);
    s.gateCount = (s.gridCount - s.gateShift) / 2 + 1;
    s.gateColumn = s.gridFirst + grid * s.gateShift - 2 * (ga - 1);
    s.gateSpan = (s.gateCount - 1) * grid + 2 * (ga - 1) + 1;
    const auto gateSpan = static_cast<std::size_t>(s.gateSpan);
    s.gateCos = static_cast<int32_t*>(Allocate(sizeof(int32_t) * gateSpan));
    s.gateSin = static_cast<int32_t*>(Allocate(sizeof(int32_t) * gateSpan));
    s.pixelsOf = loops.bandStopPixels[bytes - 1];
    s.cosX = static_cast<int32_t*>(Allocate(sizeof(int32_t) * span));
    s.sinX = static_cast<int32_t*>(Allocate(sizeof(int32_t) * span));
    s.own = static_cast<int32_t*>(Allocate(sizeof(int32_t) * std::max(span, gateSpan)));
    s.lineSums = static_cast<uint64_t*>(Allocate(sizeof(uint64_t) * BandStopLineWords(std::max(s.span, s.gateSpan))));
    s.held = static_cast<uint8_t*>(Allocate(s.rowBytes * s.heldRows));
    s.presence = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * count * s.heldRows));
    s.along = static_cast<int32_t*>(Allocate(sizeof(int32_t) * 2 * count * s.alongRows));
    s.change = static_cast<uint64_t*>(Allocate(sizeof(uint64_t) * 4 * count));
    s.triangle = static_cast<int64_t*>(Allocate(sizeof(int64_t) * 4 * count));
    s.band = static_cast<int32_t*>(Allocate(sizeof(int32_t) * 2 * count));
    s.gateAlong = static_cast<int32_t*>(Allocate(sizeof(int32_t) * 3 * count * s.gateRing));
    s.gateChange = static_cast<uint64_t*>(Allocate(sizeof(uint64_t) * 8 * count));
    s.gateTriangle = static_cast<int64_t*>(Allocate(sizeof(int64_t) * 8 * count));
    s.gates = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * count * s.gateRows));
    s.gateMeasured = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * count));
    s.drawn = static_cast<int32_t*>(Allocate(sizeof(int32_t) * 2 * static_cast<std::size_t>(servedEnd - servedFirst)));
    s.gatesOf = loops.bandStopGates;
    s.across[0] = loops.bandStopAcross[0];
    s.across[1] = loops.bandStopAcross[1];
    s.modulate = loops.bandStopModulate;
    // A line's triangle along fits 32-bit words where the top sample at
    // 2^14 times the taps' sum, the width squared, stays below 2^31; else
    // its blocks of four are formed in 32 bits where their largest share,
    // the top sample at 2^14 times 4 + 3 + 2 + 1, does.
    const uint64_t topAt14 = static_cast<uint64_t>(maxValue) << kTrigBits;
    auto words = [&](int width) {
        constexpr uint64_t kFits = uint64_t{1} << 31;
        return topAt14 * static_cast<uint64_t>(width) * width < kFits ? 2 : topAt14 * 10 < kFits ? 1 : 0;
    };
    s.alongOf[0] = loops.bandStopAlong[0][words(w)];
    s.alongOf[1] = loops.bandStopAlong[1][words(s.gateAlongWidth)];
    s.samplesOf[0] = loops.bandStopSamples[bytes - 1][0];
    s.samplesOf[1] = loops.bandStopSamples[bytes - 1][1];
    if (s.cosX == nullptr || s.sinX == nullptr || s.own == nullptr || s.lineSums == nullptr || s.alongOf[0] == nullptr ||
        s.alongOf[1] == nullptr || s.samplesOf[0] == nullptr || s.samplesOf[1] == nullptr || s.held == nullptr || s.presence == nullptr || s.along == nullptr ||
        s.change == nullptr || s.triangle == nullptr || s.band == nullptr ||
        s.gateAlong == nullptr || s.gateChange == nullptr || s.gateTriangle == nullptr ||
        s.gates == nullptr || s.gateMeasured == nullptr || s.drawn == nullptr || s.gatesOf == nullptr || s.gateCos == nullptr || s.gateSin == nullptr ||
        s.pixelsOf == nullptr || s.across[0] == nullptr || s.across[1] == nullptr || s.modulate == nullptr) {
        BandStopClose(s);
        return false;
    }
    for (int32_t i = 0; i < s.span; ++i) {
        const int k = BandStopPhase(static_cast<int64_t>(column) + s.gridFirst - s.reach + i, s.design.step);
        s.cosX[i] = BandStopCosine(k);
        s.sinX[i] = BandStopSine(k);
    }
    for (int32_t i = 0; i < s.gateSpan; ++i) {
        const int k = BandStopPhase(static_cast<int64_t>(column) + s.gateColumn + 2 * i, s.design.step);
        s.gateCos[i] = BandStopCosine(k);
        s.gateSin[i] = BandStopSine(k);
    }
    std::memset(s.change, 0, sizeof(uint64_t) * 4 * count);
    std::memset(s.triangle, 0, sizeof(int64_t) * 4 * count);
    std::memset(s.gateChange, 0, sizeof(uint64_t) * 8 * count);
    std::memset(s.gateTriangle, 0, sizeof(int64_t) * 8 * count);
    // Scales. The band: a row's demodulated values reach the top sample at
    // 2^14, their triangle that times w^2, shifted to 2^30 at most (32-bit
    // words); the channels across stay below 2^31 and their triangle below
    // 2^31 w^2, shifted to 2^37 at most; modulated back across, below 2^39.
    // A wave of amplitude A at one diagonal frequency comes out of the
    // triangles as A 2^13 w^4 over the two shifts, and norm takes twice the
    // real part of its modulation along to A at 2^4 (at 2^14 of the phase).
    const int top = BitWidth(maxValue);
    const int w2 = BitWidth(static_cast<uint64_t>(w) * w);
    s.shiftAlong = std::max(0, top + kTrigBits + w2 - 30);
    s.shiftAcross = std::max(0, 31 + w2 - 37);
    const uint64_t w4 = static_cast<uint64_t>(w) * w * w * w;
    s.norm = static_cast<int64_t>(((uint64_t{1} << (21 + kFraction + s.shiftAlong + s.shiftAcross)) + w4 / 2) / w4);
    // The gate: its values along reach the top sample at 2^14 times ga^2,
    // shifted to 2^30 at most; the channels across stay below 2^31 and their
    // triangle below 2^31 g^2, shifted to 2^29 at most, so that the squares
    // and their sums stay below 2^62.
    const int g2 = BitWidth(static_cast<uint64_t>(g) * g);
    const int ga2 = BitWidth(static_cast<uint64_t>(ga) * ga);
    s.shift1 = std::max(0, top + kTrigBits + ga2 - 30);
    s.shift2 = std::max(0, 31 + g2 - 29);
    // The floor: the energy of a wave of a few levels (of 255) at one
    // diagonal frequency.
    const double amplitude = kGateFloorLevels * maxValue / 255.0;
    const double unit = amplitude / 2 * (1 << kTrigBits) * static_cast<double>(ga) * ga * g * g /
                        static_cast<double>(uint64_t{1} << (s.shift1 + s.shift2));
    s.floor = static_cast<uint64_t>(unit * unit) + 1;
    return true;
}

void BandStopClose(BandStopStream& s) {
    for (void* block : {static_cast<void*>(s.cosX), static_cast<void*>(s.sinX), static_cast<void*>(s.own), static_cast<void*>(s.lineSums),
                        static_cast<void*>(s.held), static_cast<void*>(s.presence),
                        static_cast<void*>(s.along), static_cast<void*>(s.change),
                        static_cast<void*>(s.triangle), static_cast<void*>(s.band),
                        static_cast<void*>(s.gateAlong), static_cast<void*>(s.gateChange),
                        static_cast<void*>(s.gateTriangle), static_cast<void*>(s.gates), static_cast<void*>(s.gateMeasured), static_cast<void*>(s.drawn),
                        static_cast<void*>(s.gateCos), static_cast<void*>(s.gateSin)}) {
        Release(block);
    }
    s = BandStopStream{};
}

namespace {

// A line along: `span` of its pixels, every `stride`-th from local column
// `first` on (those beyond the ends repeating the end pixels), demodulated
// at their page phase (the tables), with their own values when `low` is
// set, through the triangle of `width` read off every `grid`-th onto the
// grid, shifted.
void LineOnGrid(BandStopStream& s, const uint8_t* line, int32_t first, int stride, int32_t span, const int32_t* cosX,
                const int32_t* sinX, int width, int grid, int32_t count, bool low, int shift, int32_t* out) {
    int32_t* own = s.own;
    // The pixels inside the row, then the repeated ones either side.
    const int32_t lead = std::min(span, std::max(0, (-first + stride - 1) / stride));
    const int32_t inside = std::min(span - lead, (s.width - 1 - (first + lead * stride)) / stride + 1);
    const int32_t start = first + lead * stride;
    s.samplesOf[stride - 1](line, start, inside, s.maxValue, own + lead);
    const auto firstValue = static_cast<int32_t>(SampleAt(line, 0, s.bytes, s.maxValue));
    const auto lastValue = static_cast<int32_t>(SampleAt(line, s.width - 1, s.bytes, s.maxValue));
    for (int32_t i = 0; i < lead; ++i) own[i] = firstValue;
    for (int32_t i = lead + inside; i < span; ++i) own[i] = lastValue;
    s.alongOf[low ? 1 : 0](own, cosX, sinX, span, width, grid, shift, out, count, s.lineSums);
}

// Entry n enters the gate's triangle across: measured line n - (g - 1),
// those beyond the page repeating the edge lines' values along at their own
// phase. The gate of the measured line the triangle centres on is formed.
void GateFeed(BandStopStream& s, int32_t n) {
    const int g = s.design.gateWidth;
    const int32_t count = s.gateCount;
    auto entry = [&](int64_t m) {
        if (m < 0) return BandStopRow{};
        const int64_t k = m - (g - 1);
        const auto at = static_cast<int32_t>(std::clamp<int64_t>(k, 0, s.halfLines - 1));
        const int phase = BandStopPhase(2 * k, s.design.step);
        return BandStopRow{s.gateAlong + static_cast<std::size_t>(at % s.gateRing) * 3 * count,
                           BandStopCosine(phase), BandStopSine(phase)};
    };
    const BandStopRow rows[3] = {entry(n), entry(static_cast<int64_t>(n) - g), entry(static_cast<int64_t>(n) - 2 * g)};
    s.across[1](rows, count, s.gateChange, s.gateTriangle);
    const int32_t t = n - 2 * (g - 1);
    if (t < 0 || t >= s.halfLines) return;
    // The grid columns between two measured ones take the mean of their
    // gates.
    uint16_t* gate = s.gates + static_cast<std::size_t>(t % s.gateRows) * s.gridCount;
    uint16_t* measured = s.gateMeasured;
    s.gatesOf(s.gateTriangle, count, s.shift2, s.floor, measured);
    // Grid column k takes measured one (k - gateShift) / 2: from the first
    // grid column at or after the first measured one, they alternate.
    const int32_t lead = -s.gateShift;
    auto mean = [](const uint16_t* m) { return static_cast<uint16_t>((m[0] + m[1] + 1) / 2); };
    if (lead == 1) gate[0] = mean(measured);
    uint16_t* to = gate + lead;
    const uint16_t* from = measured + lead;
    const int32_t rest = s.gridCount - lead;
    for (int32_t i = 0; i < rest / 2; ++i) {
        to[2 * i] = from[i];
        to[2 * i + 1] = mean(from + i);
    }
    if (rest % 2 != 0) to[rest - 1] = from[rest / 2];
    s.gateMade = t + 1;
}

}  // namespace

void BandStopScan(BandStopStream& s, const void* line) {
    const int32_t y = s.scanIn++;
    if (y >= s.lines) return;
    const int g = s.design.gateWidth;
    if (y % 2 == 0) {
        const int32_t k = y / 2;
        LineOnGrid(s, static_cast<const uint8_t*>(line), s.gateColumn, 2, s.gateSpan, s.gateCos, s.gateSin,
                   s.gateAlongWidth, s.design.grid, s.gateCount, true, s.shift1,
                   s.gateAlong + static_cast<std::size_t>(k % s.gateRing) * 3 * s.gateCount);
        // The first measured line stands for those above the page too.
        if (k == 0) {
            for (int32_t n = 0; n < g - 1; ++n) GateFeed(s, n);
        }
        GateFeed(s, k + g - 1);
    }
    if (y == s.lines - 1) {
        for (int32_t k = s.halfLines; k < s.halfLines + g - 1; ++k) GateFeed(s, k + g - 1);
    }
}

bool BandStopRoom(const BandStopStream& s) { return s.received - s.emitted < s.heldRows; }

uint8_t* BandStopSlot(BandStopStream& s) {
    return s.held + static_cast<std::size_t>(s.received % s.heldRows) * s.rowBytes;
}

void BandStopPush(BandStopStream& s, const uint16_t* presence) {
    const int32_t r = s.received;
    // The isotropy at each grid column, the row's edge pixel standing in for
    // those beyond it; without one, 256.
    uint16_t* weights = s.presence + static_cast<std::size_t>(r % s.heldRows) * s.gridCount;
    for (int32_t k = 0; k < s.gridCount; ++k) {
        weights[k] = presence == nullptr ? 256 : presence[std::clamp(s.gridFirst + k * s.design.grid, 0, s.width - 1)];
    }
    LineOnGrid(s, BandStopSlot(s), s.gridFirst - s.reach, 1, s.span, s.cosX, s.sinX, s.design.boxWidth,
               s.design.grid, s.gridCount, false, s.shiftAlong, s.along + static_cast<std::size_t>(r % s.alongRows) * 2 * s.gridCount);
    ++s.received;
}

bool BandStopReady(const BandStopStream& s) {
    const int32_t j = s.emitted;
    return j < s.lines && s.received > std::min(j + s.reach, s.lines - 1) && s.gateMade > j / 2;
}

namespace {

// Entry n enters the triangle across: finished row n - reach, the rows
// beyond the page repeating the edge rows' values along at their own phase.
// Once 2 w - 1 entries are in, `triangle` is the triangle centred on entry
// n - (w - 1).
void AcrossFeed(BandStopStream& s, int32_t n) {
    const int w = s.design.boxWidth;
    auto entry = [&](int64_t m) {
        if (m < 0) return BandStopRow{};
        const int64_t row = m - s.reach;
        const auto at = static_cast<int32_t>(std::clamp<int64_t>(row, 0, s.lines - 1));
        const int phase = BandStopPhase(row, s.design.step);
        return BandStopRow{s.along + static_cast<std::size_t>(at % s.alongRows) * 2 * s.gridCount,
                           BandStopCosine(phase), BandStopSine(phase)};
    };
    const BandStopRow rows[3] = {entry(n), entry(static_cast<int64_t>(n) - w), entry(static_cast<int64_t>(n) - 2 * w)};
    s.across[0](rows, s.gridCount, s.change, s.triangle);
}

}  // namespace

void BandStopEmit(BandStopStream& s, void* dst) {
    const int32_t j = s.emitted;
    // The boxes across take entries up to j + 2 reach, the last row j reads.
    if (j == 0) {
        for (int32_t n = 0; n < 2 * s.reach; ++n) AcrossFeed(s, n);
    }
    AcrossFeed(s, j + 2 * s.reach);
    // Both diagonals modulated back across, e^(i w j) Z1 + e^(-i w j) Z2,
    // taken to the band's scale (2^4 at 2^14 of the phase) and by the gate
    // of the grid column, 0 to 256.
    const int32_t count = s.gridCount;
    const int phase = BandStopPhase(j, s.design.step);
    const int64_t c = BandStopCosine(phase), sn = BandStopSine(phase);
    const uint16_t* measured = s.gates + static_cast<std::size_t>((j / 2) % s.gateRows) * count;
    const uint16_t* presence = s.presence + static_cast<std::size_t>(j % s.heldRows) * count;
    int32_t* bandRe = s.band;
    int32_t* bandIm = s.band + count;
    s.modulate(s.triangle, count, s.shiftAcross, c, sn, s.norm, measured, presence, bandRe, bandIm);
    // Along: between two grid columns in a straight line, modulated back at
    // each pixel's phase; the pixels either side of the served ones as they
    // came.
    const int down = kFraction + kTrigBits + 2;
    const uint8_t* row = s.held + static_cast<std::size_t>(j % s.heldRows) * s.rowBytes;
    auto* to = static_cast<uint8_t*>(dst);
    const auto before = static_cast<std::size_t>(s.servedFirst) * s.bytes;
    const auto after = static_cast<std::size_t>(s.servedEnd) * s.bytes;
    const int32_t table = s.reach - s.gridFirst + s.servedFirst;
    std::memcpy(to, row, before);
    s.pixelsOf(bandRe, bandIm, s.gridFirst - s.servedFirst, s.cosX + table, s.sinX + table, row + before, to + before,
               s.servedEnd - s.servedFirst, down, s.maxValue, s.drawn);
    std::memcpy(to + after, row + after, s.rowBytes - after);
    ++s.emitted;
}

}  // namespace blur
