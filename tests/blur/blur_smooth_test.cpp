// The edge-aware smoothing of colour: what it takes (noise in flat areas,
// the chroma) and what it keeps (edges, lines), and the whole blur against the
// plain computation at the depths and periods the job tests do not reach.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "blur/blur_image.h"
#include "blur/blur_kernel.h"
#include "blur/blur_loops.h"
#include "blur/blur_memory.h"
#include "blur/blur_smooth.h"
#include "blur_host.h"

namespace {

// Rows of 8-bit RGB through the stage alone.
std::vector<uint8_t> Smooth(const std::vector<uint8_t>& rows, int32_t width, int32_t lines, int window) {
    blur::SmoothStream stream;
    EXPECT_TRUE(blur::SmoothOpen(stream, width, lines, 3, 1, 255, window, window, blur::LoopTableOf(blur::ActiveLoops())));
    std::vector<uint8_t> out(rows.size());
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    int32_t done = 0;
    for (int32_t y = 0; y < lines; ++y) {
        blur::SmoothPush(stream, rows.data() + rowBytes * y);
        while (blur::SmoothReady(stream)) blur::SmoothEmit(stream, out.data() + rowBytes * done++);
    }
    EXPECT_EQ(done, lines);
    blur::SmoothClose(stream);
    return out;
}

// Standard deviation of sample c over the pixels of a block.
double Spread(const std::vector<uint8_t>& rows, int32_t width, int c, int32_t x0, int32_t x1, int32_t y0,
              int32_t y1) {
    double sum = 0, squares = 0;
    int count = 0;
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
            const double v = rows[(static_cast<std::size_t>(y) * width + x) * 3 + c];
            sum += v;
            squares += v * v;
            ++count;
        }
    }
    const double mean = sum / count;
    return std::sqrt(squares / count - mean * mean);
}

TEST(BlurSmooth, EvensOutNoiseAndChromaButLeavesEdges) {
    // Left, a flat field with noise of about 1.2 levels in every sample (the
    // blur's leftovers of the screen and the scanner); right, a field a
    // quarter lighter whose chroma alone varies, its luminance held.
    // Between them a hard edge, and a thin dark line across both.
    constexpr int32_t kWidth = 96, kLines = 64, kWindow = 9;
    std::vector<uint8_t> rows(static_cast<std::size_t>(kWidth) * kLines * 3);
    uint32_t state = 12345;
    auto noise = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>(state >> 29) - 4;  // -4 to 3
    };
    for (int32_t y = 0; y < kLines; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = rows.data() + (static_cast<std::size_t>(y) * kWidth + x) * 3;
            if (y >= 40 && y < 42) {
                p[0] = p[1] = p[2] = 20;
            } else if (x < kWidth / 2) {
                for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(120 + (noise() + noise()) / 2);
            } else {
                // Red and blue traded against each other: R + 2G + B stays 640.
                const int shift = 2 * noise();
                p[0] = static_cast<uint8_t>(160 + shift);
                p[1] = 160;
                p[2] = static_cast<uint8_t>(160 - shift);
            }
        }
    }
    const std::vector<uint8_t> out = Smooth(rows, kWidth, kLines, kWindow);
    // Inside each field, a window away from the edge and the line.
    for (int c = 0; c < 3; ++c) {
        const double before = Spread(rows, kWidth, c, 5, 43, 5, 35);
        const double after = Spread(out, kWidth, c, 5, 43, 5, 35);
        EXPECT_LT(after, before / 2) << "noise, sample " << c;
    }
    for (int c : {0, 2}) {
        const double before = Spread(rows, kWidth, c, 53, 91, 5, 35);
        const double after = Spread(out, kWidth, c, 53, 91, 5, 35);
        EXPECT_LT(after, before / 3) << "chroma, sample " << c;
    }
    // The line and the edge are not spread: the line stays as dark (detail
    // keeps its step from the window's mean, and more), the step across the
    // edge at least as high.
    for (int32_t x = 0; x < kWidth; ++x) {
        for (int32_t y : {40, 41}) {
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (static_cast<std::size_t>(y) * kWidth + x) * 3 + c;
                EXPECT_LE(out[i], rows[i] + 2) << "line at " << x << "," << y;
            }
        }
    }
    auto green = [&](const std::vector<uint8_t>& image, int32_t x, int32_t y) {
        return static_cast<int>(image[(static_cast<std::size_t>(y) * kWidth + x) * 3 + 1]);
    };
    for (int32_t y = 0; y < 36; ++y) {
        const int32_t x = kWidth / 2;
        EXPECT_GE(green(out, x, y) - green(out, x - 1, y), green(rows, x, y) - green(rows, x - 1, y) - 2)
            << "edge at " << x << "," << y;
    }
}

TEST(BlurSmooth, WindowsAtTheLimitOfThirtyTwoBitWordsMatchThePlainComputation) {
    // Windows whose squares and variance just fit 32-bit words (which the
    // stage forms in 32-bit lanes) and windows just past them, on pixels
    // black or white at random, the same in every sample, white from a
    // sixteenth of them at the left to a half at the right, so that the
    // windows' variances of the luminance run up to their most. And a page
    // the size of a 13 x 13 window, 48 of its pixels at 235 and the rest at
    // 20: its middle window's area^2 x variance is 2^32 + 629504, which
    // taken modulo 2^32 would read as nearly flat.
    struct Case {
        int samples;
        uint32_t maxValue;
        int widthX, widthY;
        int whites;  // 0: the random page
    };
    for (const Case& c : {Case{3, 255, 11, 11, 0}, Case{3, 255, 9, 13, 0}, Case{3, 255, 13, 13, 0},
                          Case{3, 255, 13, 13, 48}, Case{1, 255, 15, 17, 0}, Case{1, 255, 17, 17, 0},
                          Case{1, 4095, 5, 5, 0}, Case{1, 4095, 7, 5, 0}, Case{3, 1023, 3, 5, 0}}) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples up to " << c.maxValue << ", window " << c.widthX
                                        << " x " << c.widthY << ", " << c.whites << " white");
        const int32_t width = c.whites != 0 ? c.widthX : 64, lines = c.whites != 0 ? c.widthY : 30;
        blurtest::Scan rows = blurtest::RandomScan(c.samples == 1 ? 22 : 24, width, lines, 3);
        rows.bytes = c.maxValue > 255 ? 2 : 1;
        rows.maxValue = c.maxValue;
        rows.data.assign(rows.RowBytes() * rows.lines, 0);
        uint32_t state = 77;
        for (int32_t y = 0; y < lines; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                state = state * 1664525u + 1013904223u;
                uint32_t value = (state >> 24) % 64 < static_cast<uint32_t>(4 + 28 * x / width) ? c.maxValue : 0;
                if (c.whites != 0) value = (y * width + x) * 7 % (width * lines) < c.whites ? 235 : 20;
                for (int s = 0; s < c.samples; ++s) rows.SetSample(y, x * c.samples + s, value);
            }
        }
        blur::SmoothStream stream;
        ASSERT_TRUE(blur::SmoothOpen(stream, width, lines, c.samples, rows.bytes, c.maxValue, c.widthX, c.widthY,
                                     blur::LoopTableOf(blur::ActiveLoops())));
        blurtest::Scan out = rows;
        int32_t done = 0;
        for (int32_t y = 0; y < lines; ++y) {
            blur::SmoothPush(stream, rows.data.data() + rows.RowBytes() * y);
            while (blur::SmoothReady(stream)) blur::SmoothEmit(stream, out.data.data() + out.RowBytes() * done++);
        }
        blur::SmoothClose(stream);
        EXPECT_EQ(out.data, blurtest::PlainSmoothing(rows, c.widthX, c.widthY).data);
    }
}

TEST(BlurSmooth, MatchesPlainComputationAtSixteenBitsAndTheWidestPeriod) {
    // 16-bit samples (which no pixel code carries, but the command's
    // prefilter and the job library may hand in words of any depth), the
    // widest period, a line narrower than the window.
    struct Case {
        uint32_t maxValue;
        int32_t width, lines;
        int period;
    };
    for (const Case& c : {Case{65535, 37, 41, 6}, Case{4095, 30, 70, blur::kMaxPeriod}, Case{255, 3, 20, 5}}) {
        SCOPED_TRACE(testing::Message() << "max " << c.maxValue << " " << c.width << "x" << c.lines << " period "
                                        << c.period);
        blurtest::Scan scan = blurtest::RandomScan(c.maxValue == 255 ? 3 : 24, c.width, c.lines, 99);
        scan.maxValue = c.maxValue;
        // Smooth ramps under the noise, so that the variance is sometimes
        // below the noise level and sometimes above it.
        for (int32_t y = 0; y < c.lines; ++y) {
            for (int32_t i = 0; i < c.width * 3; ++i) {
                const uint32_t ramp = static_cast<uint32_t>((static_cast<uint64_t>(c.maxValue) * (i / 3 + y)) /
                                                            (c.width + c.lines));
                const uint32_t wobble = scan.Sample(y, i) % (c.maxValue / 64 + 1);
                scan.SetSample(y, i, std::min(c.maxValue, ramp + wobble));
            }
        }
        blur::Kernel kernel;
        ASSERT_TRUE(blur::ChooseKernel(blur::kModeDescreen, c.period, c.period, 3, &kernel));
        ASSERT_NE(kernel.smoothX, 0);
        const blur::StreamFormat format{c.width, c.lines, 3, scan.bytes, c.maxValue};
        blurtest::Scan out = scan;
        ASSERT_TRUE(blur::BlurRaster(scan.data.data(), scan.RowBytes(), out.data.data(), out.RowBytes(), format,
                                     kernel));
        EXPECT_EQ(out.data, blurtest::ReferenceBlur(scan, kernel).data);
        EXPECT_EQ(blur::LiveBlocks(), 0);
    }
}

TEST(BlurSmooth, DeepSamplesWithHardEdgesMatchThePlainComputation) {
    // Words of 12 and 16 bits, gray and colour, in blocks of black and white
    // finer and coarser than the period: the presence measure's box means
    // and band energies at their largest, at periods whose boxes fit its
    // narrow words (deeper words are measured at 12 bits too); and gray's
    // sharpened boxes across where a box's rows come in 32-bit words and its
    // sums go on in 64 (periods 10 and 12 past 14 bits), where the rows
    // leaving a window often outweigh those entering it.
    struct Case {
        int samples, period;
        uint32_t maxValue;
    };
    for (const Case& c : {Case{1, 4, 4095}, Case{1, 4, 65535}, Case{1, 6, 65535}, Case{3, 4, 4095},
                          Case{3, 4, 65535}, Case{3, 10, 4095}, Case{3, 10, 65535}, Case{1, 10, 65535},
                          Case{1, 12, 65535}, Case{1, 12, 16383}}) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples up to " << c.maxValue << ", period " << c.period);
        blurtest::Scan scan = blurtest::RandomScan(c.samples == 1 ? 22 : 24, 61, 47, 7);
        scan.maxValue = c.maxValue;
        for (int32_t y = 0; y < scan.lines; ++y) {
            for (int32_t i = 0; i < scan.width * c.samples; ++i) {
                const int32_t x = i / c.samples;
                const bool on = ((x / 3 + y / 5) % 2 == 0) != (x > 30 && (x / 7 + y / 7) % 2 == 0);
                scan.SetSample(y, i, on ? c.maxValue : 0);
            }
        }
        blur::Kernel kernel;
        ASSERT_TRUE(blur::ChooseKernel(blur::kModeDescreen, c.period, c.period, c.samples, &kernel));
        ASSERT_NE(kernel.presencePeriodX, 0);
        const blur::StreamFormat format{scan.width, scan.lines, c.samples, 2, c.maxValue};
        blurtest::Scan out = scan;
        ASSERT_TRUE(
            blur::BlurRaster(scan.data.data(), scan.RowBytes(), out.data.data(), out.RowBytes(), format, kernel));
        EXPECT_EQ(out.data, blurtest::ReferenceBlur(scan, kernel).data);
    }
}

TEST(BlurSmooth, DeepWordsAreMeasuredAsTheirTwelveBitReduction) {
    // A 12-bit scan, and the same scan in deeper words with the bits below
    // its own filled: a dot screen of a quarter of the range, paper with a
    // faint step and a few levels of noise, and a dark bar. The presence
    // measure takes both for the same scan, so the deeper result is the
    // 12-bit one scaled up, within the blur's own rounding; a luminance left
    // at the deeper scale reads the paper's noise as detail and the faint
    // step as an edge.
    constexpr int32_t kWidth = 64, kLines = 48;
    for (int samples : {1, 3}) {
        for (uint32_t maxValue : {16383u, 65535u}) {
            SCOPED_TRACE(testing::Message() << samples << " samples up to " << maxValue);
            const int extra = std::bit_width(maxValue) - 12;
            blurtest::Scan shallow = blurtest::RandomScan(samples == 1 ? 22 : 24, kWidth, kLines, 5);
            blurtest::Scan deep = shallow;
            deep.maxValue = maxValue;
            for (int32_t y = 0; y < kLines; ++y) {
                for (int32_t i = 0; i < kWidth * samples; ++i) {
                    const int32_t x = i / samples;
                    const uint32_t noise = shallow.Sample(y, i);
                    uint32_t v = 0;
                    if (y >= 40 && y < 43) {
                        v = 300;
                    } else if (x < 24) {
                        v = (x % 6 < 3) != (y % 6 < 3) ? 1800 : 2800;
                    } else {
                        v = 3000 + (x >= 44 ? 40 : 0) + noise % 7;
                    }
                    shallow.SetSample(y, i, v);
                    deep.SetSample(y, i, v << extra | (noise >> 3) % (1u << extra));
                }
            }
            blur::Kernel kernel;
            ASSERT_TRUE(blur::ChooseKernel(blur::kModeDescreen, 6, 6, samples, &kernel));
            auto blurred = [&](const blurtest::Scan& scan) {
                const blur::StreamFormat format{kWidth, kLines, samples, 2, scan.maxValue};
                blurtest::Scan out = scan;
                EXPECT_TRUE(blur::BlurRaster(scan.data.data(), scan.RowBytes(), out.data.data(), out.RowBytes(),
                                             format, kernel));
                return out;
            };
            const blurtest::Scan a = blurred(shallow), b = blurred(deep);
            int64_t worst = 0;
            for (int32_t y = 0; y < kLines; ++y) {
                for (int32_t i = 0; i < kWidth * samples; ++i) {
                    const int64_t d = (static_cast<int64_t>(b.Sample(y, i)) >> extra) - a.Sample(y, i);
                    worst = std::max(worst, d < 0 ? -d : d);
                }
            }
            // The bits below the 12-bit scan's own, blurred and sharpened,
            // move the deeper result by up to two 12-bit levels; a measure
            // at the deeper scale moved it by more than a hundred.
            EXPECT_LE(worst, 3);
        }
    }
}

TEST(BlurSmooth, BitWidthsFromTheFloatExponentAtEveryPowerOfTwo) {
    // Each side of every power of two, and the values whose upper 24 bits
    // are all ones, which a float rounds up to the next power.
    for (int k = 1; k <= 52; ++k) {
        const uint64_t power = uint64_t{1} << k;
        for (const uint64_t v : {power - 1, power, power + 1, power | (power >> 1), power - (power >> 25) - 1}) {
            SCOPED_TRACE(testing::Message() << "v = " << v);
            if (v >= 2 && v < (uint64_t{1} << 32)) {
                EXPECT_EQ(blur::BitWidthFrom2(static_cast<uint32_t>(v)), std::bit_width(v));
            }
            if (v < (uint64_t{1} << 52)) {
                EXPECT_EQ(blur::BitWidthBelow52(v), std::bit_width(v));
            }
        }
    }
    EXPECT_EQ(blur::BitWidthFrom2(0xFFFFFFFFu), 32);
}

}  // namespace
