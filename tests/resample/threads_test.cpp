// The resampler's bands spread over threads: the linear reduction, the
// enlargements and the mixed paths make the lines of one
// thread at every count of workers and every band height, and a band short
// of memory for its threads' rows runs on one.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/workers.h"
#include "resample/resample.h"
#include "resample/scaler_state.h"
#include "scaler_support/scaler_job.h"
#include "scaler_support/task_threads.h"

namespace {

using platform::testing::Resource;
using scaler_test::Format;
using scaler_test::Raster;

using scaler_test::TaskThreads;

struct Output {
    std::vector<std::uint8_t> bytes;
    int lines = 0;
};

// The job in bands of `height` rows on `workers` (null: this thread alone);
// `failFirst` makes the first block and heap request of every band of that
// height fail (the rows for its threads), and checks that the band asked
// again.
Output RunJob(std::uint16_t method, const Raster& source, const ImageFormat& destination, int height,
              platform::Workers* workers, bool failFirst = false) {
    Raster out = scaler_test::Blank(destination, 16);
    ScalerSlot slot{};
    EXPECT_EQ(ScalerOpenIn(&slot, method, &source.format, &destination), ScalerOk);
    ScalerSetWorkersIn(&slot, workers);
    int made = 0;
    for (int top = 0; top < source.format.lines; top += height) {
        const auto count = static_cast<std::uint32_t>(std::min(height, source.format.lines - top));
        const bool failing = failFirst && count == static_cast<std::uint32_t>(height);
        if (failing) {
            platform::testing::Reset();
            platform::testing::FailNth(Resource::Block, 1);
            platform::testing::FailNth(Resource::Heap, 1);
        }
        const std::int16_t lines = ScalerBandIn(
            &slot, source.bytes.data() + static_cast<std::size_t>(top) * source.format.stride,
            out.bytes.data() + static_cast<std::size_t>(made) * destination.stride, count);
        if (failing) {
            EXPECT_TRUE(platform::testing::Requests(Resource::Block) >= 2 ||
                        platform::testing::Requests(Resource::Heap) >= 2)
                << "the band at row " << top << " did not ask again";
        }
        platform::testing::Reset();
        EXPECT_GE(lines, 0) << "band at row " << top;
        if (lines < 0) break;
        made += lines;
    }
    ScalerCloseIn(&slot);
    EXPECT_TRUE(scaler_test::SentinelsIntact(out, destination.lines));
    return {out.bytes, made};
}

struct Case {
    const char* what;
    std::uint16_t method;
    ImageFormat source, destination;
};

// Linear reductions (columns reduced by less than 2), enlargements by
// interpolation at several ratios, rows only stretched or lines only
// added, the two mixed paths, and enlargements by replication, in bytes
// and words, one to four samples.
const std::vector<Case> kCases = {
    {"linear 1/1.5 gray", 2, Format(8, 0, 61, 300), Format(8, 0, 40, 200)},
    {"linear 1/1.5 RGB, padded rows", 2, Format(8, 1, 45, 271, 3), Format(8, 1, 30, 180, 5)},
    {"linear, lines by 3.7", 2, Format(12, 4, 33, 260), Format(12, 4, 20, 70)},
    {"enlarge x1.5 gray", 2, Format(8, 0, 40, 180), Format(8, 0, 60, 270)},
    {"enlarge x2.25 RGB", 2, Format(8, 1, 32, 120), Format(8, 1, 72, 270)},
    {"enlarge x1.07 words, four samples", 2, Format(10, 2, 29, 230), Format(10, 2, 31, 246)},
    {"rows stretched, equal heights", 2, Format(8, 1, 20, 150), Format(8, 1, 47, 150)},
    {"lines added, equal widths", 2, Format(12, 0, 25, 100), Format(12, 0, 25, 333)},
    {"one pixel wide", 2, Format(8, 0, 1, 90), Format(8, 0, 5, 200)},
    {"lines reduced, columns enlarged", 2, Format(8, 1, 30, 260), Format(8, 1, 50, 170)},
    {"columns reduced, lines enlarged", 2, Format(8, 0, 50, 120), Format(8, 0, 36, 250)},
    {"replicate x1.5 gray", 1, Format(8, 0, 40, 180), Format(8, 0, 60, 270)},
    {"replicate x2.25 words, RGB", 1, Format(12, 1, 32, 120, 2), Format(12, 1, 72, 270)},
    {"replicate x3.1, four samples", 1, Format(8, 2, 13, 97), Format(8, 2, 40, 301)},
};

// Every case at 1, 2, 3 and 8 workers and bands of 1 row up to the whole
// image gives the bytes of the whole image in one band on one thread; the
// workers run tasks at the taller bands.
TEST(ResamplerThreadsTest, SpreadOverThreadsGivesTheLinesOfOne) {
    std::mt19937 rng(12);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const Raster source = scaler_test::RandomRaster(c.source, rng);
        const Output one = RunJob(c.method, source, c.destination, c.source.lines, nullptr);
        ASSERT_EQ(one.lines, c.destination.lines);
        for (int threads : {1, 2, 3, 8}) {
            TaskThreads workers(threads);
            for (int height : {1, 7, 16, 37, 64, 133, c.source.lines}) {
                SCOPED_TRACE(std::to_string(threads) + " workers, bands of " + std::to_string(height));
                const Output spread = RunJob(c.method, source, c.destination, height, &workers);
                EXPECT_EQ(spread.lines, one.lines);
                ASSERT_TRUE(spread.bytes == one.bytes);
            }
            if (threads > 1) {
                EXPECT_GT(workers.Runs(), 0) << "no band was spread";
            }
        }
    }
}

// A band whose first block or heap request fails (its rows for the threads)
// runs on the calling thread alone, with the same lines.
TEST(ResamplerThreadsTest, SpreadOverThreadsShortOfMemoryRunsOnOne) {
    std::mt19937 rng(13);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const Raster source = scaler_test::RandomRaster(c.source, rng);
        const Output one = RunJob(c.method, source, c.destination, c.source.lines, nullptr);
        TaskThreads workers(4);
        const Output spread = RunJob(c.method, source, c.destination, 64, &workers, true);
        EXPECT_EQ(spread.lines, one.lines);
        EXPECT_TRUE(spread.bytes == one.bytes);
    }
}

}  // namespace
