/*
 * Drives the blur through its entry point as a host would, and computes slow reference results to
 * compare with. RunJob fills a parameter block, negotiates the bands, feeds scan rows band by band
 * and gathers the blurred rows, checking order, row counts and stray writes on the way.
 * ReferenceBlur works on the whole image at once: it sums the kernel's boxes directly, then
 * applies the optional smoothing, the presence weighting and the band stop, each from its own
 * plain routine. Scan carries the pixels between them, with a layout picked by pixel code.
 */
#include "blur_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "blur/blur_bandstop.h"
#include "blur/blur_memory.h"
#include "blur/blur_presence.h"
#include "blur/blur_smooth.h"

namespace blurtest {

namespace {

struct Code {
    uint16_t code;
    int32_t samples, bytes;
    uint32_t maxValue;
};
// Each row gives the code, samples per pixel, bytes per sample and largest sample value. Codes 22
// and 24 hold 12-bit values in two bytes, so their top four bits stay clear in generated scans.
constexpr Code kCodes[] = {{1, 1, 1, 255},     {3, 3, 1, 255},     {21, 1, 2, 1023},
                           {22, 1, 2, 4095},   {23, 3, 2, 1023},   {24, 3, 2, 4095}};

// Builds a zeroed scan with the layout the table gives for the code. A code missing from the table
// leaves samples, bytes and maxValue as Scan initialises them.
Scan EmptyScan(uint16_t pixelCode, int32_t width, int32_t lines) {
    Scan scan;
    scan.pixelCode = pixelCode;
    scan.width = width;
    scan.lines = lines;
    for (const Code& c : kCodes) {
        if (c.code == pixelCode) {
            scan.samples = c.samples;
            scan.bytes = c.bytes;
            scan.maxValue = c.maxValue;
        }
    }
    // The buffer is sized last, after the lookup has settled the sample layout.
    scan.data.assign(scan.RowBytes() * lines, 0);
    return scan;
}

int32_t Height(const BandRect& band) { return band.bottom - band.top; }

int32_t CallbackA() { return 0; }
void BLUR_CALL CallbackB(uint32_t, uint32_t) {}

}  // namespace

// The index counts samples, not pixels: sample s of pixel x in a three-sample scan is 3 * x + s.
// Two-byte samples are read low byte first whatever the machine's byte order. Line and index are
// not range checked, so callers clamp them beforehand.
uint32_t Scan::Sample(int32_t line, int32_t index) const {
    const uint8_t* p = data.data() + RowBytes() * line + static_cast<std::size_t>(index) * bytes;
    return bytes == 1 ? p[0] : static_cast<uint32_t>(p[0] | (p[1] << 8));
}

// Stores the value low byte first, as Sample reads it back. Higher bits are cut off and nothing is
// clamped to maxValue, so callers limit the value first.
void Scan::SetSample(int32_t line, int32_t index, uint32_t value) {
    uint8_t* p = data.data() + RowBytes() * line + static_cast<std::size_t>(index) * bytes;
    p[0] = static_cast<uint8_t>(value);
    if (bytes == 2) p[1] = static_cast<uint8_t>(value >> 8);
}

// The same seed and size give the same pixels, which keeps failing cases repeatable.
Scan RandomScan(uint16_t pixelCode, int32_t width, int32_t lines, uint32_t seed) {
    Scan scan = EmptyScan(pixelCode, width, lines);
    uint32_t state = seed * 2654435761u + 1;
    for (int32_t y = 0; y < lines; ++y) {
        for (int32_t i = 0; i < width * scan.samples; ++i) {
            state = state * 1664525u + 1013904223u;
            // The low eight bits of the state are dropped because the low bits of a power-of-two
            // congruential generator repeat after short cycles. The modulo keeps samples within 0
            // to maxValue.
            scan.SetSample(y, i, (state >> 8) % (scan.maxValue + 1));
        }
    }
    return scan;
}

// The block keeps the control pointer itself, so the control must outlive the returned parameters
// and later changes to its phase are seen through them.
BlurParams MakeParams(const Scan& scan, BlurControl* control) {
    BlurParams params;
    // Clearing comes before the assignments, so each field not set below is zero.
    std::memset(&params, 0, sizeof params);
    params.callbackA = CallbackA;
    params.callbackB = CallbackB;
    params.callbackC = CallbackB;
    params.scanLines = params.scanLines2 = static_cast<uint32_t>(scan.lines);
    params.scanWidth = params.scanWidth2 = static_cast<uint32_t>(scan.width);
    params.samplesPerPixel = static_cast<uint16_t>(scan.samples);
    for (int16_t& word : params.minusOne) word = -1;
    for (uint8_t& byte : params.ones145) byte = 255;
    params.formatTag = BLUR_FORMAT_TAG;
    params.blurPixelCode = scan.pixelCode;
    params.resolutionX = params.resolutionY = 600;
    params.control = control;
    return params;
}

// Runs one whole job: validate, prepare, negotiate bands, filter until all rows are delivered,
// then optionally release. It works on its own copy of the control, so phase changes do not reach
// the caller. A failing operation ends the job early with its status in the result, and whatever
// rows were delivered by then.
JobResult RunJob(const Scan& scan, const BlurControl& controlIn, const HostOptions& options) {
    JobResult result;
    BlurControl control = controlIn;
    BlurParams params = MakeParams(scan, &control);
    uint32_t reply = 0;
    int16_t status = 0;
    auto call = [&](int32_t op) {
        ENTRYPOINT1(op, &params, &reply, &status);
        // Only the first non-zero status is kept, so a later operation cannot hide the original
        // error; the return value still reflects the current call.
        if (status != 0 && result.status == 0) result.status = status;
        return status == 0;
    };
    control.phase = BlurPhaseSetup;
    if (!call(BlurOpValidate) || !call(BlurOpPrepare)) return result;
    control.phase = BlurPhaseBands;
    if (!call(BlurOpBands)) return result;
    EXPECT_EQ(int32_t{params.hostBand.top}, 0);
    EXPECT_EQ(int32_t{params.blurBand.top}, 0);
    // A non-zero proposal replaces the host band with one of that height over the full width and
    // negotiates again. The second call may change what blurBand promises, so the buffers are
    // sized only afterwards.
    if (options.proposal != 0) {
        params.hostBand = BandRect{0, 0, options.proposal, scan.width};
        if (!call(BlurOpBands)) return result;
        EXPECT_EQ(int32_t{params.hostBand.top}, 0);
        EXPECT_EQ(int32_t{params.hostBand.bottom}, options.proposal) << "a taller band is taken as proposed";
    }
    control.phase = BlurPhaseRun;

    // The filter sizes the blur buffer from the host band and the host's
    // output from the rows promised, both as they stand now.
    const int32_t bufferLines = Height(params.hostBand);
    // Captured once before the loop, since params.blurBand is read afresh for each band and must
    // stay within this height.
    const int32_t promised = Height(params.blurBand);
    result.plannedLines = bufferLines;
    const std::size_t rowBytes = scan.RowBytes();
    const std::size_t hostStride = rowBytes + options.hostPad;
    const std::size_t blurStride = rowBytes + options.blurPad;
    params.hostStride = static_cast<uint32_t>(hostStride);
    params.blurDataStride = static_cast<uint32_t>(blurStride);
    constexpr uint8_t kSentinel = 0x5a;
    // The 64 extra bytes lie past the last full row, so an overrun of the buffer's rows lands in
    // memory the sentinel check can inspect.
    std::vector<uint8_t> blurBuffer(blurStride * bufferLines + 64);
    std::vector<uint8_t> hostBuffer;

    result.blurred = EmptyScan(scan.pixelCode, scan.width, scan.lines);
    int32_t delivered = 0;
    int32_t nextLine = 0;
    // Bounds the loop if the filter keeps making bands without delivering rows. A scan of 100
    // lines may take at most 108 bands.
    const int32_t maxBands = scan.lines + 8;
    while (delivered < scan.lines && result.bands < maxBands) {
        // Both bands are copied before the filter call: the loop relies on that call to leave the
        // next pair in params, while the checks and copies below need the pair that applied to
        // this call.
        const BandRect host = params.hostBand;
        const BandRect owed = params.blurBand;
        const int32_t rows = Height(owed);
        EXPECT_EQ(host.top, nextLine) << "scan lines are asked for in order";
        EXPECT_LE(host.top, host.bottom);
        EXPECT_LE(host.bottom, scan.lines);
        EXPECT_EQ(owed.top, delivered) << "rows come in order";
        EXPECT_GE(rows, 0);
        EXPECT_LE(rows, promised) << "more rows than the latest negotiation promised";
        EXPECT_LE(rows, bufferLines) << "more rows than the blur buffer holds";
        EXPECT_LE(delivered + rows, scan.lines);
        // Such a band would make no progress, so the loop stops here instead of repeating it up to
        // the band limit.
        if (rows == 0 && host.top == host.bottom) {
            ADD_FAILURE() << "a band that neither takes nor gives";
            break;
        }
        // A band that takes no new lines still gets a buffer of one row, so hostData points at
        // real storage. The fill value marks the padding between rows, so a filter that read it as
        // pixels would disturb the result.
        hostBuffer.assign(hostStride * std::max(1, Height(host)), 0xa5);
        for (int32_t line = host.top; line < host.bottom; ++line) {
            std::memcpy(hostBuffer.data() + hostStride * (line - host.top), scan.data.data() + rowBytes * line,
                        rowBytes);
        }
        // The sentinel is refilled for each band, as the previous band's pixels would otherwise
        // look like stray writes.
        std::fill(blurBuffer.begin(), blurBuffer.end(), kSentinel);
        params.hostData = hostBuffer.data();
        params.blurData = blurBuffer.data();
        if (!call(BlurOpFilter)) return result;
        ++result.bands;
        for (int32_t row = 0; row < rows; ++row) {
            std::memcpy(result.blurred.data.data() + rowBytes * (delivered + row),
                        blurBuffer.data() + blurStride * row, rowBytes);
            for (std::size_t b = rowBytes; b < blurStride; ++b) {
                if (blurBuffer[blurStride * row + b] != kSentinel) {
                    ADD_FAILURE() << "row padding written in row " << row;
                    return result;
                }
            }
        }
        // Starts at the first byte after the rows owed and runs to the end of the buffer, so it
        // covers unused rows as well as the extra bytes. With no rows owed the whole buffer must
        // be untouched.
        for (std::size_t b = blurStride * rows; b < blurBuffer.size(); ++b) {
            if (blurBuffer[b] != kSentinel) {
                ADD_FAILURE() << "written past the " << rows << " rows owed";
                return result;
            }
        }
        delivered += rows;
        nextLine = host.bottom;
    }
    EXPECT_EQ(delivered, scan.lines);
    EXPECT_EQ(nextLine, scan.lines) << "every scan line was asked for";
    // Live blocks are counted only after a release, because without one the filter may still hold
    // its memory.
    if (options.release) {
        control.phase = BlurPhaseEnd;
        call(BlurOpRelease);
        EXPECT_EQ(blur::LiveBlocks(), 0) << "operation 5 gives everything back";
    }
    return result;
}

namespace {

// A centred box's taps: weight 2 inside, 1 at the ends of an even box.
template <typename At>
uint64_t PlainBox(int width, At at) {
    // The taps add up to twice the width for either parity: width 3 gives 2, 2, 2 for a total of
    // 6, and width 4 gives 1, 2, 2, 2, 1 for a total of 8.
    const int r = width / 2;
    uint64_t sum = 0;
    for (int k = -r; k <= r; ++k) sum += (width % 2 == 0 && (k == -r || k == r)) ? at(k) : 2 * at(k);
    return sum;
}

// The presence weights of every pixel, computed plainly from their
// definition: luminance, the three boxes at every even column of every even
// row, the two bands' energies and the upper band's direction tensor, the
// energy box over the measured grid, the weight, then the means between
// measured pixels, along the lines first.
// The smoothness weights, from the lower band's energy, spread the same way.
struct PlainMeasure {
    std::vector<uint16_t> weights, smooth, direction;
};

// Measures on a grid of every second pixel in both directions and returns three full-size maps,
// one entry per pixel in row order. The smoothing flag affects the choice of boxes, while the
// directional flag selects the weight formula and the direction map.
PlainMeasure PlainWeights(const Scan& scan, int periodX, int periodY, bool smoothing, bool directional) {
    // Halves round up so the last even column and row are measured: a width of 5 gives three
    // columns, at 0, 2 and 4.
    const int32_t w = scan.width, h = scan.lines, half = (w + 1) / 2, halfLines = (h + 1) / 2;
    // A luminance of 12 bits: shallower samples shifted up, deeper ones
    // each brought down to 12 bits.
    const int shift = scan.maxValue <= 255 ? 4 : scan.maxValue <= 1023 ? 2 : 0;
    // A maxValue of 65535 is 16 bits wide, so samples lose 4 bits. At most one of the two shifts
    // is non-zero.
    const int down = scan.maxValue > 4095 ? static_cast<int>(std::bit_width(scan.maxValue)) - 12 : 0;
    auto sample = [&](int32_t y, int32_t i) { return std::min(scan.Sample(y, i), scan.maxValue) >> down; };
    std::vector<uint64_t> luma(static_cast<std::size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Three samples are weighed 1, 2, 1 and shifted up before the division by 4, which
            // preserves fractions. At 8 bits, white gives (1020 << 4) >> 2 = 4080, the same as 255
            // << 4 for a single sample.
            luma[static_cast<std::size_t>(y) * w + x] =
                scan.samples == 1 ? sample(y, x) << shift
                                  : ((sample(y, 3 * x) + 2 * sample(y, 3 * x + 1) + sample(y, 3 * x + 2)) << shift) >> 2;
        }
    }
    const blur::PresenceBoxes along = blur::PresenceBoxesFor(periodX, smoothing),
                              across = blur::PresenceBoxesFor(periodY, smoothing);
    auto lumaAt = [&](int32_t x, int32_t y) {
        return luma[static_cast<std::size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)];
    };
    auto box = [&](int32_t x, int32_t y, int wx, int wy) {
        return static_cast<int64_t>(
            PlainBox(wy, [&](int b) { return PlainBox(wx, [&](int a) { return lumaAt(x + a, y + b); }); }));
    };
    auto mean = [&](int32_t x, int32_t y, int wx, int wy) { return box(x, y, wx, wy) * blur::PresenceNorm(wx, wy) >> 29; };
    // The upper band's differences: of each box at pixels around (x, y),
    // weighed by `taps` (one tap a pixel, centre first), scaled as the box
    // (the shift rounding towards minus infinity).
    auto difference = [&](int32_t x, int32_t y, std::initializer_list<std::array<int, 3>> taps) {
        auto of = [&](int wx, int wy) {
            int64_t sum = 0;
            for (const auto& t : taps) sum += t[2] * box(x + t[0], y + t[1], wx, wy);
            return sum * blur::PresenceNorm(wx, wy) >> 29;
        };
        return of(along.upper, across.upper) - of(along.middle, across.middle);
    };
    const int64_t curveX = blur::PresenceCurvature(periodX), curveY = blur::PresenceCurvature(periodY);
    const std::size_t cells = static_cast<std::size_t>(half) * halfLines;
    std::vector<uint64_t> upper(cells), lower(cells), xx(cells), yy(cells), dd(cells);
    for (int32_t i = 0; i < halfLines; ++i) {
        for (int32_t k = 0; k < half; ++k) {
            const std::size_t cell = static_cast<std::size_t>(i) * half + k;
            const int64_t u = mean(2 * k, 2 * i, along.upper, across.upper);
            const int64_t m = mean(2 * k, 2 * i, along.middle, across.middle);
            const int64_t l = mean(2 * k, 2 * i, along.lower, across.lower);
            // The differences are signed, so they are squared before the cast to unsigned; casting
            // first would turn a small negative difference into a huge number.
            upper[cell] = static_cast<uint64_t>((u - m) * (u - m)) >> 4;
            lower[cell] = static_cast<uint64_t>((m - l) * (m - l)) >> 4;
            const int32_t x = 2 * k, y = 2 * i;
            const int64_t gx = difference(x, y, {{1, 0, 1}, {-1, 0, -1}});
            const int64_t gy = difference(x, y, {{0, 1, 1}, {0, -1, -1}});
            // Second differences reach two pixels to either side, and each direction is scaled by
            // the factor for its own period.
            const int64_t hxx = difference(x, y, {{2, 0, 1}, {-2, 0, 1}, {0, 0, -2}}) * curveX >> 8;
            const int64_t hyy = difference(x, y, {{0, 2, 1}, {0, -2, 1}, {0, 0, -2}}) * curveY >> 8;
            // The cross term uses the mean of both factors: shifting their sum by 9 equals
            // shifting their average by 8.
            const int64_t hxy =
                difference(x, y, {{1, 1, 1}, {-1, 1, -1}, {1, -1, -1}, {-1, -1, 1}}) * (curveX + curveY) >> 9;
            // The tensor g g' + H H along, across and along the diagonal.
            constexpr int kShift = blur::kPresenceTensorShift;
            xx[cell] = static_cast<uint64_t>(gx * gx + hxx * hxx + hxy * hxy) >> kShift;
            yy[cell] = static_cast<uint64_t>(gy * gy + hyy * hyy + hxy * hxy) >> kShift;
            // The one extra bit of shift makes up for the diagonal (1, 1) having squared length 2.
            // With gx = 8 and the rest zero, the sum is 64 both here and along, but a unit
            // diagonal sees only 32.
            dd[cell] = static_cast<uint64_t>((gx + gy) * (gx + gy) + (hxx + hxy) * (hxx + hxy) + (hxy + hyy) * (hxy + hyy)) >>
                       (kShift + 1);
        }
    }
    const uint64_t floor = blur::PresenceFloor(along, across);
    const blur::SmoothRamp ramp = blur::MakeSmoothRamp(floor);
    // The measured weights expanded to every column, one row per measured row.
    std::vector<uint16_t> rows(static_cast<std::size_t>(w) * halfLines), measured(half);
    std::vector<uint16_t> smoothRows(rows.size()), smoothMeasured(half);
    std::vector<uint16_t> directionRows(rows.size()), directionMeasured(half);
    for (int32_t i = 0; i < halfLines; ++i) {
        for (int32_t k = 0; k < half; ++k) {
            // The energy box works in grid cells, not pixels, and repeats the grid's own border
            // cells.
            auto energy = [&](const std::vector<uint64_t>& band) {
                return PlainBox(across.energyHalf, [&](int b) {
                    return PlainBox(along.energyHalf, [&](int a) {
                        return band[static_cast<std::size_t>(std::clamp(i + b, 0, halfLines - 1)) * half +
                                    std::clamp(k + a, 0, half - 1)];
                    });
                });
            };
            measured[k] = directional ? blur::ScreenWeight(energy(upper), energy(lower), energy(xx), energy(yy), energy(dd), floor)
                                      : blur::PresenceWeight(energy(upper), energy(lower), floor);
            // Without direction the map holds 256, a factor of one: the band stop computes (gate *
            // 256 + 128) >> 8, which returns the gate unchanged.
            directionMeasured[k] =
                directional ? static_cast<uint16_t>(blur::PresenceIsotropy(energy(xx), energy(yy), energy(dd), floor)) : 256;
            smoothMeasured[k] = blur::SmoothWeight(energy(lower), ramp);
        }
        for (int32_t x = 0; x < w; ++x) {
            // An odd last column has no measured neighbour to its right, so next falls back to k
            // and the mean returns m[k] itself.
            const int32_t k = x / 2, next = std::min(k + 1, half - 1);
            for (auto* pair : {&measured, &smoothMeasured, &directionMeasured}) {
                const std::vector<uint16_t>& m = *pair;
                (pair == &measured ? rows : pair == &smoothMeasured ? smoothRows : directionRows)[static_cast<std::size_t>(i) * w + x] =
                    x % 2 == 0 ? m[k] : static_cast<uint16_t>((m[k] + m[next] + 1) / 2);
            }
        }
    }
    // Fills odd lines from the measured rows after the columns are complete. The order matters
    // because each mean rounds up: cells 1, 1 above 0, 2 give 1 and 1 along the lines, then 1,
    // whereas going down first would give 1 and 2, then 2.
    auto spread = [&](const std::vector<uint16_t>& measuredRows) {
        std::vector<uint16_t> out(static_cast<std::size_t>(w) * h);
        for (int32_t y = 0; y < h; ++y) {
            const int32_t i = y / 2, next = std::min(i + 1, halfLines - 1);
            for (int32_t x = 0; x < w; ++x) {
                const uint16_t a = measuredRows[static_cast<std::size_t>(i) * w + x];
                const uint16_t b = measuredRows[static_cast<std::size_t>(next) * w + x];
                out[static_cast<std::size_t>(y) * w + x] = y % 2 == 0 ? a : static_cast<uint16_t>((a + b + 1) / 2);
            }
        }
        return out;
    };
    return PlainMeasure{spread(rows), spread(smoothRows), spread(directionRows)};
}

// Rounded towards minus infinity by 256.
int64_t Step256(int64_t delta) { return delta >= 0 ? delta / 256 : -((-delta + 255) / 256); }

// The blurred samples boxed along the diagonal down to the right, then the
// one down to the left, edges repeated, rounded to nearest.
std::vector<uint32_t> PlainDiagonal(const Scan& blurred, int width) {
    // Takes one sample per pixel, addressed by the column alone, and returns one value per pixel.
    const int32_t w = blurred.width, h = blurred.lines, r = width / 2;
    auto tap = [&](int k) -> uint64_t { return width % 2 == 1 ? 1 : (k == -r || k == r) ? 1 : 2; };
    std::vector<uint64_t> image(static_cast<std::size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) image[static_cast<std::size_t>(y) * w + x] = blurred.Sample(y, x);
    }
    // The second pass reads the first one's undivided sums, so rounding happens only once at the
    // end. Row and column are clamped separately, which means a diagonal leaving the page
    // continues along its border.
    for (int step : {1, -1}) {
        std::vector<uint64_t> out(image.size());
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                uint64_t sum = 0;
                for (int k = -r; k <= r; ++k) {
                    sum += tap(k) * image[static_cast<std::size_t>(std::clamp(y + k, 0, h - 1)) * w +
                                          std::clamp(x + step * k, 0, w - 1)];
                }
                out[static_cast<std::size_t>(y) * w + x] = sum;
            }
        }
        image.swap(out);
    }
    // The total weight of one pass is squared for the two passes: width 5 gives 25, and width 4,
    // with taps 1, 2, 2, 2, 1, gives 64.
    const uint64_t taps = width % 2 == 1 ? width : 2 * width, weight = taps * taps;
    std::vector<uint32_t> result(image.size());
    for (std::size_t i = 0; i < image.size(); ++i) result[i] = static_cast<uint32_t>((image[i] + weight / 2) / weight);
    return result;
}

}  // namespace

// The edge-aware smoothing of blurred rows, from its definition: over the
// window around each pixel (edges repeated), the sums of every sample, of
// the luminance and of its square; the luminance's share kept from its
// variance; the chroma's step to the window's mean taken whole.
Scan PlainSmoothing(const Scan& blurred, int widthX, int widthY) {
    // Both widths must be odd: the window spans width / 2 pixels on either side, so an even width
    // would sum one more column or row than the area counts.
    const int32_t w = blurred.width, h = blurred.lines, c = blurred.samples;
    const int shift = blur::SmoothLumaShift(blurred.maxValue, c);
    auto sample = [&](int32_t x, int32_t y, int32_t s) {
        return static_cast<int64_t>(blurred.Sample(std::clamp(y, 0, h - 1), std::clamp(x, 0, w - 1) * c + s));
    };
    auto luma = [&](int32_t x, int32_t y) {
        const int64_t sum = c == 1 ? sample(x, y, 0) : sample(x, y, 0) + 2 * sample(x, y, 1) + sample(x, y, 2);
        // A negative shift means the luminance has to be brought down rather than up.
        return shift >= 0 ? sum << shift : sum >> -shift;
    };
    const int64_t area = static_cast<int64_t>(widthX) * widthY;
    // A rounded reciprocal with 32 fractional bits; the later shift by 24 leaves the mean in
    // 256ths. For an area of 9 it is 477218588, so nine samples of 100 give 25599 instead of
    // 25600, a shortfall the final rounding absorbs.
    const int64_t inverse = ((int64_t{1} << 32) + area / 2) / area;
    const uint64_t noise = blur::SmoothNoise(static_cast<uint64_t>(area));
    Scan out = blurred;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            int64_t sums[3] = {}, lumaSum = 0, squares = 0;
            for (int32_t b = -(widthY / 2); b <= widthY / 2; ++b) {
                for (int32_t a = -(widthX / 2); a <= widthX / 2; ++a) {
                    for (int32_t s = 0; s < c; ++s) sums[s] += sample(x + a, y + b, s);
                    const int64_t l = luma(x + a, y + b);
                    lumaSum += l;
                    squares += l * l;
                }
            }
            // This is the variance times the area squared, exact because nothing is divided. It
            // cannot be negative, so the cast to unsigned keeps its value.
            const auto variance = static_cast<uint64_t>(area * squares - lumaSum * lumaSum);
            const int64_t drop = 256 - static_cast<int64_t>(blur::SmoothKeep(variance, noise));
            int64_t step[3] = {};
            // The distance from the pixel to the window's mean, in 256ths of a level.
            for (int32_t s = 0; s < c; ++s) step[s] = (sums[s] * inverse >> 24) - (sample(x, y, s) << 8);
            const int64_t lumaStep = c == 1 ? step[0] : (step[0] + 2 * step[1] + step[2]) >> 2;
            for (int32_t s = 0; s < c; ++s) {
                // Luminance moves by drop / 256 of its step and chroma by the full 256 / 256,
                // hence the factor here. For a single sample, a step of 512, two levels, with a
                // drop of 128 gives (65536 + 32768) >> 16 = 1 level.
                const int64_t chroma = c == 1 ? 0 : (step[s] - lumaStep) * 256;
                const int64_t moved = (lumaStep * drop + chroma + (1 << 15)) >> 16;
                const int64_t value = std::clamp<int64_t>(sample(x, y, s) + moved, 0, blurred.maxValue);
                // Results go to the copy while the sums read the input, so pixels already smoothed
                // do not feed into later windows.
                out.SetSample(y, x * c + s, static_cast<uint32_t>(value));
            }
        }
    }
    return out;
}

// Computes the expected result for a kernel over the whole page: boxes along, then across, one
// division by the total weight, then the optional stages. Later stages work on rounded samples, so
// their order is part of the result.
Scan ReferenceBlur(const Scan& scan, const blur::Kernel& kernel) {
    const int32_t w = scan.width, h = scan.lines, c = scan.samples;
    std::vector<uint64_t> image(static_cast<std::size_t>(w) * c * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t i = 0; i < w * c; ++i) image[static_cast<std::size_t>(y) * w * c + i] = scan.Sample(y, i);
    }
    auto at = [&](const std::vector<uint64_t>& img, int32_t x, int32_t y, int32_t s) {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return img[(static_cast<std::size_t>(y) * w + x) * c + s];
    };
    // Replaces the image with its undivided box sums. The edge is repeated within the same sample
    // channel, so channels do not mix.
    auto box = [&](int width, bool along) {
        const int a = width / 2;
        std::vector<uint64_t> out(image.size());
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                for (int32_t s = 0; s < c; ++s) {
                    uint64_t sum = 0;
                    for (int k = -a; k <= a; ++k) {
                        const uint64_t tap = along ? at(image, x + k, y, s) : at(image, x, y + k, s);
                        sum += (width % 2 == 0 && (k == -a || k == a)) ? tap : 2 * tap;
                    }
                    out[(static_cast<std::size_t>(y) * w + x) * c + s] = sum;
                }
            }
        }
        image.swap(out);
    };
    // A direction sharpened by s eighths: (8 + s) W B - s B * B, in signed
    // arithmetic.
    auto direction = [&](const blur::BoxCascade& cascade, bool along) {
        // The boxes run one after another on the same image; a cascade without sharpening ends
        // with those sums.
        for (int i = 0; i < cascade.count; ++i) box(cascade.widths[i], along);
        if (cascade.sharpen == 0) return;
        // The first pass is saved and the cascade run again, giving B and B * B. On a flat level v
        // the result is 8 W W v whatever s is. One box of width 3 has W = 6, so with s = 4 and v =
        // 10 it is 12 * 6 * 60 - 4 * 360 = 2880, which is 288 times 10.
        const std::vector<uint64_t> once = image;
        for (int i = 0; i < cascade.count; ++i) box(cascade.widths[i], along);
        int64_t weight = 1;
        for (int i = 0; i < cascade.count; ++i) weight *= 2 * cascade.widths[i];
        for (std::size_t k = 0; k < image.size(); ++k) {
            // Sharpening can go below zero. Such values are held as wrapped unsigned numbers, the
            // pass across adds them modulo 2^64, and the signed cast before the division restores
            // the sign.
            image[k] = static_cast<uint64_t>((8 + cascade.sharpen) * weight * static_cast<int64_t>(once[k]) -
                                             cascade.sharpen * static_cast<int64_t>(image[k]));
        }
    };
    direction(kernel.along, true);
    direction(kernel.across, false);
    const int64_t weight = static_cast<int64_t>(blur::Weight(kernel.along) * blur::Weight(kernel.across));
    Scan out = scan;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t i = 0; i < w * c; ++i) {
            const auto sum = static_cast<int64_t>(image[static_cast<std::size_t>(y) * w * c + i]);
            // Overshoot is limited at both ends: negative sums become 0 here, and the line below
            // cuts values above maxValue.
            const int64_t v = sum < 0 ? 0 : (sum + weight / 2) / weight;
            out.SetSample(y, i, static_cast<uint32_t>(std::min<int64_t>(v, scan.maxValue)));
        }
    }
    if (kernel.smoothX != 0) out = PlainSmoothing(out, kernel.smoothX, kernel.smoothY);
    // Without a presence period the result is final here; the luminance blend, the diagonal boxes
    // and the band stop below are all skipped.
    if (kernel.presencePeriodX == 0) return out;
    // Weighed: scan + weight x (blur - scan) / 256, rounded; with diagonal
    // boxes, the blur first moved smooth x (diagonal - blur) / 256 towards
    // them.
    const PlainMeasure measure =
        PlainWeights(scan, kernel.presencePeriodX, kernel.presencePeriodY, kernel.diagonal != 0, kernel.presenceDirection);
    // Built from the rounded and possibly smoothed blur, not from the scan, and left empty when
    // the kernel has no diagonal.
    const std::vector<uint32_t> diagonal = kernel.diagonal != 0 ? PlainDiagonal(out, kernel.diagonal)
                                                                : std::vector<uint32_t>{};
    // This branch returns on its own, so the diagonal mix and the band stop do not apply to a
    // luminance blend.
    if (kernel.lumaBlend && c == 3) {
        // The blur's chroma whole; its luminance from the scan's by the weight.
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                int64_t blurred[3], luma = 0;
                for (int32_t s = 0; s < 3; ++s) {
                    blurred[s] = out.Sample(y, 3 * x + s);
                    const int64_t d = static_cast<int64_t>(std::min(scan.Sample(y, 3 * x + s), scan.maxValue)) - blurred[s];
                    luma += s == 1 ? 2 * d : d;
                }
                const int64_t keep = 256 - measure.weights[static_cast<std::size_t>(y) * w + x];
                // The sum over the three samples weighs 4 and the weight has 256 steps, hence the
                // division by 1024, with 512 added to round to nearest. A scan 12 above the blur
                // in each sample gives 48; at weight 64 that is 48 * 192 + 512, and the step is 9.
                const int64_t delta = luma * keep + 512;
                // Rounded towards minus infinity by 1024.
                const int64_t step = delta >= 0 ? delta / 1024 : -((-delta + 1023) / 1024);
                // The same step goes to all three samples, so their differences, the blur's
                // chroma, survive unless a sample is clamped.
                for (int32_t s = 0; s < 3; ++s) {
                    out.SetSample(y, 3 * x + s,
                                  static_cast<uint32_t>(std::clamp<int64_t>(blurred[s] + step, 0, scan.maxValue)));
                }
            }
        }
        return out;
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t i = 0; i < w * c; ++i) {
            const std::size_t pixel = static_cast<std::size_t>(y) * w + i / c;
            // Two-byte scans can hold values above maxValue, so the scan is limited before it is
            // mixed.
            const auto a = static_cast<int64_t>(std::min(scan.Sample(y, i), scan.maxValue));
            auto b = static_cast<int64_t>(out.Sample(y, i));
            if (kernel.diagonal != 0) b += Step256((static_cast<int64_t>(diagonal[pixel]) - b) * measure.smooth[pixel] + 128);
            // Weight 0 returns the scan and 256 the blur. Between them, a scan of 100 and a blur
            // of 110 at weight 128 give (1280 + 128) / 256 = 5, so 105.
            out.SetSample(y, i, static_cast<uint32_t>(a + Step256((b - a) * measure.weights[pixel] + 128)));
        }
    }
    return kernel.bandStop != 0 ? PlainBandStop(scan, out, kernel.bandStop, measure.direction) : out;
}

}  // namespace blurtest

namespace blurtest {

namespace {

// Rounds to the nearest integer, then moves an even result up to the next odd one: 2.5 gives 3,
// while 3.5 rounds to 4 and gives 5.
int OddNear(double v) {
    const int w = static_cast<int>(v + 0.5);
    return w % 2 == 0 ? w + 1 : w;
}

int Bits(uint64_t v) { return static_cast<int>(std::bit_width(v)); }

}  // namespace

// Each triangle summed tap by tap at each grid column, each row and line
// beyond the page standing in at its own phase with the edge's values.
Scan PlainBandStop(const Scan& scan, const Scan& finished, int period, const std::vector<uint16_t>& presence) {
    // Shifts the chosen period to zero frequency with cosine and sine, averages it with triangles
    // along and across, and subtracts what the gate lets through. The band comes from the finished
    // rows but the gate from the scan, so blurring does not weaken the evidence for the pattern.
    // The presence map needs one entry per pixel of the page.
    const blur::BandStopDesign d = blur::BandStopDesignFor(period);
    // A triangle of width w has weights w - |a|, which reach zero at distance w, so the sums stop
    // at w - 1. The gate's width along is about half because it steps over every other pixel.
    const int w = d.boxWidth, g = d.gateWidth, reach = w - 1, ga = OddNear(w / 2.0);
    const int32_t width = scan.width, lines = scan.lines, halfLines = (lines + 1) / 2;
    const uint32_t top = scan.maxValue;
    // The column beyond the row lets the last pixels interpolate: a width of 9 gives columns 0, 4,
    // 8 and 12, and pixel 8 reads the last two.
    const int32_t count = (width - 1) / 4 + 2;  // grid columns 0, 4, 8, ..., one beyond the row
    auto phase = [&](int64_t position) { return blur::BandStopPhase(position, d.step); };
    auto cosAt = [&](int64_t position) { return static_cast<int64_t>(blur::BandStopCosine(phase(position))); };
    auto sinAt = [&](int64_t position) { return static_cast<int64_t>(blur::BandStopSine(phase(position))); };
    auto scanAt = [&](int32_t y, int64_t x) {
        return static_cast<int64_t>(std::min(scan.Sample(y, static_cast<int32_t>(std::clamp<int64_t>(x, 0, width - 1))), top));
    };
    const int topBits = Bits(top), w2 = Bits(static_cast<uint64_t>(w) * w);
    // Each triangle's weights add up to w * w, so the bits of the sample, the cosine and that
    // total bound the sum, and the excess is shifted out. With 12-bit samples and w = 9 the shift
    // along is 12 + 14 + 7 - 30 = 3; with 8 bits it is 0.
    const int shiftAlong = std::max(0, topBits + 14 + w2 - 30), shiftAcross = std::max(0, 31 + w2 - 37);
    const uint64_t w4 = static_cast<uint64_t>(w) * w * w * w;
    // Undoes both shifts and the total weight of the two triangles, w to the fourth, in one
    // rounded factor.
    const auto norm = static_cast<int64_t>(((uint64_t{1} << (25 + shiftAlong + shiftAcross)) + w4 / 2) / w4);
    const int shift1 = std::max(0, topBits + 14 + Bits(static_cast<uint64_t>(ga) * ga) - 30);
    const int shift2 = std::max(0, 31 + Bits(static_cast<uint64_t>(g) * g) - 29);
    const double amplitude = blur::kGateFloorLevels * top / 255.0;
    const double unit = amplitude / 2 * 16384.0 * ga * ga * g * g / static_cast<double>(uint64_t{1} << (shift1 + shift2));
    // The added 1 keeps the denominator of the gate's share above zero even where the scan is
    // black.
    const auto floor = static_cast<uint64_t>(unit * unit) + 1;

    // The band along at every row and grid column, and the gate's along at
    // every even line and every other grid column (re, im, the pixels' own).
    std::vector<int64_t> along(static_cast<std::size_t>(lines) * count * 2);
    for (int32_t y = 0; y < lines; ++y) {
        for (int32_t k = 0; k < count; ++k) {
            int64_t re = 0, im = 0;
            for (int a = -reach; a <= reach; ++a) {
                const int64_t x = 4 * k + a;
                const int64_t v = static_cast<int64_t>(finished.Sample(y, static_cast<int32_t>(std::clamp<int64_t>(x, 0, width - 1))));
                re += (w - std::abs(a)) * v * cosAt(x);
                im -= (w - std::abs(a)) * v * sinAt(x);
            }
            along[(static_cast<std::size_t>(y) * count + k) * 2] = re >> shiftAlong;
            along[(static_cast<std::size_t>(y) * count + k) * 2 + 1] = im >> shiftAlong;
        }
    }
    // One gate column more than half the count, since an odd grid column reads its right
    // neighbour. A count of 4 needs columns 0, 2 and 4.
    const int32_t gateCount = count / 2 + 1;  // grid columns 0, 2, 4, ..., at or beyond the last
    std::vector<int64_t> gateAlong(static_cast<std::size_t>(halfLines) * gateCount * 3);
    for (int32_t t = 0; t < halfLines; ++t) {
        for (int32_t k = 0; k < gateCount; ++k) {
            int64_t re = 0, im = 0, own = 0;
            for (int a = -(ga - 1); a <= ga - 1; ++a) {
                const int64_t x = 8 * k + 2 * a;
                const int64_t v = scanAt(2 * t, x);
                re += (ga - std::abs(a)) * v * cosAt(x);
                im -= (ga - std::abs(a)) * v * sinAt(x);
                // The unmodulated sum is raised by 14 bits to match the scale the cosine gives the
                // other two, so one shift serves all three.
                own += (ga - std::abs(a)) * (v << 14);
            }
            int64_t* to = &gateAlong[(static_cast<std::size_t>(t) * gateCount + k) * 3];
            to[0] = re >> shift1;
            to[1] = im >> shift1;
            to[2] = own >> shift1;
        }
    }
    // The gate of each even grid column from its eight channels across;
    // those between, the mean of their neighbours.
    std::vector<uint16_t> gates(static_cast<std::size_t>(halfLines) * count);
    for (int32_t t = 0; t < halfLines; ++t) {
        uint16_t* gate = &gates[static_cast<std::size_t>(t) * count];
        std::vector<uint16_t> measured(gateCount);
        for (int32_t k = 0; k < gateCount; ++k) {
            int64_t ch[8] = {};
            for (int b = -(g - 1); b <= g - 1; ++b) {
                const int64_t line = static_cast<int64_t>(t) + b;
                const int64_t* in = &gateAlong[(static_cast<std::size_t>(std::clamp<int64_t>(line, 0, halfLines - 1)) * gateCount + k) * 3];
                // The phase follows the unclamped line, doubled because the gate's lines are every
                // second row of the scan.
                const int64_t c = cosAt(2 * line), s = sinAt(2 * line), weight = g - std::abs(b);
                // Turning the along signal backwards and forwards by the line's phase separates
                // the two diagonal directions, in channels 0 to 1 and 2 to 3. Channels 4 to 5 hold
                // variation along only, and 6 to 7 variation across only.
                const int64_t value[8] = {(in[0] * c + in[1] * s) >> 14, (in[1] * c - in[0] * s) >> 14,
                                          (in[0] * c - in[1] * s) >> 14, (in[1] * c + in[0] * s) >> 14,
                                          in[0], in[1], (in[2] * c) >> 14, -((in[2] * s) >> 14)};
                for (int n = 0; n < 8; ++n) ch[n] += weight * value[n];
            }
            uint64_t e[8];
            for (int n = 0; n < 8; ++n) e[n] = static_cast<uint64_t>((ch[n] >> shift2) * (ch[n] >> shift2));
            const uint64_t e1 = e[0] + e[1], e2 = e[2] + e[3], axes = e[4] + e[5] + e[6] + e[7];
            // The share nears 1 only when both diagonals are equally strong and outweigh the axes
            // and the floor. Energies of 100 and 0 give a share of 0, so a pattern of lines in one
            // direction does not open the gate.
            const float share = 2.0f * static_cast<float>(std::min(e1, e2)) / static_cast<float>(e1 + e2 + axes + floor);
            const float ramp = (share - static_cast<float>(blur::kGateShareLow)) *
                               static_cast<float>(256.0 / (blur::kGateShareHigh - blur::kGateShareLow));
            // The ramp is limited to 0 to 256 and truncated, so 256 means fully open.
            measured[k] = static_cast<uint16_t>(ramp <= 0 ? 0 : ramp >= 256 ? 256 : static_cast<int>(ramp));
        }
        for (int32_t k = 0; k < count; ++k) {
            gate[k] = k % 2 == 0 ? measured[k / 2] : static_cast<uint16_t>((measured[k / 2] + measured[k / 2 + 1] + 1) / 2);
        }
    }
    // Across, modulated back, gated, drawn between grid columns, modulated
    // back along and taken from the finished row.
    Scan out = finished;
    const bool narrow = scan.bytes == 1;
    const int drop = narrow ? 2 : 0;
    const int down = 4 + 14 + 2 - drop;
    std::vector<int64_t> band(static_cast<std::size_t>(count) * 2);
    for (int32_t j = 0; j < lines; ++j) {
        for (int32_t k = 0; k < count; ++k) {
            int64_t z[4] = {};
            for (int b = -reach; b <= reach; ++b) {
                const int64_t row = static_cast<int64_t>(j) + b;
                const int64_t* in = &along[(static_cast<std::size_t>(std::clamp<int64_t>(row, 0, lines - 1)) * count + k) * 2];
                const int64_t c = cosAt(row), s = sinAt(row), weight = w - std::abs(b);
                z[0] += weight * ((in[0] * c + in[1] * s) >> 14);
                z[1] += weight * ((in[1] * c - in[0] * s) >> 14);
                z[2] += weight * ((in[0] * c - in[1] * s) >> 14);
                z[3] += weight * ((in[1] * c + in[0] * s) >> 14);
            }
            for (int64_t& v : z) v >>= shiftAcross;
            const int64_t c = cosAt(j), s = sinAt(j);
            // Both diagonal parts are turned back by the row's phase, in opposite senses, and
            // added. This undoes the modulation across, leaving only the one along.
            const int64_t re = (z[0] * c - z[1] * s + z[2] * c + z[3] * s) >> 14;
            const int64_t im = (z[0] * s + z[1] * c + z[3] * c - z[2] * s) >> 14;
            // The last grid columns may lie beyond the row, so the presence is read from the last
            // pixel there.
            const int64_t weight = presence[static_cast<std::size_t>(j) * width + std::min(4 * k, width - 1)];
            // Rows 2n and 2n + 1 share a gate, as it was measured on even lines only.
            const int64_t gate = (gates[static_cast<std::size_t>(j / 2) * count + k] * weight + 128) >> 8;
            band[2 * k] = static_cast<int32_t>((((re * norm) >> 34) * gate) >> 8);
            band[2 * k + 1] = static_cast<int32_t>((((im * norm) >> 34) * gate) >> 8);
        }
        for (int32_t x = 0; x < width; ++x) {
            const int32_t k = x / 4, t = x % 4;
            // Interpolates in quarters without dividing: for neighbours 8 and 12 at t = 1 it gives
            // 32 + 4 = 36, four times 9. The later shift down includes the two extra bits.
            const int64_t re = 4 * band[2 * k] + t * (band[2 * k + 2] - band[2 * k]);
            const int64_t im = 4 * band[2 * k + 1] + t * (band[2 * k + 3] - band[2 * k + 1]);
            // The real part of the band turned back along the row. One-byte scans use cosines two
            // bits shorter, and the shift down is two bits smaller to match.
            const int64_t b = re * (cosAt(x) >> drop) - im * (sinAt(x) >> drop);
            // Half of the divisor is added so the shift rounds to nearest. The band is subtracted
            // from the finished sample, and the result is limited to the sample range before it is
            // stored.
            const int64_t value = static_cast<int64_t>(finished.Sample(j, x)) - ((b + (int64_t{1} << (down - 1))) >> down);
            out.SetSample(j, x, static_cast<uint32_t>(std::clamp<int64_t>(value, 0, top)));
        }
    }
    return out;
}

}  // namespace blurtest
