// The heavier blur that smooth areas of gray scans take: the diagonal boxes
// and the smoothness weights, against the plain computation at every band
// height and in every count of strips, and what they are for.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "blur/blur_diagonal.h"
#include "blur/blur_image.h"
#include "blur/blur_kernel.h"
#include "blur/blur_strips.h"
#include "blur/blur_stream.h"
#include "blur_host.h"

namespace {

using blurtest::JobResult;
using blurtest::RunJob;
using blurtest::Scan;

// A smooth ramp under a faint dot screen at 45 degrees of period `period`
// (the screen the diagonal boxes are for), and a block of noise in the
// middle third of the lines (detail, which keeps the lighter blur).
Scan SmoothScan(uint16_t pixelCode, int32_t width, int32_t lines, int period) {
    Scan scan = blurtest::RandomScan(pixelCode, width, lines, 5);
    const double top = scan.maxValue;
    constexpr double kPi = 3.14159265358979323846;
    for (int32_t y = 0; y < lines; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const bool detail = y >= lines / 3 && y < 2 * lines / 3 && x >= width / 3 && x < 2 * width / 3;
            if (detail) continue;  // the random samples
            const double u = (x + y) * kPi * std::sqrt(2.0) / period, v = (x - y) * kPi * std::sqrt(2.0) / period;
            const double value = top * (0.3 + 0.4 * x / width + 0.04 * std::cos(u) * std::cos(v));
            scan.SetSample(y, x, static_cast<uint32_t>(std::lround(value)));
        }
    }
    return scan;
}

blur::Kernel Descreen(int period) {
    blur::Kernel kernel;
    EXPECT_TRUE(blur::ChooseKernel(blur::kModeDescreen, period, period, 1, &kernel));
    return kernel;
}

struct Case {
    uint16_t pixelCode;
    int32_t width, lines;
    int period;
};

// 8 and 12 bits, odd and even box widths (2, 3, 4, 5), the widest period,
// an image narrower than the boxes' reach, a single line. The boxes run in
// 16-bit words up to a largest sum of 65535, in 32-bit ones past it: 12 bits
// at period 4 come within 15 of that bound, period 8 passes it.
const Case kCases[] = {
    {1, 61, 90, 4},  {22, 48, 75, 5},  {1, 40, 64, 7},  {22, 33, 50, 8},
    {1, 150, 140, 64}, {22, 6, 80, 12}, {1, 45, 1, 6}, {22, 52, 47, 4},
};

// The boxes' division is exact up to the widest box the kernel chooses; a
// hand-made kernel with a wider one is refused rather than rounded wrongly.
TEST(BlurDiagonal, StreamsRefuseBoxesWiderThanTheWidestPeriodsOwn) {
    blur::Kernel kernel = Descreen(blur::kMaxPeriod);
    EXPECT_EQ(kernel.diagonal, blur::kWidestDiagonal);
    blur::StreamFormat format;
    format.width = 200;
    format.lines = 200;
    format.samplesPerPixel = 1;
    format.bytesPerSample = 2;
    format.maxValue = 4095;
    EXPECT_TRUE(blur::StreamServes(format, kernel));
    kernel.diagonal = blur::kWidestDiagonal + 1;
    EXPECT_FALSE(blur::StreamServes(format, kernel));
}

TEST(BlurDiagonal, MatchesPlainComputationAtEveryBandHeight) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "code " << c.pixelCode << " " << c.width << "x" << c.lines << " period "
                                        << c.period);
        const Scan scan = SmoothScan(c.pixelCode, c.width, c.lines, c.period);
        const blur::Kernel kernel = Descreen(c.period);
        ASSERT_GE(kernel.diagonal, 2);
        const Scan expected = blurtest::ReferenceBlur(scan, kernel);
        // Not vacuous: the smooth part takes the diagonal boxes.
        blur::Kernel without = kernel;
        without.diagonal = 0;
        if (c.lines > 1) {
            EXPECT_NE(blurtest::ReferenceBlur(scan, without).data, expected.data);
        }

        const JobResult planned = RunJob(scan, BlurControl{int16_t(c.period), int16_t(c.period), blur::kModeDescreen, 0});
        ASSERT_EQ(planned.status, 0);
        EXPECT_EQ(planned.blurred.data, expected.data);
        for (int32_t proposal : {planned.plannedLines + 1, planned.plannedLines + 7, c.lines}) {
            if (proposal <= planned.plannedLines || proposal > c.lines) continue;
            SCOPED_TRACE(testing::Message() << "proposal " << proposal);
            const JobResult taller =
                RunJob(scan, BlurControl{int16_t(c.period), int16_t(c.period), blur::kModeDescreen, 0}, {proposal});
            ASSERT_EQ(taller.status, 0);
            EXPECT_EQ(taller.blurred.data, expected.data);
        }
    }
}

TEST(BlurDiagonal, EveryCountOfStripsGivesTheSameRows) {
    for (const Case& c : {kCases[0], kCases[3], kCases[4]}) {
        SCOPED_TRACE(testing::Message() << "period " << c.period);
        const int32_t width = 400;
        const Scan scan = SmoothScan(c.pixelCode, width, c.lines, c.period);
        const blur::Kernel kernel = Descreen(c.period);
        const blur::StreamFormat format{width, c.lines, 1, scan.bytes, scan.maxValue};
        const std::size_t rowBytes = scan.RowBytes();
        std::vector<uint8_t> whole(rowBytes * c.lines);
        ASSERT_TRUE(blur::BlurRaster(scan.data.data(), rowBytes, whole.data(), rowBytes, format, kernel));
        for (int strips : {2, 5, 13}) {
            blur::StripedStream stream;
            ASSERT_TRUE(stream.Open(format, kernel, c.lines, strips));
            ASSERT_TRUE(stream.Reserve(c.lines, c.lines));
            std::vector<uint8_t> rows(rowBytes * c.lines);
            EXPECT_EQ(stream.Run(scan.data.data(), rowBytes, c.lines, rows.data(), rowBytes, c.lines, nullptr), c.lines);
            EXPECT_EQ(rows, whole) << stream.Strips() << " strips";
        }
    }
}

// The faint screen on the smooth ramp of a 12-bit scan (finer than the
// screen's remains), away from the edges and the noise: the diagonal boxes
// take what the boxes along and across the lines leave of it.
TEST(BlurDiagonal, SmoothAreasLoseMoreOfTheScreen) {
    for (int period : {5, 8, 12}) {
        SCOPED_TRACE(testing::Message() << "period " << period);
        const int32_t width = 160, lines = 300;
        const Scan scan = SmoothScan(22, width, lines, period);
        const blur::Kernel kernel = Descreen(period);
        blur::Kernel without = kernel;
        without.diagonal = 0;
        const Scan heavy = blurtest::ReferenceBlur(scan, kernel), light = blurtest::ReferenceBlur(scan, without);
        auto residual = [&](const Scan& out) {
            double sum = 0;
            int count = 0;
            for (int32_t y = 3 * period; y < lines / 3 - 3 * period; ++y) {
                for (int32_t x = 3 * period; x < width - 3 * period; ++x) {
                    const double ramp = scan.maxValue * (0.3 + 0.4 * x / width);
                    sum += (out.Sample(y, x) - ramp) * (out.Sample(y, x) - ramp);
                    ++count;
                }
            }
            return std::sqrt(sum / count);
        };
        const double before = residual(light), after = residual(heavy);
        EXPECT_LT(after, 0.2 * before) << before << " without the diagonal boxes";
    }
}

}  // namespace
