// The screen measurer: a scan is looked at through square tiles spread over
// the page. Each tile with something printed on it is transformed, and its
// spectrum searched for the peaks a clustered-dot screen makes: pairs of
// fundamentals a quarter turn apart, at the same frequency, with harmonics.
// A screen is what many tiles show alike; its ruling and angles come from
// the fundamentals, located to a small fraction of a frequency bin.
//
// A tile of a colour scan is the mean of its red, green and blue: every ink
// takes light from some channel and none gives any back, so each screen
// shows in the mean. Tiles hold 16-bit values whatever the scan's depth, so
// that a page costs a few dozen tiles of memory and nothing else;
// TileCollector fills them from the scan's rows, read once from top to bottom.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "measure/screen_measure.h"

namespace measure {

struct Geometry {
    uint32_t width = 0, height = 0;
    int channels = 1;          // 1 gray, 3 RGB
    double xDpi = 0, yDpi = 0;
};

struct TilePlan {
    uint32_t size = 0;                             // tile side in pixels, a power of two; 0: too small
    std::vector<std::array<uint32_t, 2>> origins;  // top left corner of each tile (x, y), row by row
};

// Where the tiles of a scan lie: a grid spread over the whole page, at most
// kMaxTiles of them, each 256 pixels a side (512 above 1600 dpi, smaller on
// scans smaller than that).
TilePlan PlanTiles(const Geometry& geometry);

// A tile's samples: size x size values, 0 to 65535, row by row.
using TilePixels = std::vector<uint16_t>;

// Fills the tiles of a plan from the scan's rows, given in order.
class TileCollector {
public:
    TileCollector(const Geometry& geometry, const TilePlan& plan);

    // The last row any tile needs, plus one: rows from here on can be left unread.
    uint32_t RowsNeeded() const { return rowsNeeded_; }
    // Whether any tile covers row `y`.
    bool Wants(uint32_t y) const;
    // Takes row `y` of the scan: `channels` samples a pixel, bytes (bits 8) or native words (bits 16).
    void AddRow(uint32_t y, const void* row, int bits);

    std::vector<TilePixels>& Tiles() { return tiles_; }

private:
    template <typename Sample>
    void Copy(uint32_t y, const Sample* row, uint32_t scale);

    Geometry geometry_;
    TilePlan plan_;
    std::vector<TilePixels> tiles_;
    uint32_t rowsNeeded_ = 0;
};

// Measures the screen from a plan's tiles. Scans under 400 dpi are not
// measured (TOO_COARSE); an empty plan gives TOO_SMALL.
DescreenScreenFinding MeasureTiles(const Geometry& geometry, const TilePlan& plan, const std::vector<TilePixels>& tiles);

// The finding in words, one line, e.g. "screen: 150.2 lpi (59.1 lines/cm),
// angles 15 45 75 0, confidence 0.97" or "no halftone screen found".
std::string DescribeFinding(const DescreenScreenFinding& finding, double dpi);

// The finding as one JSON object.
std::string FindingJson(const DescreenScreenFinding& finding, double dpi);

}  // namespace measure
