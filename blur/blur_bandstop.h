// The band-stop at a gray screen's own frequencies, on the finished rows.
//
// A gray screen at 45 degrees puts its fundamentals on the diagonals of the
// frequency plane, at (f, f) and (f, -f) with f = 1 / (p sqrt 2) cycles per
// pixel for the screen's period p, where the sharpened boxes of the period
// keep a few percent of their amplitude. The band-stop takes from each
// finished row what lies about those two points: it demodulates the row by
// the phase of each pixel's page column, runs a triangle (two boxes of
// `boxWidth`, about three periods of f) along it, demodulates across by the
// phase of the page row for each diagonal, runs the same triangle across,
// and modulates both back. What the triangles leave varies slowly, so it is
// kept on a grid of every fourth page column and drawn between two grid
// columns in a straight line; the demodulation and the modulation back run
// at every pixel.
//
// How much of the band a pixel loses is its gate, 0 to 256, from the scan
// around it: the energy at the two diagonal frequencies against the energy
// of the same band along the axes (where type's strokes and rules put
// theirs). Lines and hatching along one diagonal put their energy at one of
// the two diagonal frequencies, a screen at both: the weaker of the two
// counts twice, the rest of the stronger counts against the screen. The gate
// is measured from the scan's even lines and columns at every other grid
// column (those on multiples of eight page columns), the grid columns
// between taking the mean of their neighbours'; it weighs the band at each
// grid column, for the row of its measured line and the one below.
//
// Sums are exact integers, the trigonometric tables are integers formed by
// integer arithmetic, each scaling is a shift or a multiply and shift by a
// constant of the design, and the gate's share is one single-precision
// IEEE division: the result depends on nothing but the scan, the finished
// rows, the period and the stream's first column on the page.
#pragma once

#include <cstddef>
#include <cstdint>

namespace blur {

// The gate's ramp: none of the band below this share of the energy at the
// diagonal frequencies (the weaker counted twice), all of it above the
// second; and the floor of the share's whole, the energy of a wave of this
// amplitude (in levels of 255) at one diagonal frequency.
constexpr double kGateShareLow = 0.4;
constexpr double kGateShareHigh = 0.7;
constexpr double kGateFloorLevels = 2.0;

// The baseband's grid, in page columns: a line's sums along go by blocks
// of this many values, their running sums by groups of kBandStopGroup
// blocks (blur_bandstop_loops.h).
constexpr int kBandStopGrid = 4;
constexpr int kBandStopGroup = 4;
// The 64-bit words a line's sums along take for `span` values: eight words
// a channel and block, three channels at most, the blocks (one before the
// line) filling whole groups.
constexpr std::size_t BandStopLineWords(int32_t span) {
    const auto blocks = static_cast<std::size_t>((span + 3) / 4 + 1);
    return 3 * 8 * ((blocks + kBandStopGroup - 1) / kBandStopGroup * kBandStopGroup);
}

// The widest triangle the band-stop runs; periods whose window would be
// wider go without it.
constexpr int kWidestBandStop = 255;

// The band-stop's design for a period.
struct BandStopDesign {
    int boxWidth = 0;     // odd: the triangle's two boxes, in pixels and rows
    int gateWidth = 0;    // odd: the gate's triangle across, in measured lines
    int grid = 0;         // kBandStopGrid
    uint32_t step = 0;    // phase per pixel, in 2^-16 turns
};

// boxWidth 0 when the period gets no band-stop.
BandStopDesign BandStopDesignFor(int period);
// Rows below (and above) a row that its band-stopped values read among the
// finished rows; columns on either side that any of its reads reach (the
// gate's, on the scan); columns on either side among the finished rows;
// scan lines below it that its gate reads.
int BandStopRowsReach(int period);
int BandStopReachAlong(int period);
int BandStopRowsReachAlong(int period);
int BandStopGateRowsReach(int period);

// A row of values along at its row's phase (c, s at 2^14), one of the
// three an entry across takes; along null for an entry before the first.
struct BandStopRow {
    const int32_t* along = nullptr;
    int32_t c = 0, s = 0;
};

struct BandStopStream {
    int32_t width = 0;
    int32_t lines = 0;
    int32_t column = 0;  // the page column of the stream's first pixel
    int32_t bytes = 1;
    uint32_t maxValue = 255;
    BandStopDesign design;
    int reach = 0;         // boxWidth - 1
    // The pixels it band-stops, [servedFirst, servedEnd); the rest of a row
    // passes as it came. A stream cut from a wider line serves only those
    // whose reach lies inside it, and forms no grid columns beyond them.
    int32_t servedFirst = 0;
    int32_t servedEnd = 0;
    // The grid: `gridCount` columns from local column gridFirst (at most
    // servedFirst, less than a grid step before it), one every design.grid
    // pixels, the last at or beyond the served pixels' end. Values along are
    // formed at the local columns from gridFirst - reach on, `span` of them.
    int32_t gridFirst = 0;
    int32_t gridCount = 0;
    int32_t span = 0;
    int32_t* cosX = nullptr;  // span: the demodulation's tables at 2^14
    int32_t* sinX = nullptr;
    int32_t* own = nullptr;   // a line's pixels, span of them
    uint64_t* lineSums = nullptr;  // their sums along, by blocks of four
    // Finished rows: held until the rows below them are in, by row modulo
    // heldRows.
    int32_t heldRows = 0;
    std::size_t rowBytes = 0;
    uint8_t* held = nullptr;
    // With each held row, the isotropy of the presence measure's direction
    // tensor (blur_presence.h) at its grid columns: where the scan's energy
    // about the screen frequency lies in one direction, as line art's does,
    // the band-stop spares the pixel as the presence weight does.
    uint16_t* presence = nullptr;  // gridCount per held row
    int32_t received = 0;
    int32_t emitted = 0;
    // Across, on the grid: each row's values along (2 per grid column, by
    // row modulo alongRows), from which each entry takes its own row's and
    // those w and 2 w entries before; the running change of the triangle of
    // the entries' four channels, the triangle, and the modulated row.
    int32_t alongRows = 0;
    int32_t* along = nullptr;
    uint64_t* change = nullptr;   // 4 x gridCount
    int64_t* triangle = nullptr;  // 4 x gridCount
    int32_t* band = nullptr;      // 2 x gridCount
    void (*pixelsOf)(const int32_t* re, const int32_t* im, int32_t first, const int32_t* cosX, const int32_t* sinX,
                     const void* row, void* dst, int32_t width, int down, uint32_t maxValue,
                     int32_t* drawn) = nullptr;
    int32_t* drawn = nullptr;  // 2 x width: a row's band between the grid columns
    void (*gatesOf)(const int64_t* triangle, int32_t count, int shift, uint64_t floor, uint16_t* gates) = nullptr;
    void (*across[2])(const BandStopRow* rows, int32_t count, uint64_t* change, int64_t* triangle) = {};
    void (*alongOf[2])(const int32_t* own, const int32_t* cosX, const int32_t* sinX, int32_t span, int w, int grid,
                       int shift, int32_t* out, int32_t count, uint64_t* sums) = {};
    void (*samplesOf[2])(const uint8_t* line, int32_t start, int32_t count, uint32_t maxValue,
                         int32_t* own) = {};  // every pixel, every other one
    void (*modulate)(const int64_t* triangle, int32_t count, int shift, int64_t c, int64_t s, int64_t norm,
                     const uint16_t* gate, const uint16_t* presence, int32_t* re, int32_t* im) = nullptr;
    int shiftAlong = 0, shiftAcross = 0;
    int64_t norm = 0;  // the band at 2^4 (at 2^14 of the phase) from the modulated values: times norm, shifted by 34
    // The gate, on the grid at the even lines, from the even columns: its
    // triangle along, `gateSpan` of them from gateColumn, and their tables.
    int gateAlongWidth = 0;
    int32_t gateShift = 0;  // the grid column of the first measured one: 0 or -1
    int32_t gateCount = 0;  // every other grid column
    uint16_t* gateMeasured = nullptr;  // gateCount: a measured line's gates
    int32_t gateSpan = 0;
    int32_t gateColumn = 0;  // local column of the first (even)
    int32_t* gateCos = nullptr;
    int32_t* gateSin = nullptr;
    int32_t halfLines = 0;
    int32_t gateRing = 0;
    int32_t* gateAlong = nullptr;      // 3 x gateCount per measured line, by line modulo gateRing
    uint64_t* gateChange = nullptr;    // 8 x gateCount
    int64_t* gateTriangle = nullptr;  // 8 x gateCount
    int shift1 = 0, shift2 = 0;
    uint64_t floor = 0;
    int32_t gateRows = 0;       // finished gates, by measured line modulo gateRows
    uint16_t* gates = nullptr;  // gridCount per measured line
    int32_t gateMade = 0;
    int32_t scanIn = 0;
};

struct LoopTable;

// Takes the band-stop's memory for gray rows of `width` pixels whose first
// lies at page column `column` (even), of which it serves [servedFirst,
// servedEnd). `blendRows`: the scan lines below a row that its finished row
// waits for. The loops are the blur stream's (blur_loops.h). False (nothing
// held) when memory is short, the served pixels are not within the row, or
// the period gets no band-stop.
bool BandStopOpen(BandStopStream& stream, int32_t width, int32_t lines, int32_t column, int32_t servedFirst,
                  int32_t servedEnd, int bytes, uint32_t maxValue, int period, int32_t blendRows,
                  const LoopTable& loops);
void BandStopClose(BandStopStream& stream);
// The next scan line, for the gate.
void BandStopScan(BandStopStream& stream, const void* line);
// True when a finished row can go in; where it goes; that it is there,
// with its row of isotropy weights (PresenceDirection, 0 to 256 per pixel;
// null: 256 throughout).
bool BandStopRoom(const BandStopStream& stream);
uint8_t* BandStopSlot(BandStopStream& stream);
void BandStopPush(BandStopStream& stream, const uint16_t* presence);
// True when the next band-stopped row can be written; writes it (packed).
bool BandStopReady(const BandStopStream& stream);
void BandStopEmit(BandStopStream& stream, void* dst);

// The integer sine of a phase index (kBandStopTurn to the turn), at 2^14,
// and the table index of a page position's phase.
constexpr int kBandStopTurn = 4096;
int32_t BandStopSine(int index);
inline int32_t BandStopCosine(int index) { return BandStopSine((index + kBandStopTurn / 4) & (kBandStopTurn - 1)); }
inline int BandStopPhase(int64_t position, uint32_t step) {
    // The phase wraps at a turn, so the product may wrap at 2^32.
    const uint32_t phase = static_cast<uint32_t>(position) * step;
    return static_cast<int>((phase & 0xFFFFu) >> 4);
}

}  // namespace blur
