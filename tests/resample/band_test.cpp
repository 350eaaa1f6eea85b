// The band dispatcher on every path and method: random images cut into random
// bands give the same image as one band, rows at any stride come out at the
// destination stride with the bytes between rows untouched, and every
// allocation of a band can fail without leaking.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "enlarge/line_blend.h"
#include "reduce/reduce.h"
#include "resample/scaler_state.h"
#include "scaler_support/scaler_job.h"

namespace {

using platform::testing::Resource;
using scaler_test::Format;
using scaler_test::LeakCheck;
using scaler_test::Raster;
using scaler_test::RunJob;

// The whole image that interpolation makes, worked out directly: destination
// pixel j at j * xStep while that is within the last source pair and j is not
// the row's last pixel, the rest repeating the last of them; destination line
// m at m * yStep while that is within the last source line pair, the rest
// repeating the last source line.
std::uint32_t Blend(std::uint32_t a, std::uint32_t b, std::uint32_t f) {
    const std::int32_t d = static_cast<std::int32_t>(b) - static_cast<std::int32_t>(a);
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(a) + ((d * static_cast<std::int32_t>(f)) >> 14));
}

struct Tap {
    int k;
    std::uint32_t f;
};

// Where each of `count` destination elements lies among `sources`; `lastRepeats`
// says whether the final element may itself be interpolated.
std::vector<Tap> Taps(int sources, int count, std::uint32_t step, bool lastIsCopy) {
    std::vector<Tap> taps;
    const std::uint32_t end = 16384u * static_cast<std::uint32_t>(sources - 1);
    for (int j = 0; j < count; ++j) {
        const std::uint32_t pos = static_cast<std::uint32_t>(j) * step;
        if (sources < 2 || pos > end || (lastIsCopy && j == count - 1)) break;
        const int k = pos == 0 ? 0 : static_cast<int>((pos - 1) / 16384);
        taps.push_back({k, pos - 16384u * static_cast<std::uint32_t>(k)});
    }
    return taps;
}

std::vector<std::vector<std::uint32_t>> InterpolatedImage(const Raster& source, int wd, int ld) {
    const int ws = source.format.width, ls = source.format.lines, spp = source.Spp();
    const auto xTaps = Taps(ws, wd, ws == wd ? 16384u : static_cast<std::uint32_t>(16384.0 * ws / wd), true);
    std::vector<std::vector<std::uint32_t>> rows;
    for (int y = 0; y < ls; ++y) {
        const auto in = source.Row(y);
        std::vector<std::uint32_t> out;
        for (int j = 0; j < wd; ++j) {
            for (int c = 0; c < spp; ++c) {
                if (ws == wd) {
                    out.push_back(in[j * spp + c]);
                } else if (xTaps.empty()) {
                    out.push_back(in[c]);
                } else {
                    const Tap t = xTaps[std::min<std::size_t>(j, xTaps.size() - 1)];
                    out.push_back(Blend(in[t.k * spp + c], in[(t.k + 1) * spp + c], t.f));
                }
            }
        }
        rows.push_back(out);
    }
    if (ls == ld) return rows;
    const auto yTaps = Taps(ls, ld, static_cast<std::uint32_t>(16384.0 * ls / ld), false);
    std::vector<std::vector<std::uint32_t>> image;
    for (int m = 0; m < ld; ++m) {
        if (m >= static_cast<int>(yTaps.size())) {
            image.push_back(rows.back());
            continue;
        }
        std::vector<std::uint32_t> line;
        for (std::size_t i = 0; i < rows[0].size(); ++i)
            line.push_back(Blend(rows[yTaps[m].k][i], rows[yTaps[m].k + 1][i], yTaps[m].f));
        image.push_back(line);
    }
    return image;
}

struct Layout {
    int bits, kind;
};
const std::vector<Layout> kLayouts = {{8, 0}, {8, 1}, {8, 2}, {8, 4}, {8, 9}, {10, 0}, {12, 1}, {12, 3}, {12, 4}};

class BandTest : public LeakCheck {};

// Enlargement (path 0), both methods, every layout: random sizes and strides,
// random band cuttings, one image; with each choice of row loops that the
// processor runs.
class EnlargementTest : public BandTest, public ::testing::WithParamInterface<RowLoops> {
protected:
    void SetUp() override {
        BandTest::SetUp();
        enlarge_testing::LimitRowLoops(GetParam());
    }
    void TearDown() override {
        enlarge_testing::LimitRowLoops(RowLoops::Wide);
        BandTest::TearDown();
    }
};
std::string LoopsName(const ::testing::TestParamInfo<RowLoops>& info) {
    static const char* const names[] = {"Reference", "Shuffles", "Wide"};
    return names[static_cast<int>(info.param)];
}
INSTANTIATE_TEST_SUITE_P(Loops, EnlargementTest,
                         ::testing::Values(RowLoops::Reference, RowLoops::Shuffles, RowLoops::Wide), LoopsName);

TEST_P(EnlargementTest, IsTheSameWhateverTheBands) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 150; ++trial) {
        const Layout layout = kLayouts[trial % kLayouts.size()];
        const std::uint16_t method = trial % 2 == 0 ? 2 : 1;
        const int ws = std::uniform_int_distribution<int>(1, trial % 4 == 0 ? 90 : 20)(rng);
        const int ls = std::uniform_int_distribution<int>(1, 25)(rng);
        const int wd = ws + std::uniform_int_distribution<int>(0, trial % 3 == 0 ? 3 * ws : ws)(rng);
        const int ld = ls + std::uniform_int_distribution<int>(0, trial % 5 == 0 ? 3 * ls : ls)(rng);
        // Rows wider in memory than in samples on every third trial.
        const auto padding = [&] { return trial % 3 == 1 ? 2u * std::uniform_int_distribution<std::uint32_t>(1, 5)(rng) : 0u; };
        const Raster source = scaler_test::RandomRaster(Format(layout.bits, layout.kind, ws, ls, padding()), rng);
        const ImageFormat destination = Format(layout.bits, layout.kind, wd, ld, padding());
        SCOPED_TRACE("trial " + std::to_string(trial) + ": method " + std::to_string(method) + ", " +
                     std::to_string(ws) + "x" + std::to_string(ls) + " -> " + std::to_string(wd) + "x" +
                     std::to_string(ld) + ", stride " + std::to_string(source.format.stride) + " -> " +
                     std::to_string(destination.stride));

        const auto whole = RunJob(method, source, destination, {ls});
        ASSERT_EQ(whole.openStatus, ScalerOk);
        ASSERT_EQ(whole.linesWritten, ld);
        EXPECT_TRUE(scaler_test::SentinelsIntact(whole.output, ld));
        if (method == 2) {
            const auto expected = InterpolatedImage(source, wd, ld);
            for (int m = 0; m < ld; ++m) ASSERT_EQ(whole.output.Row(m), expected[m]) << "line " << m;
        } else {
            // Replication moves samples unchanged: every choice of loops
            // gives the reference loops' image.
            enlarge_testing::LimitRowLoops(RowLoops::Reference);
            const auto reference = RunJob(method, source, destination, {ls});
            enlarge_testing::LimitRowLoops(GetParam());
            EXPECT_EQ(whole.output.bytes, reference.output.bytes);
        }
        for (int cut = 0; cut < 3; ++cut) {
            const auto heights = cut == 0 ? std::vector<int>{1} : scaler_test::RandomCutting(ls, rng);
            const auto banded = RunJob(method, source, destination, heights);
            ASSERT_EQ(banded.linesWritten, ld);
            EXPECT_EQ(banded.output.bytes, whole.output.bytes);
        }
    }
}

// A constant image stays constant, and the top value never wraps.
TEST_F(BandTest, ConstantImagesStayConstant) {
    for (const Layout layout : kLayouts) {
        for (std::uint16_t method : {1, 2}) {
            Raster source = scaler_test::Blank(Format(layout.bits, layout.kind, 7, 5));
            const std::uint32_t top = (1u << layout.bits) - 1;
            for (int y = 0; y < 5; ++y)
                for (std::size_t i = 0; i < source.RowSamples(); ++i) source.SetSample(y, i, top);
            const auto job = RunJob(method, source, Format(layout.bits, layout.kind, 17, 12), {2});
            ASSERT_EQ(job.linesWritten, 12);
            for (std::uint32_t v : job.output.Samples()) ASSERT_EQ(v, top);
        }
    }
}

// Each kernel's temporary block can fail through the dispatcher: the band
// reports no memory and the job leaves nothing behind.
TEST_F(BandTest, KernelBlocksCanFailThroughTheDispatcher) {
    std::mt19937 rng(3);
    for (std::uint16_t method : {1, 2}) {
        for (Resource resource : {Resource::Block, Resource::Lock}) {
            const Raster source = scaler_test::RandomRaster(Format(12, 1, 6, 6), rng);
            const ImageFormat destination = Format(12, 1, 9, 10);
            auto output = scaler_test::Blank(destination);
            ASSERT_EQ(ScalerOpen(method, &source.format, &destination), ScalerOk);
            platform::testing::FailNth(resource, 1);
            EXPECT_EQ(ScalerBand(source.bytes.data(), output.bytes.data(), 3), ScalerNoMemory);
            EXPECT_TRUE(scaler_test::SentinelsIntact(output, 0));
            EXPECT_EQ(ScalerClose(), ScalerOk);
        }
    }
}

// No band runs without a resampler set up for it, whatever the open left.
TEST_F(BandTest, BandsNeedAResamplerSetUp) {
    std::uint8_t rows[256] = {};
    EXPECT_EQ(ScalerBand(rows, rows + 128, 2), ScalerNotOpen);
    const ImageFormat source = Format(8, 0, 4, 4), wide = Format(8, 0, 16, 6), mixed = Format(8, 0, 6, 3);
    EXPECT_EQ(ScalerOpen(1, &source, &mixed), ScalerUnsupported);
    EXPECT_EQ(ScalerBand(rows, rows + 128, 2), ScalerNotOpen);
    // Method 1 takes the carried row, the column map, the line map and the
    // column plan after the state; method 2 the carried row and the plan.
    struct Refusal {
        std::uint16_t method;
        long n;
    };
    for (const Refusal r : std::vector<Refusal>{{1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 2}, {2, 3}}) {
        SCOPED_TRACE("method " + std::to_string(r.method) + ", block " + std::to_string(r.n));
        platform::testing::FailNth(Resource::Block, r.n);
        EXPECT_EQ(ScalerOpen(r.method, &source, &wide), ScalerNoMemory);
        EXPECT_EQ(ScalerBand(rows, rows + 128, 2), ScalerNotOpen);
    }
    ScalerClose();
    EXPECT_EQ(ScalerBand(rows, rows + 128, 2), ScalerNotOpen);
}

TEST_F(BandTest, UnknownMethodCodeOnAnOpenStateIsRefused) {
    std::mt19937 rng(5);
    const Raster source = scaler_test::RandomRaster(Format(8, 0, 4, 4), rng);
    const ImageFormat destination = Format(8, 0, 6, 6);
    auto output = scaler_test::Blank(destination);
    ASSERT_EQ(ScalerOpen(2, &source.format, &destination), ScalerOk);
    scaler->method = 3;
    EXPECT_EQ(ScalerBand(source.bytes.data(), output.bytes.data(), 4), ScalerBadMethod);
    scaler->method = 5;
    EXPECT_EQ(ScalerBand(source.bytes.data(), output.bytes.data(), 4), 0);
    EXPECT_TRUE(scaler_test::SentinelsIntact(output, 0));
}

// The reduction engine alone on the whole image, in one band.
Raster Reduced(std::uint16_t method, const Raster& source, int width, int lines) {
    Raster out = scaler_test::Blank(Format(source.format.bitsPerSample, source.format.pixelKind, width, lines), 2);
    ReducerContext* context = nullptr;
    EXPECT_EQ(ReducerOpen(static_cast<std::uint8_t>(method), source.format.bitsPerSample, source.format.pixelKind,
                          source.format.width, source.format.lines, width, lines,
                          static_cast<std::int32_t>(source.format.stride), static_cast<std::int32_t>(out.format.stride),
                          &context),
              1);
    EXPECT_EQ(ReducerBand(context, source.bytes.data(), out.bytes.data(), static_cast<std::uint32_t>(source.format.lines)),
              lines);
    ReducerClose(context);
    return out;
}

// Reduction (path 1) is the reduction engine's, band for band.
TEST_F(BandTest, ReductionIsTheReductionEnginesBandForBand) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 40; ++trial) {
        const Layout layout = kLayouts[trial % kLayouts.size()];
        if (layout.kind == 9) continue;
        const std::uint16_t method = trial % 2 == 0 ? 2 : 1;
        const int ws = std::uniform_int_distribution<int>(2, 40)(rng), ls = std::uniform_int_distribution<int>(2, 30)(rng);
        const int wd = std::uniform_int_distribution<int>(1, ws)(rng), ld = std::uniform_int_distribution<int>(1, ls)(rng);
        if (wd == ws && ld == ls) continue;
        SCOPED_TRACE("trial " + std::to_string(trial));
        const Raster source = scaler_test::RandomRaster(Format(layout.bits, layout.kind, ws, ls, 2), rng);
        const ImageFormat destination = Format(layout.bits, layout.kind, wd, ld, 4);
        const auto heights = scaler_test::RandomCutting(ls, rng);
        const auto job = RunJob(method, source, destination, heights);
        ASSERT_EQ(job.openStatus, ScalerOk);

        ReducerContext* context = nullptr;
        ASSERT_EQ(ReducerOpen(static_cast<std::uint8_t>(method), layout.bits, static_cast<std::int16_t>(layout.kind), ws,
                              ls, wd, ld, static_cast<std::int32_t>(source.format.stride),
                              static_cast<std::int32_t>(destination.stride), &context),
                  1);
        auto direct = scaler_test::Blank(destination);
        int line = 0, written = 0;
        for (std::size_t b = 0; b < job.bandResults.size(); ++b) {
            const std::int16_t result =
                ReducerBand(context, source.bytes.data() + static_cast<std::size_t>(line) * source.format.stride,
                            direct.bytes.data() + static_cast<std::size_t>(written) * destination.stride,
                            static_cast<std::uint32_t>(heights[b]));
            EXPECT_EQ(job.bandResults[b], result) << "band " << b;
            written += result;
            line += heights[b];
        }
        ReducerClose(context);
        EXPECT_EQ(job.linesWritten, ld);
        EXPECT_EQ(job.output.bytes, direct.bytes);
    }
}

// The mixed paths: the reduction of one direction, then the enlargement of
// the other, give the same image whatever the bands and whatever the strides.
TEST_F(BandTest, MixedPathsAreTheSameWhateverTheBands) {
    std::mt19937 rng(13);
    for (int trial = 0; trial < 120; ++trial) {
        const Layout layout = kLayouts[trial % kLayouts.size()];
        if (layout.kind == 9) continue;
        const bool linesShrink = trial % 2 == 0;
        const int ws = std::uniform_int_distribution<int>(2, trial % 4 == 0 ? 70 : 20)(rng);
        const int ls = std::uniform_int_distribution<int>(2, 25)(rng);
        const int wd = linesShrink ? ws + std::uniform_int_distribution<int>(1, 2 * ws)(rng)
                                   : std::uniform_int_distribution<int>(1, ws - 1)(rng);
        const int ld = linesShrink ? std::uniform_int_distribution<int>(1, ls - 1)(rng)
                                   : ls + std::uniform_int_distribution<int>(1, 2 * ls)(rng);
        const auto padding = [&] { return trial % 3 == 1 ? 2u * std::uniform_int_distribution<std::uint32_t>(1, 40)(rng) : 0u; };
        const Raster source = scaler_test::RandomRaster(Format(layout.bits, layout.kind, ws, ls, padding()), rng);
        const ImageFormat destination = Format(layout.bits, layout.kind, wd, ld, padding());
        SCOPED_TRACE("trial " + std::to_string(trial) + ": " + std::to_string(ws) + "x" + std::to_string(ls) +
                     " -> " + std::to_string(wd) + "x" + std::to_string(ld) + ", stride " +
                     std::to_string(source.format.stride) + " -> " + std::to_string(destination.stride));

        // The reduced lines of the last band may reach past the image's end.
        const int slack = ls + 2;
        const auto whole = RunJob(2, source, destination, {ls}, slack);
        ASSERT_EQ(whole.openStatus, ScalerOk);
        ASSERT_EQ(whole.linesWritten, ld);
        EXPECT_TRUE(scaler_test::SentinelsIntact(whole.output, ld + slack));
        const Raster reduced = linesShrink ? Reduced(2, source, ws, ld) : Reduced(2, source, wd, ls);
        const auto expected = InterpolatedImage(reduced, wd, ld);
        for (int m = 0; m < ld; ++m) ASSERT_EQ(whole.output.Row(m), expected[m]) << "line " << m;

        for (int cut = 0; cut < 3; ++cut) {
            const auto heights = cut == 0 ? std::vector<int>{1} : scaler_test::RandomCutting(ls, rng);
            const auto banded = RunJob(2, source, destination, heights, slack);
            ASSERT_EQ(banded.linesWritten, ld);
            EXPECT_TRUE(scaler_test::SentinelsIntact(banded.output, ld + slack));
            for (int m = 0; m < ld; ++m) ASSERT_EQ(banded.output.Row(m), expected[m]) << "line " << m;
        }
    }
}

// On a mixed path every allocation of a band can fail: the reduction
// engine's work rows, the private copy, the kernel's block. The band reports
// no memory and nothing is left behind.
TEST_F(BandTest, EveryAllocationOfAMixedBandCanFail) {
    std::mt19937 rng(17);
    struct Job {
        ImageFormat source, destination;
    };
    const std::vector<Job> jobs = {
        {Format(8, 1, 10, 8), Format(8, 1, 14, 5)},   // path 2, linear reduction
        {Format(12, 0, 10, 8), Format(12, 0, 4, 12)}, // path 3, area reduction
        {Format(8, 0, 10, 8), Format(8, 0, 7, 12)},   // path 3, linear reduction
    };
    for (const Job& job : jobs) {
        const Raster source = scaler_test::RandomRaster(job.source, rng);
        for (Resource resource : {Resource::Block, Resource::Lock, Resource::Heap}) {
            for (long n = 1;; ++n) {
                SCOPED_TRACE(std::to_string(job.destination.width) + ", resource " +
                             std::to_string(static_cast<int>(resource)) + ", request " + std::to_string(n));
                auto output = scaler_test::Blank(job.destination, 16);
                ASSERT_EQ(ScalerOpen(2, &source.format, &job.destination), ScalerOk);
                const long heapOfTheJob = platform::testing::OutstandingHeap();
                platform::testing::Reset();
                platform::testing::FailNth(resource, n);
                const std::int16_t result = ScalerBand(source.bytes.data(), output.bytes.data(), 4);
                const bool failed = platform::testing::Requests(resource) >= n;
                platform::testing::FailNth(resource, 0);
                EXPECT_EQ(platform::testing::OutstandingHeap(), heapOfTheJob);  // the copy is gone
                EXPECT_EQ(ScalerClose(), ScalerOk);
                EXPECT_EQ(platform::testing::OutstandingBlocks(), 0);
                EXPECT_EQ(platform::testing::OutstandingHeap(), 0);
                if (!failed) {
                    EXPECT_GE(result, 0);
                    break;
                }
                EXPECT_EQ(result, ScalerNoMemory);
            }
        }
    }
}

// A band on path 2 that completes no reduced line yields nothing.
TEST_F(BandTest, MixedBandWithoutReducedLinesYieldsNothing) {
    std::mt19937 rng(19);
    const Raster source = scaler_test::RandomRaster(Format(8, 0, 6, 12), rng);
    const ImageFormat destination = Format(8, 0, 9, 3);  // reduced lines 3.67 source lines apart
    auto output = scaler_test::Blank(destination, 4);
    ASSERT_EQ(ScalerOpen(2, &source.format, &destination), ScalerOk);
    EXPECT_EQ(ScalerBand(source.bytes.data(), output.bytes.data(), 2), 1);
    EXPECT_EQ(ScalerBand(source.bytes.data() + 2 * source.format.stride, output.bytes.data() + destination.stride, 2), 0);
    EXPECT_TRUE(scaler_test::SentinelsIntact(output, 1));
}

}  // namespace
