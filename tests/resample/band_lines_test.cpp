// The line schedule worked out from the sizes (resample/band_lines.h) against
// the resampler itself: on random jobs of every path and method it predicts
// what every band makes, however the source is cut, and its most lines per
// band is the largest any band of that height makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "resample/band_lines.h"
#include "scaler_support/scaler_job.h"

namespace {

using namespace scaler_test;

// Source width and lines, then destination width and lines, in pixels.
struct Sizes {
    int ws, ls, wd, ld;
};

std::string Describe(std::uint16_t method, const Sizes& s) {
    return "method " + std::to_string(method) + " " + std::to_string(s.ws) + "x" + std::to_string(s.ls) + " -> " +
           std::to_string(s.wd) + "x" + std::to_string(s.ld);
}

// Sizes of every path: small, with now and then a large ratio.
Sizes RandomSizes(std::mt19937& rng) {
    // Each of the four sizes is drawn on its own, one in four from the large range, so the two
    // directions can grow or shrink independently and mixed jobs turn up beside plain enlargements
    // and reductions.
    std::uniform_int_distribution<int> small(1, 40), large(1, 400), kind(0, 3);
    auto size = [&] { return kind(rng) == 0 ? large(rng) : small(rng); };
    return Sizes{size(), size(), size(), size()};
}

// The lines the resampler made after each source line: the job fed one line
// a band.
std::vector<std::uint32_t> MadeAfterEachLine(std::uint16_t method, const Raster& source, const ImageFormat& dst) {
    const JobResult job = RunJob(method, source, dst, {1}, source.format.lines + 2);
    // The leading 0 makes made[i] the total after i source lines, so made[b] - made[a] is what
    // source lines a to b - 1 yield: band results 1, 0, 2 become 0, 1, 1, 3.
    std::vector<std::uint32_t> made{0};
    for (const std::int16_t lines : job.bandResults) made.push_back(made.back() + static_cast<std::uint32_t>(lines));
    return made;
}

class LineScheduleTest : public LeakCheck {};

TEST_F(LineScheduleTest, PredictsEveryBandOfRandomJobs) {
    std::mt19937 rng(20261223);
    int opened = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        const std::uint16_t method = trial % 2 == 0 ? 1 : 2;
        const Sizes s = RandomSizes(rng);
        SCOPED_TRACE(Describe(method, s));
        const Raster source = RandomRaster(Format(8, 0, s.ws, s.ls), rng);
        const ImageFormat dst = Format(8, 0, s.wd, s.ld);
        const std::optional<resample::LineCount> count = resample::LineCount::Of(method, source.format, dst);
        const std::vector<int> cutting = RandomCutting(s.ls, rng);
        const JobResult job = RunJob(method, source, dst, cutting, s.ls + 2);
        // The count must be absent exactly when the resampler refuses to open; only then may the
        // trial be skipped.
        ASSERT_EQ(count.has_value(), job.openStatus == ScalerOk);
        if (!count) continue;
        ++opened;
        // Advance moves the count on by one source line and returns the running total, not the
        // increment, so a band's own lines are the difference between the totals at its two ends.
        resample::LineCount predicted = *count;
        std::uint32_t before = 0;
        for (std::size_t band = 0; band < job.bandResults.size(); ++band) {
            std::uint32_t after = before;
            for (int line = 0; line < cutting[band]; ++line) after = predicted.Advance();
            ASSERT_EQ(job.bandResults[band], static_cast<std::int16_t>(after - before)) << "band " << band;
            before = after;
        }
        EXPECT_EQ(before, static_cast<std::uint32_t>(s.ld));
    }
    // Refused jobs skip every band check, so this floor keeps the test from passing on refusals
    // alone.
    EXPECT_GT(opened, 1000);
}

TEST_F(LineScheduleTest, MostLinesInABandIsTheLargestBandOfThatHeight) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 600; ++trial) {
        const std::uint16_t method = trial % 2 == 0 ? 1 : 2;
        const Sizes s = RandomSizes(rng);
        SCOPED_TRACE(Describe(method, s));
        const Raster source = RandomRaster(Format(8, 0, s.ws, s.ls), rng);
        const ImageFormat dst = Format(8, 0, s.wd, s.ld);
        const std::optional<resample::LineCount> count = resample::LineCount::Of(method, source.format, dst);
        if (!count) continue;
        const std::vector<std::uint32_t> made = MadeAfterEachLine(method, source, dst);
        ASSERT_EQ(made.size(), static_cast<std::size_t>(s.ls) + 1);
        // The max keeps a one-line source from asking for height 0; heights 2 and 3 may exceed a
        // short source and then stand for the whole image.
        for (int height : {1, 2, 3, std::max(1, s.ls / 2), s.ls}) {
            std::uint32_t most = 0;
            // Tries a band at every starting line, cutting it off at the image's end so that made
            // is not read past its last entry. With totals 0, 1, 1, 3 and height 2 the bands make
            // 1, 2 and 2 lines, so the most is 2.
            for (int top = 0; top < s.ls; ++top)
                most = std::max(most, made[std::min(top + height, s.ls)] - made[top]);
            EXPECT_EQ(count->MostInBand(static_cast<std::uint32_t>(height)), most) << "height " << height;
            EXPECT_EQ(ScalerMostBandLines(method, &source.format, &dst, static_cast<std::uint32_t>(height)),
                      static_cast<std::int32_t>(most));
        }
    }
}

TEST_F(LineScheduleTest, JobsTheResamplerRefusesHaveNoLines) {
    const ImageFormat small = Format(8, 0, 10, 10), wide = Format(8, 0, 20, 5), tall = Format(8, 0, 5, 20);
    const ImageFormat huge = Format(8, 0, 262144, 1);
    EXPECT_EQ(ScalerMostBandLines(1, &wide, &tall, 5), 0);  // mixed paths replicate nothing
    EXPECT_EQ(ScalerMostBandLines(3, &small, &small, 5), 0);
    EXPECT_EQ(ScalerMostBandLines(2, &huge, &small, 5), 0);
    EXPECT_EQ(ScalerMostBandLines(2, nullptr, &small, 5), 0);
    // The same format is accepted here, so the zero for method 3 above comes from the method and
    // not from the sizes.
    EXPECT_EQ(ScalerMostBandLines(2, &small, &small, 5), 5);
}

}  // namespace
