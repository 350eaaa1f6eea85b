// The band-stop at a gray screen's own frequencies (blur/blur_bandstop.h):
// it takes what the blur leaves of a screen at 45 degrees, and leaves line
// art alone, even lines at the screen's frequency along one diagonal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "blur/blur_bandstop.h"
#include "blur/blur_image.h"
#include "blur/blur_kernel.h"
#include "blur/blur_loops.h"
#include "blur_host.h"

namespace {

using blurtest::Scan;

constexpr double kPi = 3.14159265358979323846;

// maxValue 0: the code's own top value.
Scan Drawn(uint16_t pixelCode, int32_t width, int32_t lines, const std::function<double(int32_t, int32_t)>& level,
           uint32_t maxValue = 0) {
    Scan scan = blurtest::RandomScan(pixelCode, width, lines, 3);
    if (maxValue != 0) scan.maxValue = maxValue;
    for (int32_t y = 0; y < lines; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const double v = std::clamp(level(x, y), 0.0, 1.0) * scan.maxValue;
            scan.SetSample(y, x, static_cast<uint32_t>(std::lround(v)));
        }
    }
    return scan;
}

// The component's rows for the gray descreening kernel, with its band-stop
// or without it.
Scan Blurred(const Scan& scan, int period, bool bandStop) {
    blur::Kernel kernel;
    EXPECT_TRUE(blur::ChooseKernel(blur::kModeDescreen, period, period, 1, &kernel));
    EXPECT_NE(kernel.bandStop, 0);
    if (!bandStop) kernel.bandStop = 0;
    Scan out = scan;
    const blur::StreamFormat format{scan.width, scan.lines, 1, scan.bytes, scan.maxValue};
    EXPECT_TRUE(blur::BlurRaster(scan.data.data(), scan.RowBytes(), out.data.data(), out.RowBytes(), format, kernel));
    return out;
}

// A dot screen at 45 degrees over a smooth ramp, its ruling the resolution
// over the period rounded up to it, as the component is told (so its own
// period lies up to a pixel below the told one): of what the rest of the
// blur leaves at the screen's fundamentals, (f, f) and (f, -f) with
// f = 1 / (p sqrt 2), the band-stop takes most, away from the edges.
TEST(BlurBandStop, TakesMostOfWhatTheBlurLeavesOfAScreen) {
    struct Case {
        uint16_t pixelCode;
        int period;
        double own;  // the screen's own period
    };
    for (const Case& c : {Case{1, 5, 4.6}, Case{1, 8, 7.3}, Case{22, 6, 5.5}, Case{22, 12, 11.8}}) {
        SCOPED_TRACE(testing::Message() << "code " << c.pixelCode << " period " << c.period);
        const int32_t width = 240, lines = 240;
        const double k = 2 * kPi / (c.own * std::sqrt(2.0));
        // Round dots, printed black on white: ink where the screen's
        // function lies below the ramp's darkness.
        const Scan scan = Drawn(c.pixelCode, width, lines, [&](int32_t x, int32_t y) {
            const double dark = 0.3 + 0.4 * x / width;
            return (std::cos((x + y) * k) + std::cos((x - y) * k)) / 4 + 0.5 < dark ? 0.05 : 0.95;
        });
        // The amplitude at the two fundamentals, as a share of the range.
        auto fundamentals = [&](const Scan& out) {
            const int32_t margin = 8 * c.period;
            double total = 0;
            for (int sign : {1, -1}) {
                double re = 0, im = 0;
                int count = 0;
                for (int32_t y = margin; y < lines - margin; ++y) {
                    for (int32_t x = margin; x < width - margin; ++x) {
                        re += out.Sample(y, x) * std::cos((x + sign * y) * k);
                        im += out.Sample(y, x) * std::sin((x + sign * y) * k);
                        ++count;
                    }
                }
                total += 2 * std::hypot(re, im) / count / scan.maxValue;
            }
            return total;
        };
        const double without = fundamentals(Blurred(scan, c.period, false));
        const double with = fundamentals(Blurred(scan, c.period, true));
        EXPECT_GT(without, 0.002) << "the blur alone leaves nothing to take";
        EXPECT_LT(with, 0.5 * without) << without << " without the band-stop";
    }
}

// Black lines on paper: along one diagonal at the period and at twice it,
// along the axes (as type's strokes run) at the period, and rings that pass
// through every direction. None is a screen: the band-stop leaves every
// sample as the rest of the blur made it; near the rings' centre, where
// their curve holds both diagonals within the gate's window, it may move a
// sample by a trace (at most 1 / 512 of the range: nothing at 8 bits).
TEST(BlurBandStop, LineArtIsNotTakenForAScreen) {
    const int period = 6;
    const double own = 5.6;
    auto line = [](double distance, double spacing, double width) {
        const double f = distance / spacing - std::floor(distance / spacing);
        return std::min(f, 1 - f) * spacing < width / 2 ? 0.05 : 0.95;
    };
    const double diagonal = own * std::sqrt(2.0) / 2;  // the screen's spacing across a diagonal
    struct Drawing {
        const char* name;
        std::function<double(int32_t, int32_t)> level;
        bool trace = false;
    };
    const Drawing drawings[] = {
        {"hatching at the period", [&](int32_t x, int32_t y) { return line((x + y) / std::sqrt(2.0), diagonal, 1.2); }},
        {"hatching at twice the period",
         [&](int32_t x, int32_t y) { return line((x - y) / std::sqrt(2.0), 2 * diagonal, 1.5); }},
        {"a grid of strokes", [&](int32_t x, int32_t y) { return std::min(line(x, own, 1.5), line(y, 2 * own, 1.0)); }},
        {"rings", [&](int32_t x, int32_t y) { return line(std::hypot(x - 90.0, y - 70.0), 2 * diagonal, 1.4); }, true},
    };
    for (uint16_t code : {1, 22}) {
        for (const Drawing& d : drawings) {
            SCOPED_TRACE(testing::Message() << d.name << ", code " << code);
            const Scan scan = Drawn(code, 180, 140, d.level);
            const Scan with = Blurred(scan, period, true), without = Blurred(scan, period, false);
            int32_t moved = 0, most = 0;
            for (int32_t y = 0; y < scan.lines; ++y) {
                for (int32_t x = 0; x < scan.width; ++x) {
                    const int32_t d = std::abs(static_cast<int32_t>(with.Sample(y, x)) - static_cast<int32_t>(without.Sample(y, x)));
                    moved += d != 0;
                    most = std::max(most, d);
                }
            }
            if (d.trace) {
                EXPECT_LE(most, static_cast<int32_t>(scan.maxValue / 512)) << moved << " samples moved";
            } else {
                EXPECT_EQ(moved, 0) << "of " << scan.width * scan.lines << ", by up to " << most;
            }
        }
    }
}

// A screen over the whole page, so that the gate is open to the rows' ends:
// the band-stopped rows equal the plain computation's, for rows whose last
// grid column (one beyond the row) falls at an even and at an odd count of
// grid columns, and for deep samples; the sums along in each of their word
// sizes (32-bit; 64-bit with blocks of four in 32 bits, at 8 bits from
// period 8 and at 12 bits; 64-bit throughout, for samples of the full 16
// bits).
TEST(BlurBandStop, MatchesThePlainComputationToTheRowsEnds) {
    struct Case {
        uint16_t pixelCode;
        int period;
        int32_t width, lines;
        uint32_t maxValue = 0;
    };
    for (const Case& c : {Case{1, 5, 63, 47}, Case{1, 5, 66, 47}, Case{1, 8, 94, 70}, Case{1, 16, 150, 60},
                          Case{22, 6, 70, 40}, Case{22, 6, 70, 40, 65535}}) {
        SCOPED_TRACE(testing::Message() << "code " << c.pixelCode << " period " << c.period << " width " << c.width
                                        << " top " << c.maxValue);
        const double k = 2 * kPi / ((c.period - 0.3) * std::sqrt(2.0));
        const Scan scan = Drawn(
            c.pixelCode, c.width, c.lines,
            [&](int32_t x, int32_t y) { return 0.5 + 0.2 * (std::cos((x + y) * k) + std::cos((x - y) * k)); },
            c.maxValue);
        blur::Kernel kernel;
        ASSERT_TRUE(blur::ChooseKernel(blur::kModeDescreen, c.period, c.period, 1, &kernel));
        ASSERT_NE(kernel.bandStop, 0);
        const Scan out = Blurred(scan, c.period, true), without = Blurred(scan, c.period, false);
        EXPECT_EQ(out.data, blurtest::ReferenceBlur(scan, kernel).data);
        // The band-stop takes something from the rows' last pixels.
        int32_t taken = 0;
        for (int32_t y = 0; y < c.lines; ++y) {
            for (int32_t x = c.width - 4; x < c.width; ++x) taken += out.Sample(y, x) != without.Sample(y, x);
        }
        EXPECT_GT(taken, 0);
    }
}

// The gate's grid and the band's lie on the page's columns: a stream that
// starts on any even column of the page gives the page's bytes there.
TEST(BlurBandStop, EveryEvenFirstColumnGivesThePagesRows) {
    const int period = 5;
    const double k = 2 * kPi / (4.7 * std::sqrt(2.0));
    const Scan scan = Drawn(1, 120, 60, [&](int32_t x, int32_t y) {
        return 0.5 + 0.15 * (std::cos((x + y) * k) + std::cos((x - y) * k)) + (x > 70 && y % 9 < 2 ? 0.4 : 0.0);
    });
    blur::Kernel kernel;
    ASSERT_TRUE(blur::ChooseKernel(blur::kModeDescreen, period, period, 1, &kernel));
    const Scan page = Blurred(scan, period, true);
    const int32_t reach = blur::BandStopReachAlong(period) + 6 * period;
    for (int32_t first : {2, 4, 6, 8}) {
        SCOPED_TRACE(testing::Message() << "first column " << first);
        const int32_t width = scan.width - first;
        std::vector<uint8_t> part(static_cast<std::size_t>(width) * scan.lines), out(part.size());
        for (int32_t y = 0; y < scan.lines; ++y) {
            for (int32_t x = 0; x < width; ++x) part[static_cast<std::size_t>(y) * width + x] = scan.data[y * scan.width + first + x];
        }
        blur::StreamFormat format{width, scan.lines, 1, 1, 255};
        format.column = first;
        ASSERT_TRUE(blur::BlurRaster(part.data(), width, out.data(), width, format, kernel));
        for (int32_t y = 0; y < scan.lines; ++y) {
            for (int32_t x = reach; x < width; ++x) {
                ASSERT_EQ(out[static_cast<std::size_t>(y) * width + x], page.Sample(y, first + x)) << "line " << y << " column " << first + x;
            }
        }
        // An odd first column has no place on the grid.
        format.column = first - 1;
        EXPECT_FALSE(blur::BlurRaster(part.data(), width, out.data(), width, format, kernel));
    }
}

constexpr blur::Loops kLevels[] = {blur::Loops::kBase, blur::Loops::kWide, blur::Loops::kWider};

// A measured line's gates at every level of the loops equal the plain
// loops', for channels across up to their bound (2^29 once shifted) and
// lines whose grid columns leave some over after each level's vectors. Two
// lines hold energies just over half a float's step between two floats:
// rounded to a double first they would fall on the half step, and round to
// the even float, the lower, which moves the gate by one.
TEST(BlurBandStop, TheGatesAtEveryLevelEqualThePlainLoops) {
    struct Case {
        const char* name;
        int64_t values[8];  // each channel's value once shifted, the same at every grid column
        uint64_t total;     // the energies and the floor; 0: a random floor, random values
        int expected;       // the gate, where the values are given
    };
    constexpr int64_t kTop = (int64_t{1} << 29) - 1;
    const Case cases[] = {
        // 2^58 + 5 x 2^34 + 1 is the weaker diagonal's energy.
        {"the weaker diagonal's energy",
         {kTop, 294912, kTop, kTop, 0, 0, 0, 0},
         (uint64_t{1} << 60) + 6561 * (uint64_t{1} << 37),
         85},
        {"the whole energy",
         {480903168, 0, 480903168, 0, 0, 0, 0, 0},
         (uint64_t{1} << 60) + 581 * (uint64_t{1} << 36) + 1,
         0},
        {"random values", {}, 0, -1},
    };
    const int shift = 16;
    const int32_t count = 39;
    const auto n = static_cast<std::size_t>(count);
    std::mt19937_64 random(12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The channels' triangles: each value shifted back with random bits
        // below it, and either sign.
        std::vector<int64_t> triangle(8 * n);
        uint64_t floor = c.total;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = 0; k < 8; ++k) {
                int64_t v = c.values[k];
                if (c.total == 0) v = static_cast<int64_t>(random() % (2 * kTop + 1)) - kTop;
                if (c.total != 0 && i == 0) floor -= static_cast<uint64_t>(v * v);
                const auto below = static_cast<int64_t>(random() & ((uint64_t{1} << shift) - 1));
                triangle[k * n + i] = (random() % 2 == 0 ? v : -v) * (int64_t{1} << shift) + below;
            }
        }
        if (c.total == 0) floor = random() % (uint64_t{1} << 40) + 1;
        auto gates = [&](blur::Loops level) {
            std::vector<uint16_t> out(n);
            blur::LoopTableOf(level).bandStopGates(triangle.data(), count, shift, floor, out.data());
            return out;
        };
        const std::vector<uint16_t> plain = gates(blur::Loops::kPlain);
        if (c.expected >= 0) {
            EXPECT_EQ(plain, std::vector<uint16_t>(n, static_cast<uint16_t>(c.expected)));
        }
        for (blur::Loops level : kLevels) EXPECT_EQ(gates(level), plain) << "level " << static_cast<int>(level);
    }
}

// A row's modulation back at every level of the loops equals the plain
// loops', for triangles up to their bound (2^31 times the taps' sum) at the
// scales of 8-bit samples and of 16-bit ones (whose norm needs more than 14
// bits), gates and isotropies from 0 to 256, at a few phases of the row.
TEST(BlurBandStop, TheModulationAtEveryLevelEqualsThePlainLoops) {
    struct Case {
        int w;          // the triangles' boxes
        int shift;      // the triangles' shift (BandStopOpen's shiftAcross)
        int64_t norm;   // and the norm, for samples of 8 bits or of 16
    };
    const int32_t count = 43;
    const auto n = static_cast<std::size_t>(count);
    std::mt19937_64 random(7);
    // Periods 4 and 22 at 8 bits, 22 and 60 at 16 bits.
    for (const Case& c : {Case{15, 2, 2651}, Case{91, 8, 8017}, Case{91, 8, 2052316}, Case{253, 10, 549601}}) {
        const int64_t bound = (int64_t{1} << 31) * c.w * c.w;
        std::vector<int64_t> triangle(4 * n);
        for (std::size_t i = 0; i < triangle.size(); ++i) {
            // The first grid columns at the bound itself.
            triangle[i] = i % n < 2 ? (i % 2 == 0 ? bound : -bound)
                                    : static_cast<int64_t>(random() % static_cast<uint64_t>(2 * bound + 1)) - bound;
        }
        std::vector<uint16_t> gate(n), presence(n);
        for (std::size_t i = 0; i < n; ++i) {
            gate[i] = static_cast<uint16_t>(i < 2 ? 256 : random() % 257);
            presence[i] = static_cast<uint16_t>(i < 2 ? 256 : i == 2 ? 0 : random() % 257);
        }
        for (int phase : {0, 301, 1024, 2900}) {
            SCOPED_TRACE(testing::Message() << "w " << c.w << ", norm " << c.norm << ", phase " << phase);
            const int64_t cosine = blur::BandStopCosine(phase), sine = blur::BandStopSine(phase);
            auto modulated = [&](blur::Loops level) {
                std::vector<int32_t> out(2 * n);
                blur::LoopTableOf(level).bandStopModulate(triangle.data(), count, c.shift, cosine, sine, c.norm,
                                                          gate.data(), presence.data(), out.data(), out.data() + n);
                return out;
            };
            const std::vector<int32_t> plain = modulated(blur::Loops::kPlain);
            for (blur::Loops level : kLevels) EXPECT_EQ(modulated(level), plain) << "level " << static_cast<int>(level);
        }
    }
}

}  // namespace
