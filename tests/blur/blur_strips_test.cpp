// The blur stream cut into column strips (blur/blur_strips.h): every count
// of strips, fed in bands of any height, gives the whole line's rows, on a
// print whose screen, type and tones keep every stage busy at the strips'
// edges, where a strip that read too few columns would show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "blur/blur_image.h"
#include "blur/blur_kernel.h"
#include "blur/blur_stream.h"
#include "blur/blur_strips.h"
#include "blur_host.h"

namespace {

using blurtest::Scan;

constexpr double kPi = 3.14159265358979323846;

// A dot screen at 45 degrees, its own period a little below the told one,
// over tones that run across the page, with bars of type every so often and
// the scan's noise: the presence measure, the band-stop's gate and the
// smoothing each change their minds along every line.
Scan Print(uint16_t pixelCode, int32_t width, int32_t lines, int period) {
    Scan scan = blurtest::RandomScan(pixelCode, width, lines, 7);
    const double k = 2 * kPi / ((period - 0.4) * std::sqrt(2.0));
    for (int32_t y = 0; y < lines; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const double dark = 0.2 + 0.6 * ((x * 7 + y * 3) % 997) / 997.0;
            const bool type = (x / (5 * period)) % 4 == 1 && (x % 9 < 2 || y % 11 < 2);
            const double screen = (std::cos((x + y) * k) + std::cos((x - y) * k)) / 4 + 0.5;
            for (int32_t c = 0; c < scan.samples; ++c) {
                const int32_t i = x * scan.samples + c;
                const uint32_t noise = scan.Sample(y, i) % 9;
                const double v = type ? 0.1 : screen < dark - 0.1 * c ? 0.08 : 0.92;
                scan.SetSample(y, i, std::min<uint32_t>(scan.maxValue, static_cast<uint32_t>(v * scan.maxValue) + noise));
            }
        }
    }
    return scan;
}

// Where the sink puts each strip's columns: into the rows a band's rows
// start at, in place.
struct Collected {
    uint8_t* rows = nullptr;  // the band's first row
    std::size_t rowBytes = 0, pixelBytes = 0;
    std::vector<int32_t> firstPixels;  // of every strip's columns taken
};

void Collect(void* context, int32_t firstPixel, int32_t pixels, const uint8_t* rows, std::size_t stride, int32_t count) {
    auto& to = *static_cast<Collected*>(context);
    for (int32_t row = 0; row < count; ++row)
        std::copy_n(rows + stride * row, to.pixelBytes * pixels, to.rows + to.rowBytes * row + to.pixelBytes * firstPixel);
    to.firstPixels.push_back(firstPixel);
}

// The striped stream's rows, the scan pushed in bands of `band` lines; with
// `meets`, strips meet only where it allows, and with `collected` each
// strip's columns go through a sink.
std::vector<uint8_t> Striped(const Scan& scan, const blur::Kernel& kernel, int strips, int32_t band, int* count,
                             const blur::StripMeets* meets = nullptr, Collected* collected = nullptr) {
    const blur::StreamFormat format{scan.width, scan.lines, scan.samples, scan.bytes, scan.maxValue};
    const std::size_t rowBytes = scan.RowBytes();
    std::vector<uint8_t> rows(rowBytes * scan.lines);
    blur::StripedStream stream;
    const int32_t reach = blur::RowsReach(kernel);
    EXPECT_TRUE(stream.Open(format, kernel, band + reach, strips, meets));
    const blur::StripSink sink{&Collect, collected};
    EXPECT_TRUE(stream.Reserve(band + 2 * reach, band + reach));
    *count = stream.Strips();
    int32_t pushed = 0, made = 0;
    while (made < scan.lines) {
        const int32_t lines = std::min(band, scan.lines - pushed);
        const int32_t owed = stream.RowsAfter(pushed + lines) - made;
        if (collected != nullptr) *collected = Collected{rows.data() + rowBytes * made, rowBytes, rowBytes / scan.width, {}};
        const int32_t taken = stream.Run(scan.data.data() + rowBytes * pushed, rowBytes, lines,
                                         rows.data() + rowBytes * made, rowBytes, owed, nullptr,
                                         collected != nullptr ? &sink : nullptr);
        EXPECT_EQ(taken, owed);
        if (taken != owed) break;
        pushed += lines;
        made += taken;
    }
    return rows;
}

TEST(BlurStrips, EveryCountOfStripsGivesTheWholeLinesRows) {
    struct Case {
        uint16_t pixelCode;
        int period;
        int32_t width, lines;
    };
    // Gray at 8 and 12 bits, with the band-stop, at the periods the
    // benchmarks run and one between; colour, without it. The widths let
    // the widest period take five strips.
    const Case kCases[] = {{1, 4, 640, 60}, {22, 6, 700, 80}, {1, 8, 900, 110}, {22, 16, 1300, 170}, {3, 5, 500, 50}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "code " << c.pixelCode << " period " << c.period);
        const Scan scan = Print(c.pixelCode, c.width, c.lines, c.period);
        blur::Kernel kernel;
        ASSERT_TRUE(blur::ChooseKernel(blur::kModeDescreen, c.period, c.period, scan.samples, &kernel));
        const blur::StreamFormat format{scan.width, scan.lines, scan.samples, scan.bytes, scan.maxValue};
        std::vector<uint8_t> whole(scan.RowBytes() * scan.lines);
        ASSERT_TRUE(blur::BlurRaster(scan.data.data(), scan.RowBytes(), whole.data(), scan.RowBytes(), format, kernel));
        int most = 1;
        for (int strips = 2; strips <= 9; ++strips) {
            for (int32_t band : {c.lines, 13}) {
                int count = 0;
                EXPECT_EQ(Striped(scan, kernel, strips, band, &count), whole) << strips << " strips asked for, " << count
                                                                              << " run, bands of " << band;
                EXPECT_LE(count, strips);
                most = std::max(most, count);
            }
        }
        EXPECT_GE(most, 5) << "the line was never cut into five strips";
    }
}

// Strips that may meet only where a caller allows (every third pixel, or
// every seventh) keep to it and still give the whole line's rows, with each
// strip's columns taken through a sink in place of the caller's rows.
TEST(BlurStrips, StripsMeetWhereAllowedAndGiveTheirColumnsToASink) {
    const Scan scan = Print(3, 600, 40, 5);
    blur::Kernel kernel;
    ASSERT_TRUE(blur::ChooseKernel(blur::kModeDescreen, 5, 5, scan.samples, &kernel));
    const blur::StreamFormat format{scan.width, scan.lines, scan.samples, scan.bytes, scan.maxValue};
    std::vector<uint8_t> whole(scan.RowBytes() * scan.lines);
    ASSERT_TRUE(blur::BlurRaster(scan.data.data(), scan.RowBytes(), whole.data(), scan.RowBytes(), format, kernel));
    for (int32_t every : {3, 7}) {
        const blur::StripMeets meets{[](const void* context, int32_t pixel) {
                                         const int32_t step = *static_cast<const int32_t*>(context);
                                         return pixel / step * step;
                                     },
                                     &every};
        for (int strips : {2, 4}) {
            SCOPED_TRACE(testing::Message() << "meeting every " << every << " pixels, " << strips << " strips");
            int count = 0;
            Collected collected;
            EXPECT_EQ(Striped(scan, kernel, strips, 13, &count, &meets, &collected), whole);
            EXPECT_GE(count, 2);
            ASSERT_EQ(collected.firstPixels.size(), static_cast<std::size_t>(count));
            for (const int32_t first : collected.firstPixels) EXPECT_EQ(first % every, 0) << first;
        }
    }
}

}  // namespace
