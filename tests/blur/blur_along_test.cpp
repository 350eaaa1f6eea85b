// The passes along in 64-bit words keep their first rows in 32-bit words
// while every value of those rows lies within -2^31 to 2^31 - 1. Cascades of
// every kind, sharpened along, across, both or neither, at top values on
// either side of the points where a row's range crosses 2^31, must give the
// plain computation's bytes: a bound too loose wraps a row, and a widening
// that loses the sign of a sharpened overshoot, or a first cascade's result
// read in the wrong words, shows at the edges of full-on and full-off
// blocks, which drive the sums to both ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "blur/blur_image.h"
#include "blur/blur_kernel.h"
#include "blur_host.h"

namespace {

struct AlongCase {
    blur::BoxCascade along, across;
    int32_t samples;
    uint32_t maxValue;
};

// Gray, the descreening cascade of period 4 both ways: its rows along, by
// their bound, hold 32-bit words up to the third below a top value of 512,
// the second below 4096, the first below 32768. The mixed cascades cross
// over at other rows (the row from across alone for an unsharpened cascade
// across of three boxes of 6 below 20713).
const AlongCase kCases[] = {
    {{2, {4, 4}, 8}, {2, {4, 4}, 8}, 1, 511},   {{2, {4, 4}, 8}, {2, {4, 4}, 8}, 1, 512},
    {{2, {4, 4}, 8}, {2, {4, 4}, 8}, 1, 4095},  {{2, {4, 4}, 8}, {2, {4, 4}, 8}, 1, 4096},
    {{2, {4, 4}, 8}, {2, {4, 4}, 8}, 1, 32767}, {{2, {4, 4}, 8}, {2, {4, 4}, 8}, 1, 65535},
    {{2, {3, 5}, 3}, {3, {6, 6, 6}, 0}, 3, 20712}, {{2, {3, 5}, 3}, {3, {6, 6, 6}, 0}, 3, 20713},
    {{3, {9, 8, 9}, 0}, {1, {5}, 5}, 1, 65535},   {{2, {7, 7}, 8}, {0, {}, 0}, 3, 65535},
    {{3, {16, 16, 16}, 0}, {3, {16, 16, 16}, 0}, 3, 255},
};

// Noise over the whole range, or blocks of full-on and full-off samples,
// wider and taller than twice a cascade's reach, so that a sharpened
// cascade overshoots to both sides of each edge.
blurtest::Scan Pattern(const AlongCase& c, int pattern) {
    blurtest::Scan scan;
    scan.width = 203;
    scan.lines = 23;
    scan.samples = c.samples;
    scan.bytes = c.maxValue > 255 ? 2 : 1;
    scan.maxValue = c.maxValue;
    scan.data.resize(scan.RowBytes() * scan.lines);
    uint32_t state = c.maxValue * 7u + static_cast<uint32_t>(pattern);
    for (int32_t y = 0; y < scan.lines; ++y) {
        for (int32_t i = 0; i < scan.width * scan.samples; ++i) {
            state = state * 1664525u + 1013904223u;
            const int32_t x = i / scan.samples;
            const uint32_t value = pattern == 0 ? (state >> 8) % (c.maxValue + 1)
                                   : (x / 13 + y / 10 + i % scan.samples) % 2 != 0 ? c.maxValue
                                                                                    : 0;
            scan.SetSample(y, i, value);
        }
    }
    return scan;
}

TEST(BlurAlong, RowsAboutTheLimitOfThirtyTwoBitWordsMatchThePlainComputation) {
    for (const AlongCase& c : kCases) {
        blur::Kernel kernel;
        kernel.along = c.along;
        kernel.across = c.across;
        for (int pattern = 0; pattern < 2; ++pattern) {
            SCOPED_TRACE(testing::Message() << "along " << c.along.count << " boxes from " << c.along.widths[0]
                                            << " sharpened " << c.along.sharpen << ", across " << c.across.count
                                            << " sharpened " << c.across.sharpen << ", samples " << c.samples
                                            << ", top " << c.maxValue << ", pattern " << pattern);
            const blurtest::Scan scan = Pattern(c, pattern);
            const blur::StreamFormat format{scan.width, scan.lines, scan.samples, scan.bytes, scan.maxValue};
            ASSERT_TRUE(blur::StreamServes(format, kernel));
            std::vector<uint8_t> blurred(scan.data.size());
            ASSERT_TRUE(blur::BlurRaster(scan.data.data(), scan.RowBytes(), blurred.data(), scan.RowBytes(), format,
                                         kernel));
            EXPECT_TRUE(blurred == blurtest::ReferenceBlur(scan, kernel).data);
        }
    }
}

}  // namespace
