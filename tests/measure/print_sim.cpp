/*
 * Simulates prints and scans of them, so that the measurer can be tried on pages whose ruling and
 * angles are known. A Content function gives the colour at a point in inches; the simulator turns
 * it into dots of ink, averages the reflected light over each pixel and adds noise, for a whole
 * page or just for the tiles of a plan. Photographs can also become scans directly, without a
 * press. Noise and invented patterns come from hashes of positions, not from a random generator,
 * so the same settings give the same pixels on any thread.
 */
#include "tests/measure/print_sim.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>

#include <jpeglib.h>

#include "cli/raster.h"

namespace measuretest {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Height of the dot at a point given in screen cells, from -1 to 1, repeating at each whole step
// of u or v. The peaks are at whole numbers, so dots grow from there as the threshold falls.
double RoundSpot(double u, double v) { return 0.5 * (std::cos(2 * kPi * u) + std::cos(2 * kPi * v)); }
// Dots that grow as ellipses and join along one axis first.
double EllipticalSpot(double u, double v) { return (std::cos(2 * kPi * u) + 0.6 * std::cos(2 * kPi * v)) / 1.6; }

// Thresholds that ink exactly the coverage asked for: ink where spot > T(c).
class Thresholds {
public:
    // Ranks the spot's heights over one cell, highest first, and takes as threshold the height
    // that leaves the wanted share above it. For half coverage k is 512, the index is 32768 of
    // 65536 samples, and the threshold lies just under the 32768th highest.
    explicit Thresholds(double (*spot)(double, double)) {
        constexpr int kGrid = 256;
        std::vector<double> spots;
        for (int j = 0; j < kGrid; ++j) {
            for (int i = 0; i < kGrid; ++i) spots.push_back(spot((i + 0.5) / kGrid, (j + 0.5) / kGrid));
        }
        std::sort(spots.begin(), spots.end(), std::greater<double>());
        for (int k = 0; k <= kSteps; ++k) {
            const size_t index = size_t(k) * spots.size() / kSteps;
            // Heights stay within -1 and 1, so 2 inks nothing and -2 inks everything. The tiny
            // step down is needed because ink requires a height strictly above the threshold, and
            // the last ranked sample must still be inked.
            table_[k] = index == 0 ? 2.0 : (index >= spots.size() ? -2.0 : spots[index - 1] - 1e-12);
        }
    }
    double At(double coverage) const {
        const double position = std::clamp(coverage, 0.0, 1.0) * kSteps;
        // The cap lets a coverage of 1 read the last pair of entries instead of one past the
        // table. A coverage of 0.3 is position 307.2, a fifth of the way from entry 307 to entry
        // 308.
        const int k = std::min(int(position), kSteps - 1);
        return table_[k] + (position - k) * (table_[k + 1] - table_[k]);
    }

private:
    static constexpr int kSteps = 1024;
    std::array<double, kSteps + 1> table_{};
};

const Thresholds& RoundThresholds() {
    // Built on first use and shared from then on. C++ guarantees that a local static is
    // initialised once even when several threads arrive together, as they do in the accuracy
    // program.
    static const Thresholds thresholds(RoundSpot);
    return thresholds;
}
const Thresholds& EllipticalThresholds() {
    static const Thresholds thresholds(EllipticalSpot);
    return thresholds;
}

// Mixes the bits so that neighbouring inputs give unrelated outputs. Each step can be undone, so
// different inputs never collide, and 0 stays 0.
uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// Nested hashing makes the order of the three keys matter. Dividing by 2 to the 32 gives a value
// from 0 up to but not including 1.
double Uniform(uint32_t a, uint32_t b, uint32_t c) { return Hash(a * 0x9e3779b9u ^ Hash(b * 0x85ebca6bu ^ Hash(c))) / 4294967296.0; }

double Gaussian(uint32_t seed, uint32_t x, uint32_t y, uint32_t c) {
    // Box-Muller: two uniform numbers make one normal number with deviation 1. Adding 1 above and
    // below the line keeps u1 strictly between 0 and 1, since the logarithm of 0 would be
    // infinite.
    const double u1 = (Hash(Hash(seed) ^ Hash(x * 2 + 1) ^ Hash(y * 7 + c * 131)) + 1.0) / 4294967297.0;
    const double u2 = Uniform(seed + 11, x * 3 + c, y);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * kPi * u2);
}

// Ink coverages (cyan, magenta, yellow, black) for a colour; a black-only
// print has only the last.
void Inks(const double rgb[3], bool colour, double inks[4]) {
    if (!colour) {
        inks[0] = inks[1] = inks[2] = 0;
        inks[3] = 1 - (0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]);
        return;
    }
    const double c = 1 - rgb[0], m = 1 - rgb[1], y = 1 - rgb[2];
    // Black replaces 60 % of the gray that the three colours share. The colour 0.5, 0.3, 0.2 needs
    // 0.5, 0.7, 0.8 of cyan, magenta and yellow; black takes 0.3 and leaves 0.2, 0.4 and 0.5.
    const double k = 0.6 * std::min({c, m, y});
    inks[0] = c - k, inks[1] = m - k, inks[2] = y - k, inks[3] = k;
}

// How much of the red, green and blue light each ink takes away.
constexpr double kAbsorbs[4][3] = {{0.85, 0.25, 0.05}, {0.10, 0.85, 0.20}, {0.02, 0.08, 0.85}, {0.92, 0.92, 0.92}};
// Bare paper stays a little under full white, which leaves noise room to go up as well as down
// before Render clamps it at 1.
constexpr double kPaper = 0.96;

// 8-bit samples through a JPEG encoder and decoder, in memory.
void JpegRoundTrip(std::vector<uint8_t>& samples, uint32_t width, uint32_t height, int channels, int quality) {
    jpeg_compress_struct compress{};
    jpeg_error_mgr errors{};
    // The library's standard error handler ends the process on a fatal error, so no failure has to
    // be handled below.
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    unsigned char* buffer = nullptr;
    unsigned long bytes = 0;
    // With a null buffer the library allocates the memory itself and leaves it to the caller to
    // free. The decoder reads straight from it, so it is freed only after decompression.
    jpeg_mem_dest(&compress, &buffer, &bytes);
    compress.image_width = width;
    compress.image_height = height;
    compress.input_components = channels;
    compress.in_color_space = channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that must be set first, and the quality is
    // set after them so as not to be overwritten.
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, quality, TRUE);
    jpeg_start_compress(&compress, TRUE);
    while (compress.next_scanline < height) {
        JSAMPROW row = &samples[size_t(compress.next_scanline) * width * channels];
        jpeg_write_scanlines(&compress, &row, 1);
    }
    jpeg_finish_compress(&compress);
    jpeg_destroy_compress(&compress);

    jpeg_decompress_struct decompress{};
    decompress.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&decompress);
    jpeg_mem_src(&decompress, buffer, bytes);
    jpeg_read_header(&decompress, TRUE);
    jpeg_start_decompress(&decompress);
    while (decompress.output_scanline < height) {
        // The decoded rows replace the input in the same vector, which the encoder has finished
        // reading.
        JSAMPROW row = &samples[size_t(decompress.output_scanline) * width * channels];
        jpeg_read_scanlines(&decompress, &row, 1);
    }
    jpeg_finish_decompress(&decompress);
    jpeg_destroy_decompress(&decompress);
    free(buffer);
}

}  // namespace

Simulator::Simulator(const Print& print, const Scanner& scanner, Content content)
    : print_(print), scanner_(scanner), content_(std::move(content)) {
    // The directions include the turn of the page and are stored in the order of the angles, so
    // Reflect can look them up by the ink's index.
    for (double angle : print_.angles) {
        const double radians = (angle + print_.rotation) * kPi / 180.0;
        cosines_.push_back(std::cos(radians));
        sines_.push_back(std::sin(radians));
    }
}

measure::Geometry Simulator::PageGeometry(double widthInches, double heightInches) const {
    measure::Geometry geometry;
    // The stretch adds pixels across but not down: 1.2 inches at 1200 dpi and 1.005 give 1447
    // instead of 1440.
    geometry.width = uint32_t(std::lround(widthInches * scanner_.dpi * scanner_.stretchX));
    geometry.height = uint32_t(std::lround(heightInches * scanner_.dpi));
    geometry.channels = scanner_.channels;
    // The nominal resolution is reported for both axes, so the measurer is not told of the
    // stretch.
    geometry.xDpi = geometry.yDpi = scanner_.dpi;
    return geometry;
}

void Simulator::Reflect(double x, double y, const std::vector<uint8_t>* plate, uint32_t px0, uint32_t py0, uint32_t pw,
                        double out[3]) const {
    // The page turned about its top left corner: content and screens turn together.
    const double r = print_.rotation * kPi / 180.0;
    // Turns the point back to its place on the upright page before asking for the colour; the
    // screens' turn is already in their cosines and sines.
    const double pageX = x * std::cos(r) - y * std::sin(r), pageY = x * std::sin(r) + y * std::cos(r);
    double rgb[3];
    content_(pageX, pageY, rgb);
    if (print_.dot == Dot::None) {
        for (int c = 0; c < 3; ++c) out[c] = kPaper * std::clamp(rgb[c], 0.0, 1.0);
        return;
    }
    // Exactly four angles mean a print in four inks. Otherwise only black is printed, with the
    // first angle.
    const bool colour = print_.angles.size() == 4;
    double inks[4];
    Inks(rgb, colour, inks);
    for (int c = 0; c < 3; ++c) out[c] = kPaper;
    for (int i = colour ? 0 : 3; i < 4; ++i) {
        bool on;
        if (print_.dot == Dot::Stochastic) {
            // Plate cells are counted from the plate's own corner, so px0, py0 and pw must be
            // those of the plate Render made for this region.
            const uint32_t cx = uint32_t(std::floor(x * print_.stochasticDpi)) - px0;
            const uint32_t cy = uint32_t(std::floor(y * print_.stochasticDpi)) - py0;
            on = ((*plate)[(size_t(cy) * pw + cx) * 4 + i]) != 0;
        } else {
            const size_t n = colour ? size_t(i) : 0;
            // Position along the screen's axes, counted in cells. For 150 lpi at 1200 dpi a cell
            // is 8 pixels wide, so u and v change by one over 8 pixels along their axes.
            const double u = (x * cosines_[n] - y * sines_[n]) * print_.lpi;
            const double v = (x * sines_[n] + y * cosines_[n]) * print_.lpi;
            const bool round = print_.dot == Dot::Round;
            on = (round ? RoundSpot(u, v) : EllipticalSpot(u, v)) > (round ? RoundThresholds() : EllipticalThresholds()).At(inks[i]);
        }
        if (!on) continue;
        // Overlapping inks multiply, as filters do: cyan and yellow together leave 0.96 * 0.15 *
        // 0.98 = 0.141 of the red light.
        for (int c = 0; c < 3; ++c) out[c] *= 1 - kAbsorbs[i][c];
    }
}

// Draws the region with its corner at pixel x0, y0 of the page into out, row by row with the
// channels interleaved and values from 0 to 1. Noise is keyed by the pixel's place on the page, so
// a pixel gets the same noise whether drawn in a tile or in a whole page.
void Simulator::Render(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, std::vector<double>& out) const {
    const int n = scanner_.oversample;
    const double xPitch = 1.0 / (scanner_.dpi * scanner_.stretchX), yPitch = 1.0 / scanner_.dpi;
    // A stochastic screen: error diffusion (Floyd and Steinberg, with a
    // little noise in the threshold) on a plate covering the region.
    std::vector<uint8_t> plate;
    uint32_t px0 = 0, py0 = 0, pw = 0;
    if (print_.dot == Dot::Stochastic) {
        const double pitch = print_.stochasticDpi;
        px0 = uint32_t(std::floor(x0 * xPitch * pitch));
        py0 = uint32_t(std::floor(y0 * yPitch * pitch));
        // The 2 extra cells are a margin, so that samples at the region's right edge still fall on
        // the plate.
        pw = uint32_t(std::ceil((x0 + w) * xPitch * pitch)) - px0 + 2;
        const uint32_t ph = uint32_t(std::ceil((y0 + h) * yPitch * pitch)) - py0 + 2;
        plate.assign(size_t(pw) * ph * 4, 0);
        // One spare column on each side and one spare row below take the error passed over the
        // plate's edges, so the loop needs no edge tests. The shift by one in the accessor is what
        // makes column -1 valid.
        std::vector<double> error(size_t(pw + 2) * (ph + 1) * 4, 0.0);
        auto e = [&](long cx, long cy, int i) -> double& { return error[(size_t(cy) * (pw + 2) + size_t(cx + 1)) * 4 + i]; };
        // Rows go down and cells go left to right because a cell can be decided only once its left
        // and upper neighbours have passed on their error.
        for (uint32_t cy = 0; cy < ph; ++cy) {
            for (uint32_t cx = 0; cx < pw; ++cx) {
                double rgb[3], inks[4];
                content_((px0 + cx + 0.5) / pitch, (py0 + cy + 0.5) / pitch, rgb);
                Inks(rgb, print_.angles.size() == 4, inks);
                for (int i = 0; i < 4; ++i) {
                    const double want = inks[i] + e(cx, cy, i);
                    // The threshold wanders between 0.35 and 0.65, which breaks up the regular
                    // patterns that plain error diffusion makes in flat areas. The ink's index is
                    // part of the key, so the four inks do not wander together.
                    const double threshold = 0.5 + 0.3 * (Uniform(scanner_.seed, (px0 + cx) * 4 + i, py0 + cy) - 0.5);
                    const bool on = want > threshold;
                    plate[(size_t(cy) * pw + cx) * 4 + i] = on;
                    // What the cell printed too much or too little. The four shares add up to 16 /
                    // 16, so all of it is handed on and the average coverage is kept.
                    const double rest = want - (on ? 1.0 : 0.0);
                    e(cx + 1, cy, i) += rest * 7 / 16;
                    // The cast comes before the subtraction because cx is unsigned: at column 0 it
                    // would otherwise wrap to 4294967295 instead of giving -1.
                    e(long(cx) - 1, cy + 1, i) += rest * 3 / 16;
                    e(cx, cy + 1, i) += rest * 5 / 16;
                    e(cx + 1, cy + 1, i) += rest * 1 / 16;
                }
            }
        }
    }
    const int channels = scanner_.channels;
    out.assign(size_t(w) * h * channels, 0.0);
    for (uint32_t j = 0; j < h; ++j) {
        for (uint32_t i = 0; i < w; ++i) {
            double light[3] = {0, 0, 0};
            for (int b = 0; b < n; ++b) {
                for (int a = 0; a < n; ++a) {
                    double rgb[3];
                    // Samples sit at the centres of an n by n grid inside the pixel, for n = 3 at
                    // 1/6, 1/2 and 5/6. Their mean makes a pixel cut by the edge of a dot partly
                    // dark.
                    Reflect((x0 + i + (a + 0.5) / n) * xPitch, (y0 + j + (b + 0.5) / n) * yPitch, &plate, px0, py0, pw, rgb);
                    for (int c = 0; c < 3; ++c) light[c] += rgb[c];
                }
            }
            for (int c = 0; c < 3; ++c) light[c] /= n * n;
            for (int c = 0; c < channels; ++c) {
                const double value = channels == 1 ? 0.299 * light[0] + 0.587 * light[1] + 0.114 * light[2] : light[c];
                // The noise setting is a standard deviation in 8-bit levels, whatever the depth of
                // the scan.
                const double noise = scanner_.noise / 255.0 * Gaussian(scanner_.seed, x0 + i, y0 + j, uint32_t(c));
                out[(size_t(j) * w + i) * channels + c] = std::clamp(value + noise, 0.0, 1.0);
            }
        }
    }
}

// A whole page in memory at the scanner's depth. The jpegQuality setting plays no part here;
// JpegCompress does that for a finished scan.
Scan Simulator::ScanPage(double widthInches, double heightInches) const {
    const measure::Geometry geometry = PageGeometry(widthInches, heightInches);
    Scan scan;
    scan.width = geometry.width;
    scan.height = geometry.height;
    scan.channels = geometry.channels;
    scan.bits = scanner_.bits;
    scan.xDpi = scan.yDpi = scanner_.dpi;
    std::vector<double> values;
    Render(0, 0, scan.width, scan.height, values);
    const double top = scan.bits == 16 ? 65535.0 : 255.0;
    scan.samples.resize(values.size());
    for (size_t k = 0; k < values.size(); ++k) scan.samples[k] = uint16_t(std::lround(values[k] * top));
    return scan;
}

// Gives the measurer the tiles directly, each rendered on its own at its place on the page, so
// memory holds only the tiles and not the scan.
std::vector<measure::TilePixels> Simulator::ScanTiles(const measure::Geometry& geometry, const measure::TilePlan& plan) const {
    std::vector<measure::TilePixels> tiles;
    const uint32_t n = plan.size;
    const size_t area = size_t(n) * n;
    const double top = scanner_.bits == 16 ? 65535.0 : 255.0;
    // Tiles hold 16-bit values: 255 * 257 = 65535, so 8-bit white becomes 16-bit white.
    const uint32_t scale = scanner_.bits == 16 ? 1 : 257;
    std::vector<double> values;
    for (const auto& origin : plan.origins) {
        Render(origin[0], origin[1], n, n, values);
        // Each tile is compressed by itself, so the JPEG blocks start at the tile's corner, and
        // its values pass through 8 bits whatever the scan's depth.
        if (scanner_.jpegQuality > 0) {
            std::vector<uint8_t> bytes(values.size());
            for (size_t k = 0; k < values.size(); ++k) bytes[k] = uint8_t(std::lround(values[k] * 255.0));
            JpegRoundTrip(bytes, n, n, geometry.channels, scanner_.jpegQuality);
            for (size_t k = 0; k < values.size(); ++k) values[k] = bytes[k] / 255.0;
        }
        // As the collector makes them: samples at the scan's depth, their mean.
        measure::TilePixels tile(area);
        const int channels = geometry.channels;
        for (size_t k = 0; k < area; ++k) {
            uint32_t sum = 0;
            for (int c = 0; c < channels; ++c) sum += uint32_t(std::lround(values[k * channels + c] * top)) * scale;
            // Adding 1 before dividing by 3 rounds to the nearest value: a sum of 4 gives 1 and a
            // sum of 5 gives 2.
            tile[k] = uint16_t(channels == 1 ? sum : (sum + 1) / 3);
        }
        tiles.push_back(std::move(tile));
    }
    return tiles;
}

Content Picture() {
    return [](double x, double y, double rgb[3]) {
        // Soft fields of colour, periods of a third of an inch to two inches.
        const double a = std::sin(2 * kPi * x / 1.7) * std::cos(2 * kPi * y / 1.3);
        const double b = std::sin(2 * kPi * (x + y) / 0.9);
        const double c = std::cos(2 * kPi * (x - 0.6 * y) / 0.37);
        // The limits keep colours off pure white and solid ink, so each ink prints some dots
        // everywhere, in gray and in colour.
        rgb[0] = std::clamp(0.5 + 0.3 * a + 0.12 * c, 0.04, 0.96);
        rgb[1] = std::clamp(0.5 + 0.3 * b - 0.1 * a, 0.04, 0.96);
        rgb[2] = std::clamp(0.45 + 0.25 * c + 0.15 * b, 0.04, 0.96);
    };
}

Content Type() {
    return [](double x, double y, double rgb[3]) {
        // Lines of 10-point type on a 12-point leading, half-inch margins;
        // glyphs of stems and bars chosen by a hash of their place.
        constexpr double kLeading = 12.0 / 72, kGlyph = 0.075, kStem = 0.011;
        rgb[0] = rgb[1] = rgb[2] = 1.0;
        // Margins are blank at the left and top only; the type runs on to the other edges.
        // Returning here also keeps negative positions, which a turned page can produce, from
        // being converted to unsigned numbers below.
        if (x < 0.5 || y < 0.5) return;
        const double line = (y - 0.5) / kLeading, glyph = (x - 0.5) / kGlyph;
        const uint32_t li = uint32_t(line), gi = uint32_t(glyph);
        const double v = (line - li) * kLeading, u = (glyph - gi) * kGlyph;
        if (Hash(li * 7919u + gi) % 7 == 0) return;  // a space
        // Outside the box of the glyph: 0.013 inch between letters, and the space between lines.
        if (v < 0.03 || v > 0.12 || u > 0.062) return;
        // Six bits each switch one stroke: left, right and middle stem, then top, bottom and
        // middle bar.
        const uint32_t shape = Hash(li * 104729u + gi * 31u);
        bool ink = (u < kStem && (shape & 1)) || (u > 0.062 - kStem && (shape & 2));
        ink = ink || (std::fabs(u - 0.031) < kStem / 2 && (shape & 4));
        ink = ink || (v < 0.03 + kStem && (shape & 8)) || (v > 0.12 - kStem && (shape & 16));
        ink = ink || (std::fabs(v - 0.075) < kStem / 2 && (shape & 32));
        if (ink) rgb[0] = rgb[1] = rgb[2] = 0.0;
    };
}

Content Photograph(const std::string& path) {
    auto reader = cli::OpenRaster(path);
    const cli::RasterInfo info = reader->Info();
    if (info.bits != 8) throw std::runtime_error(path + ": an 8-bit photograph is wanted");
    // Held by a shared pointer, so copies of the returned function use one set of pixels, which
    // lives as long as the last of them.
    auto pixels = std::make_shared<std::vector<uint8_t>>(info.RowBytes() * info.height);
    for (uint32_t y = 0; y < info.height; ++y) reader->ReadRow(pixels->data() + y * info.RowBytes());
    const uint32_t w = info.width, h = info.height;
    const int s = info.samples;
    // The photograph fills a page 2 inches wide.
    const double perInch = w / 2.0;
    return [pixels, w, h, s, perInch](double x, double y, double rgb[3]) {
        // Pixel centres lie at half pixels, hence the 0.5. Points beyond the photograph take the
        // colour of its nearest edge.
        const double fx = std::clamp(x * perInch - 0.5, 0.0, w - 1.0), fy = std::clamp(y * perInch - 0.5, 0.0, h - 1.0);
        const uint32_t x0 = uint32_t(fx), y0 = uint32_t(fy), x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        const double ax = fx - x0, ay = fy - y0;
        for (int c = 0; c < 3; ++c) {
            const int k = s == 1 ? 0 : c;
            auto at = [&](uint32_t px, uint32_t py) { return (*pixels)[(size_t(py) * w + px) * s + k] / 255.0; };
            const double top = at(x0, y0) + ax * (at(x1, y0) - at(x0, y0));
            const double bottom = at(x0, y1) + ax * (at(x1, y1) - at(x0, y1));
            rgb[c] = top + ay * (bottom - top);
        }
    };
}

Content Weave(double threadsPerInch) {
    return [threadsPerInch](double x, double y, double rgb[3]) {
        // Thread counts that drift by about 2 % over the cloth, the weft a
        // little off square to the warp.
        const double s = threadsPerInch * x + 0.02 * threadsPerInch * 0.9 / (2 * kPi) * std::sin(2 * kPi * y / 0.9 + 0.4 * x);
        const double t = threadsPerInch * (y + 0.01 * x) + 0.02 * threadsPerInch * 1.3 / (2 * kPi) * std::sin(2 * kPi * x / 1.3);
        // Rounding down rather than towards 0 keeps the fractions from 0 up to 1 for negative
        // positions too.
        const long si = long(std::floor(s)), ti = long(std::floor(t));
        const double fs = s - si, ft = t - ti;
        // Plain weave: the warp is on top where the cell's parity is even.
        const bool warpUp = ((si + ti) & 1) == 0;
        const double across = warpUp ? fs : ft;
        // Dark at a thread's edges (0.25) and brightest along its middle, where each crossing
        // differs a little, between 0.76 and 0.85.
        const double shade = 0.25 + 0.6 * std::sin(kPi * across) * (0.85 + 0.15 * Uniform(7, uint32_t(si), uint32_t(ti)));
        rgb[0] = shade * 0.9, rgb[1] = shade * 0.75, rgb[2] = shade * 0.55;
    };
}

Content TypeWithPicture(double left, double top, double right, double bottom, Content picture) {
    Content type = Type();
    // Captured by value, because the returned function outlives the arguments and the local type.
    return [=](double x, double y, double rgb[3]) {
        if (x >= left && x < right && y >= top && y < bottom) picture(x, y, rgb);
        else type(x, y, rgb);
    };
}

Scan PhotographScan(const std::string& path, double dpi, int factor, int channels) {
    auto reader = cli::OpenRaster(path);
    const cli::RasterInfo info = reader->Info();
    std::vector<uint8_t> pixels(info.RowBytes() * info.height);
    for (uint32_t y = 0; y < info.height; ++y) reader->ReadRow(pixels.data() + y * info.RowBytes());
    Scan scan;
    scan.width = info.width * factor;
    scan.height = info.height * factor;
    scan.channels = channels;
    scan.bits = 8;
    scan.xDpi = scan.yDpi = dpi;
    scan.samples.resize(size_t(scan.width) * scan.height * channels);
    const int s = info.samples;
    for (uint32_t y = 0; y < scan.height; ++y) {
        // Finds an output pixel's centre in the source. Enlarged twice, rows 1 and 2 fall at 0.25
        // and 0.75, and row 0 at -0.25 is held at 0. With a factor of 1 the positions are whole
        // and the samples are copied.
        const double fy = std::clamp((y + 0.5) / factor - 0.5, 0.0, info.height - 1.0);
        const uint32_t y0 = uint32_t(fy), y1 = std::min(y0 + 1, info.height - 1);
        for (uint32_t x = 0; x < scan.width; ++x) {
            const double fx = std::clamp((x + 0.5) / factor - 0.5, 0.0, info.width - 1.0);
            const uint32_t x0 = uint32_t(fx), x1 = std::min(x0 + 1, info.width - 1);
            double rgb[3];
            for (int c = 0; c < 3; ++c) {
                const int k = s == 1 ? 0 : c;
                auto at = [&](uint32_t px, uint32_t py) { return double(pixels[(size_t(py) * info.width + px) * s + k]); };
                const double top = at(x0, y0) + (fx - x0) * (at(x1, y0) - at(x0, y0));
                const double bottom = at(x0, y1) + (fx - x0) * (at(x1, y1) - at(x0, y1));
                rgb[c] = top + (fy - y0) * (bottom - top);
            }
            for (int c = 0; c < channels; ++c) {
                const double v = channels == 1 ? 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2] : rgb[c];
                scan.samples[(size_t(y) * scan.width + x) * channels + c] = uint16_t(std::lround(v));
            }
        }
    }
    return scan;
}

void JpegCompress(Scan& scan, int quality) {
    // The samples are about to be narrowed to bytes, which would drop the high half of 16-bit
    // values.
    if (scan.bits != 8) throw std::runtime_error("JPEG holds 8-bit samples");
    std::vector<uint8_t> bytes(scan.samples.begin(), scan.samples.end());
    JpegRoundTrip(bytes, scan.width, scan.height, scan.channels, quality);
    std::copy(bytes.begin(), bytes.end(), scan.samples.begin());
}

DescreenScreenFinding MeasureScan(const Scan& scan) {
    DescreenScanImage image{};
    // Declared outside the branch because the image only points at these bytes, and they must last
    // until the measuring call returns.
    std::vector<uint8_t> bytes;
    if (scan.bits == 8) {
        bytes.assign(scan.samples.begin(), scan.samples.end());
        image.pixels = bytes.data();
        image.stride = ptrdiff_t(scan.width) * scan.channels;
    } else {
        image.pixels = scan.samples.data();
        // The stride counts bytes, two for each 16-bit sample.
        image.stride = ptrdiff_t(scan.width) * scan.channels * 2;
    }
    image.width = scan.width;
    image.height = scan.height;
    image.samples = uint32_t(scan.channels);
    image.bits = uint32_t(scan.bits);
    image.x_dpi = scan.xDpi;
    image.y_dpi = scan.yDpi;
    DescreenScreenFinding finding{};
    // A scan that is too coarse or has no screen still counts as done, with the reason in the
    // finding; only a refused image throws.
    if (DescreenMeasureScreen(&image, &finding) != DESCREEN_MEASURE_DONE) throw std::runtime_error("the measurer refused the scan");
    return finding;
}

}  // namespace measuretest
