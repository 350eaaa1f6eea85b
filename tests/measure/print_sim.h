// A print-and-scan simulator for the measurer's tests: a page printed with
// clustered-dot screens of known ruling and angles (or an error-diffusion
// screen, or no screen at all), scanned at a known resolution, depth and
// noise, with the page turned or one scan axis stretched if asked.
//
// A scan is rendered pixel by pixel (each pixel the mean of the light over
// oversample x oversample points of its area), so a test can render only
// the tiles the measurer will look at, or the whole scan.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "measure/measurer.h"

namespace measuretest {

// What is printed at a point of the page (inches from the top left): the
// colour wanted, red, green and blue from 0 to 1.
using Content = std::function<void(double x, double y, double rgb[3])>;

enum class Dot { Round, Elliptical, Stochastic, None };

struct Print {
    double lpi = 150;
    // Screen angles in degrees, counter-clockwise as the print is seen. One
    // angle: a black-only print (gray scan unless colour); four: cyan,
    // magenta, yellow and black.
    std::vector<double> angles = {45};
    Dot dot = Dot::Round;
    double rotation = 0;       // the page turned on the scanner, degrees counter-clockwise
    double stochasticDpi = 1270;  // dot pitch of the stochastic screen
};

struct Scanner {
    double dpi = 1200;
    double stretchX = 1.0;  // scan pixels per page pixel across the rows (a stretched scan)
    int channels = 1;       // 1 gray, 3 RGB
    int bits = 8;
    double noise = 1.0;     // standard deviation in 8-bit levels
    int oversample = 3;
    uint32_t seed = 1;
    int jpegQuality = 0;    // tiles JPEG-compressed at this quality (8 bits, 4:2:0 in colour); 0: not
};

// A scan: channels interleaved, samples at the scan's depth (0 to 255 or 65535).
struct Scan {
    uint32_t width = 0, height = 0;
    int channels = 1, bits = 8;
    double xDpi = 0, yDpi = 0;
    std::vector<uint16_t> samples;
};

class Simulator {
public:
    Simulator(const Print& print, const Scanner& scanner, Content content);

    // The scan of a page of widthInches x heightInches.
    Scan ScanPage(double widthInches, double heightInches) const;
    // Only the tiles of the measurer's plan for such a page: what it would
    // collect from the whole scan, made in a fraction of the time.
    std::vector<measure::TilePixels> ScanTiles(const measure::Geometry& geometry, const measure::TilePlan& plan) const;
    measure::Geometry PageGeometry(double widthInches, double heightInches) const;

private:
    // Renders the scan's pixels [x0, x0 + w) x [y0, y0 + h) into `out`
    // (interleaved channels, 0 to 1, noise added).
    void Render(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, std::vector<double>& out) const;
    // Light reflected at a page point (inches), red, green, blue.
    void Reflect(double x, double y, const std::vector<uint8_t>* plate, uint32_t px0, uint32_t py0, uint32_t pw,
                 double out[3]) const;

    Print print_;
    Scanner scanner_;
    Content content_;
    std::vector<double> cosines_, sines_;
};

// Contents: a page of soft colour fields and ramps covering the page
// (picture); a page of type (black strokes on white); a photograph read
// from a PNG, stretched over the page.
Content Picture();
Content Type();
Content Photograph(const std::string& path);
// A woven fabric seen flat: threads of a pitch that drifts a little over
// the cloth, as real weaves do.
Content Weave(double threadsPerInch);
// The picture in a rectangle of the page (inches), type elsewhere.
Content TypeWithPicture(double left, double top, double right, double bottom, Content picture);

// A photograph as a scan of itself: its pixels as they are, tagged `dpi`
// (enlarged `factor` times by bilinear interpolation first).
Scan PhotographScan(const std::string& path, double dpi, int factor, int channels);

// An 8-bit scan through a JPEG encoder and decoder at `quality`.
void JpegCompress(Scan& scan, int quality);

// The measurer's plan and tiles for a whole scan in memory.
DescreenScreenFinding MeasureScan(const Scan& scan);

}  // namespace measuretest
