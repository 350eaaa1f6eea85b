// Band processing: the worked bands of each variant band by band, the
// independence of the image from the band cutting over random images, and
// the failure and edge paths of the band entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/workers.h"
#include "reduce/reduce.h"
#include "reduce_support.h"
#include "scaler_support/task_threads.h"

namespace pt = platform::testing;
using reducetest::Image;

namespace {

class ReducerBandTest : public reducetest::HeapCheckedTest {
protected:
    // Opens a reduction of `src` to dstWidth x dstLines into `dst`'s layout.
    ReducerContext* Open(uint8_t method, const Image& src, int32_t dstWidth, int32_t dstLines, int bits,
                         const Image& dst) {
        const int16_t kind = src.spp == 1 ? 0 : src.spp == 3 ? 1 : 5;
        ReducerContext* context = nullptr;
        EXPECT_EQ(ReducerOpen(method, bits, kind, src.width, src.lines, dstWidth, dstLines, src.stride, dst.stride,
                              &context),
                  1);
        return context;
    }
};

Image Pattern(int32_t w, int32_t h, uint32_t (*sample)(int32_t x, int32_t y)) {
    Image image(w, h, 1, 1);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) image.Set(x, y, 0, sample(x, y));
    return image;
}

struct BandStep {
    int32_t lines;
    int16_t result;
    std::vector<std::vector<uint32_t>> written;
};

// Feeds the worked bands one by one and checks each band's result and lines.
void CheckBands(ReducerContext* context, const Image& src, Image& dst, const std::vector<BandStep>& steps,
                const std::vector<uint32_t>& yPosAfter = {}) {
    int32_t line = 0;
    int32_t out = 0;
    for (std::size_t b = 0; b < steps.size(); ++b) {
        SCOPED_TRACE(::testing::Message() << "band " << b);
        const int16_t result = ReducerBand(context, src.Row(line), dst.Row(out), static_cast<uint32_t>(steps[b].lines));
        ASSERT_EQ(result, steps[b].result);
        for (std::size_t i = 0; i < steps[b].written.size(); ++i)
            EXPECT_EQ(dst.RowSamples(out + static_cast<int32_t>(i)), steps[b].written[i]) << "line " << i;
        if (!yPosAfter.empty()) {
            EXPECT_EQ(context->yPos, yPosAfter[b]);
        }
        line += steps[b].lines;
        out += result;
        EXPECT_EQ(context->linesDone, line);
    }
}

TEST_F(ReducerBandTest, WorkedDecimationBands) {
    const Image src = Pattern(5, 7, [](int32_t x, int32_t y) { return static_cast<uint32_t>(10 * (x + 1) + y); });
    Image dst(3, 4, 1, 1);
    ReducerContext* context = Open(1, src, 3, 4, 8, dst);
    CheckBands(context, src, dst,
               {{3, 2, {{10, 20, 40}, {11, 21, 41}}}, {3, 2, {{13, 23, 43}, {15, 25, 45}}}, {1, 0, {}}});
    EXPECT_EQ(context->lastEntry, 2);
    ReducerClose(context);
}

TEST_F(ReducerBandTest, WorkedLinearBands) {
    const Image src = Pattern(5, 5, [](int32_t x, int32_t y) { return static_cast<uint32_t>(10 * (x + 1) + 50 * y); });
    Image dst(3, 3, 1, 1);
    ReducerContext* context = Open(2, src, 3, 3, 8, dst);
    CheckBands(context, src, dst,
               {{2, 1, {{10, 23, 36}}}, {2, 2, {{76, 89, 102}, {143, 156, 169}}}, {1, 0, {}}},
               {21845, 65535, 65535});
    ReducerClose(context);
}

// Each block's mean is the whole block's, whichever bands its lines came in.
TEST_F(ReducerBandTest, WorkedAreaBandsGiveWholeBlockMeans) {
    Image src(2, 7, 1, 1);
    for (int32_t y = 0; y < 7; ++y) {
        src.Set(0, y, 0, 10 + 20 * y);
        src.Set(1, y, 0, 20 + 20 * y);
    }
    Image dst(1, 3, 1, 1);
    ReducerContext* context = Open(2, src, 1, 3, 8, dst);
    CheckBands(context, src, dst, {{3, 1, {{25}}}, {3, 1, {{65}}}, {1, 1, {{115}}}});
    ReducerClose(context);
}

// The area variant through many cuttings of one image, among them one-line
// bands, a block of five lines fed line by line and a block spanning three
// bands: the output is the same each time and is the image of block means.
TEST_F(ReducerBandTest, AreaOutputDoesNotDependOnTheCutting) {
    std::mt19937 rng(11);
    const Image src = reducetest::RandomImage(23, 26, 3, 12, rng);
    Image reference(5, 5, 3, 2);
    ReducerContext* probe = Open(2, src, 5, 5, 12, reference);
    const Image expected = reducetest::Model(*probe, src);
    EXPECT_EQ(std::vector<int32_t>(probe->lineCounts, probe->lineCounts + 5), (std::vector<int32_t>{5, 5, 5, 5, 6}));
    ReducerClose(probe);

    const std::vector<std::vector<int32_t>> cuttings = {
        {26},
        std::vector<int32_t>(26, 1),
        {2, 1, 4, 3, 5, 11},  // lines 5 to 9 arrive in three bands
        {7, 7, 7, 5},
        {4, 1, 1, 1, 1, 18},
    };
    for (const auto& cutting : cuttings) {
        SCOPED_TRACE(::testing::PrintToString(cutting));
        Image dst(5, 5, 3, 2);
        ReducerContext* context = Open(2, src, 5, 5, 12, dst);
        const reducetest::BandRun run = reducetest::RunBands(context, src, dst, cutting);
        EXPECT_EQ(run.total, 5);
        EXPECT_EQ(dst.bytes, expected.bytes);
        ReducerClose(context);
    }
}

// The block means take several paths by the widths of the column blocks:
// equal widths of 2, 3 or 4 with a different last block, widths of N or
// N + 1, wider and mixed blocks. Each, at both sample sizes and for one and
// three samples per pixel, gives the model's image.
TEST_F(ReducerBandTest, AreaColumnWidthPathsMatchTheModel) {
    struct Widths {
        int32_t srcWidth, dstWidth;
    };
    const std::vector<Widths> widths = {{40, 20}, {41, 20}, {60, 20}, {62, 20}, {80, 20}, {81, 20},
                                        {45, 20}, {65, 20}, {85, 20}, {130, 20}, {23, 2}, {7, 3}};
    std::mt19937 rng(31);
    for (const Widths& w : widths) {
        for (int bits : {8, 12}) {
            for (int spp : {1, 3}) {
                SCOPED_TRACE(::testing::Message() << w.srcWidth << " > " << w.dstWidth << ", " << bits << " bits, "
                                                  << spp << " samples");
                const Image src = reducetest::RandomImage(w.srcWidth, 11, spp, bits, rng);
                Image dst(w.dstWidth, 4, spp, src.sampleBytes);
                ReducerContext* context = Open(2, src, w.dstWidth, 4, bits, dst);
                ASSERT_EQ(context->linear, 0);
                const reducetest::BandRun run = reducetest::RunBands(context, src, dst, {3, 5, 3});
                EXPECT_EQ(run.total, 4);
                EXPECT_EQ(dst.bytes, reducetest::Model(*context, src).bytes);
                ReducerClose(context);
            }
        }
    }
}

struct RandomJob {
    uint8_t method;
    int bits;
    int spp;
};

// Every variant, depth and pixel size over random images and random band
// cuttings: the band results add up to dstLines, and the output equals the
// whole-image model, whatever the cutting. The destination has padding
// after each row that no band may touch.
TEST_F(ReducerBandTest, RandomImagesAndCuttingsMatchTheModel) {
    std::mt19937 rng(2024);
    const std::vector<RandomJob> jobs = {{1, 8, 1}, {1, 12, 3}, {1, 1, 4},  {2, 8, 1},  {2, 10, 3},
                                         {2, 12, 4}, {2, 8, 3},  {2, 12, 1}, {2, 1, 3}, {1, 10, 1}};
    int variants[3] = {0, 0, 0};
    for (int trial = 0; trial < 240; ++trial) {
        const RandomJob& job = jobs[static_cast<std::size_t>(trial) % jobs.size()];
        const int32_t srcWidth = std::uniform_int_distribution<int32_t>(1, 40)(rng);
        const int32_t srcLines = std::uniform_int_distribution<int32_t>(1, 40)(rng);
        // Half the trials reduce the columns by 2 or more (area on method 2).
        const int32_t dstWidth = trial % 2 == 0 ? std::uniform_int_distribution<int32_t>(1, std::max(1, srcWidth / 2))(rng)
                                                : std::uniform_int_distribution<int32_t>(1, srcWidth)(rng);
        const int32_t dstLines = std::uniform_int_distribution<int32_t>(1, srcLines)(rng);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": method " << int(job.method) << ", " << job.bits
                                          << " bits, " << job.spp << " samples, " << srcWidth << "x" << srcLines
                                          << " > " << dstWidth << "x" << dstLines);
        const Image src = reducetest::RandomImage(srcWidth, srcLines, job.spp, job.bits, rng, 2 * (trial % 3));
        Image dst(dstWidth, dstLines, job.spp, src.sampleBytes, 4, 0xEE);
        ReducerContext* context = Open(job.method, src, dstWidth, dstLines, job.bits, dst);
        ASSERT_NE(context, nullptr);
        ++variants[job.method == 1 ? 0 : context->linear ? 1 : 2];
        const Image expected = reducetest::Model(*context, src);
        const auto cutting = reducetest::RandomCutting(srcLines, 1 + trial % 9, rng);
        const reducetest::BandRun run = reducetest::RunBands(context, src, dst, cutting);
        EXPECT_EQ(run.total, dstLines) << ::testing::PrintToString(run.results);
        EXPECT_EQ(dst.Packed(), expected.Packed());
        for (int32_t y = 0; y < dstLines; ++y)
            for (int32_t i = dst.RowBytes(); i < dst.stride; ++i) ASSERT_EQ(dst.Row(y)[i], 0xEE) << "padding of line " << y;
        for (std::size_t b = 0; b < run.results.size(); ++b) {
            const bool equalLines = context->method == 2 && context->linear && dstLines == srcLines;
            EXPECT_LE(run.results[b], cutting[b] + (equalLines ? 1 : 0));
        }
        ReducerClose(context);
        if (HasFailure()) break;
    }
    EXPECT_GT(variants[0], 20);
    EXPECT_GT(variants[1], 20);
    EXPECT_GT(variants[2], 20);
}

using scaler_test::TaskThreads;

// Block means spread over 2 to 6 threads, over random area reductions
// (bytes and words, one to four samples, whole and fractional ratios,
// blocks that span bands) and random cuttings, give the model's image; the
// workers can come and go between bands, and the threads' sums go back
// with the context.
TEST_F(ReducerBandTest, AreaBandsSpreadOverThreadsMatchTheModel) {
    std::mt19937 rng(77);
    const std::vector<RandomJob> jobs = {{2, 8, 1}, {2, 8, 3}, {2, 12, 3}, {2, 10, 1}, {2, 8, 4}, {2, 12, 4}};
    for (int trial = 0; trial < 120; ++trial) {
        const RandomJob& job = jobs[static_cast<std::size_t>(trial) % jobs.size()];
        const int32_t srcWidth = std::uniform_int_distribution<int32_t>(2, 60)(rng);
        const int32_t srcLines = std::uniform_int_distribution<int32_t>(2, 80)(rng);
        const int32_t dstWidth = std::uniform_int_distribution<int32_t>(1, srcWidth / 2)(rng);
        const int32_t dstLines = std::uniform_int_distribution<int32_t>(1, srcLines / (trial % 3 == 0 ? 1 : 2))(rng);
        TaskThreads threads(2 + trial % 5);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << job.bits << " bits, " << job.spp
                                          << " samples, " << srcWidth << "x" << srcLines << " > " << dstWidth << "x"
                                          << dstLines << ", " << threads.Threads() << " threads");
        const Image src = reducetest::RandomImage(srcWidth, srcLines, job.spp, job.bits, rng, 2 * (trial % 2));
        Image dst(dstWidth, dstLines, job.spp, src.sampleBytes, 4, 0xEE);
        ReducerContext* context = Open(job.method, src, dstWidth, dstLines, job.bits, dst);
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(context->linear, 0);
        ASSERT_EQ(ReducerSetWorkers(context, &threads), 1);
        const Image expected = reducetest::Model(*context, src);
        const auto cutting = reducetest::RandomCutting(srcLines, 1 + trial % 23, rng);
        int32_t line = 0, out = 0;
        for (std::size_t b = 0; b < cutting.size(); ++b) {
            // Every fifth band on the calling thread alone.
            ReducerSetWorkers(context, b % 5 == 4 ? nullptr : &threads);
            const int16_t made = ReducerBand(context, src.Row(line), dst.Row(std::min(out, dstLines)),
                                             static_cast<uint32_t>(cutting[b]));
            ASSERT_GE(made, 0);
            out += made;
            line += cutting[b];
        }
        EXPECT_EQ(out, dstLines);
        EXPECT_EQ(dst.Packed(), expected.Packed());
        for (int32_t y = 0; y < dstLines; ++y)
            for (int32_t i = dst.RowBytes(); i < dst.stride; ++i) ASSERT_EQ(dst.Row(y)[i], 0xEE) << "padding of line " << y;
        ReducerClose(context);
        if (HasFailure()) break;
    }
}

// Area bands reduced in ranges of whole column blocks, each range on a
// thread of its own and started in reverse order, over the column widths
// of every block-mean loop (equal widths of 2 to 4, N or N + 1, any width,
// blocks too wide for the reciprocal, the shuffle plans of a whole line and
// of ranges) and random reductions, bytes and words, one to four samples,
// with random cuttings and random cuts between the ranges (every fourth
// band through ReducerBand whole): the model's image, untouched padding,
// and each band's count of lines that ReducerBand gives.
TEST_F(ReducerBandTest, AreaBandsInRangesOfColumnsMatchTheModel) {
    struct Job {
        int32_t srcWidth, dstWidth;
        int bits, spp;
    };
    std::vector<Job> jobs = {{40, 20, 8, 3},  {41, 20, 8, 1}, {60, 20, 8, 3}, {62, 20, 12, 3}, {80, 20, 8, 4},
                             {81, 20, 10, 1}, {45, 20, 8, 3}, {65, 20, 8, 1}, {85, 20, 12, 1}, {130, 20, 8, 3},
                             {23, 2, 8, 1},   {7, 3, 12, 4},  {997, 9, 8, 3}, {301, 150, 8, 3}};
    std::mt19937 rng(515);
    for (int trial = 0; trial < 60; ++trial) {
        const int32_t srcWidth = std::uniform_int_distribution<int32_t>(2, 90)(rng);
        const int bits = trial % 3 == 0 ? 12 : 8;
        jobs.push_back({srcWidth, std::uniform_int_distribution<int32_t>(1, srcWidth / 2)(rng), bits, 1 + 3 * (trial % 2)});
    }
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        const Job& job = jobs[j];
        const int32_t srcLines = std::uniform_int_distribution<int32_t>(2, 70)(rng);
        const int32_t dstLines = std::uniform_int_distribution<int32_t>(1, std::max(1, srcLines / (j % 3 == 0 ? 1 : 3)))(rng);
        SCOPED_TRACE(::testing::Message() << "job " << j << ": " << job.bits << " bits, " << job.spp << " samples, "
                                          << job.srcWidth << "x" << srcLines << " > " << job.dstWidth << "x" << dstLines);
        const Image src = reducetest::RandomImage(job.srcWidth, srcLines, job.spp, job.bits, rng, 2 * (j % 2));
        Image dst(job.dstWidth, dstLines, job.spp, src.sampleBytes, 4, 0xEE);
        ReducerContext* context = Open(2, src, job.dstWidth, dstLines, job.bits, dst);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(ReducerSplitsColumns(context));
        const Image expected = reducetest::Model(*context, src);
        const std::size_t pixelBytes = static_cast<std::size_t>(job.spp) * src.sampleBytes;
        const auto cutting = reducetest::RandomCutting(srcLines, 1 + static_cast<int32_t>(j % 17), rng);
        int32_t line = 0, out = 0;
        for (std::size_t b = 0; b < cutting.size(); ++b) {
            const auto count = static_cast<uint32_t>(cutting[b]);
            uint8_t* at = dst.Row(std::min(out, dstLines));
            int16_t made = 0;
            if (b % 4 == 3) {
                made = ReducerBand(context, src.Row(line), at, count);
            } else {
                // Up to five ranges, cut at the block ends nearest random columns.
                std::vector<int32_t> cuts = {0};
                for (int k = 0; k < 4; ++k) {
                    const int32_t near = std::uniform_int_distribution<int32_t>(0, job.srcWidth)(rng);
                    cuts.push_back(ReducerBlockEnd(context, near));
                }
                cuts.push_back(job.srcWidth);
                std::sort(cuts.begin(), cuts.end());
                cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
                // Every other band in ranges planned as they are cut (their
                // own shuffle loops), the rest in ranges planned otherwise.
                if (b % 2 == 0) {
                    ASSERT_EQ(ReducerPlanRanges(context, cuts.data(), static_cast<int32_t>(cuts.size()) - 1), 1);
                }
                made = ReducerColumnsBegin(context, count);
                std::vector<std::thread> ranges;
                for (std::size_t r = cuts.size() - 1; r > 0; --r) {
                    const int32_t first = cuts[r - 1], end = cuts[r];
                    ranges.emplace_back([&, first, end] {
                        ReducerColumns(context, src.Row(line) + pixelBytes * static_cast<std::size_t>(first), src.stride,
                                       at, first, end);
                    });
                }
                for (std::thread& range : ranges) range.join();
                ReducerColumnsEnd(context);
            }
            ASSERT_GE(made, 0);
            out += made;
            line += cutting[b];
            EXPECT_EQ(context->linesDone, line);
        }
        EXPECT_EQ(out, dstLines);
        EXPECT_EQ(dst.Packed(), expected.Packed());
        for (int32_t y = 0; y < dstLines; ++y)
            for (int32_t i = dst.RowBytes(); i < dst.stride; ++i) ASSERT_EQ(dst.Row(y)[i], 0xEE) << "padding of line " << y;
        ReducerClose(context);
        if (HasFailure()) break;
    }
}

// Block ends for cutting a line into ranges: for every column the last
// block end at or before it (0 before the first, the width past the last);
// only the area variant splits its columns.
TEST_F(ReducerBandTest, BlockEndsAndWhichContextsSplitColumns) {
    const Image src(7, 4, 1, 1);
    Image dst(3, 2, 1, 1);
    ReducerContext* area = Open(2, src, 3, 2, 8, dst);
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(ReducerSplitsColumns(area));
    const int32_t first = area->columnTable[0], second = area->columnTable[1];
    ASSERT_LT(0, first);
    ASSERT_LT(first, second);
    ASSERT_LT(second, 7);
    for (int32_t column = -1; column <= 8; ++column) {
        const int32_t expected = column >= 7 ? 7 : column >= second ? second : column >= first ? first : 0;
        EXPECT_EQ(ReducerBlockEnd(area, column), expected) << "column " << column;
    }
    ReducerClose(area);
    ReducerContext* decimation = Open(1, src, 3, 2, 8, dst);
    EXPECT_FALSE(ReducerSplitsColumns(decimation));
    ReducerClose(decimation);
    Image wide(5, 2, 1, 1);
    ReducerContext* linear = Open(2, src, 5, 2, 8, wide);
    EXPECT_FALSE(ReducerSplitsColumns(linear));
    ReducerClose(linear);
    EXPECT_FALSE(ReducerSplitsColumns(nullptr));
}

// A constant image stays constant in every variant, at every depth, up to
// the top sample value, whatever the cutting.
TEST_F(ReducerBandTest, ConstantImagesStayConstant) {
    std::mt19937 rng(41);
    struct Job {
        uint8_t method;
        int32_t dstWidth, dstLines;
    };
    const std::vector<Job> jobs = {{1, 20, 9}, {2, 21, 10}, {2, 9, 7}, {2, 31, 31}};
    for (int bits : {1, 8, 10, 12}) {
        const uint32_t top = bits == 1 ? 255 : (1u << bits) - 1;
        for (uint32_t value : {0u, 1u, top / 3, top}) {
            for (const Job& job : jobs) {
                SCOPED_TRACE(::testing::Message() << bits << " bits, value " << value << ", method " << int(job.method)
                                                  << " to " << job.dstWidth << "x" << job.dstLines);
                Image src(31, 31, 4, (bits + 7) / 8);
                for (int32_t y = 0; y < 31; ++y)
                    for (int32_t x = 0; x < 31; ++x)
                        for (int s = 0; s < 4; ++s) src.Set(x, y, s, value);
                Image dst(job.dstWidth, job.dstLines, 4, src.sampleBytes, 0, 0xEE);
                ReducerContext* context = Open(job.method, src, job.dstWidth, job.dstLines, bits, dst);
                const reducetest::BandRun run = reducetest::RunBands(context, src, dst, reducetest::RandomCutting(31, 6, rng));
                EXPECT_EQ(run.total, job.dstLines);
                for (int32_t y = 0; y < job.dstLines; ++y)
                    ASSERT_EQ(dst.RowSamples(y), std::vector<uint32_t>(static_cast<std::size_t>(job.dstWidth) * 4, value));
                ReducerClose(context);
            }
        }
    }
}

// A source of a single pixel per line, a single line, or both, in the linear
// variant: the destination comes from that pixel or line.
TEST_F(ReducerBandTest, LinearSingleColumnAndSingleLineSources) {
    struct Case {
        int32_t srcWidth, srcLines, dstWidth, dstLines;
        std::vector<int32_t> cutting;
    };
    const std::vector<Case> cases = {
        {1, 1, 1, 1, {1}}, {1, 9, 1, 6, {4, 5}}, {9, 1, 6, 1, {1}}, {1, 5, 1, 5, {1, 1, 1, 1, 1}}, {3, 1, 3, 1, {1}}};
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.srcWidth << "x" << c.srcLines << " > " << c.dstWidth << "x" << c.dstLines);
        const Image src = reducetest::RandomImage(c.srcWidth, c.srcLines, 3, 8, rng);
        Image dst(c.dstWidth, c.dstLines, 3, 1, 0, 0xEE);
        ReducerContext* context = Open(2, src, c.dstWidth, c.dstLines, 8, dst);
        ASSERT_EQ(context->linear, 1);
        const Image expected = reducetest::Model(*context, src);
        const reducetest::BandRun run = reducetest::RunBands(context, src, dst, c.cutting);
        EXPECT_EQ(run.total, c.dstLines);
        EXPECT_EQ(dst.bytes, expected.bytes);
        if (c.srcWidth == 1 && c.srcLines == 1) {
            EXPECT_EQ(dst.RowSamples(0), src.RowSamples(0));
        }
        ReducerClose(context);
    }
}

// Equal line counts in the linear variant: every destination line a little
// less than one source line after the one before, so a band can write one
// line more than it has.
TEST_F(ReducerBandTest, LinearEqualLineCountsWriteEveryLine) {
    std::mt19937 rng(9);
    const Image src = reducetest::RandomImage(6, 12, 1, 8, rng);
    Image dst(5, 12, 1, 1);
    ReducerContext* context = Open(2, src, 5, 12, 8, dst);
    const reducetest::BandRun run = reducetest::RunBands(context, src, dst, {1, 1, 3, 3, 4});
    EXPECT_EQ(run.results, (std::vector<int16_t>{0, 2, 3, 3, 4})) << "the second band, of one line, writes two";
    EXPECT_EQ(dst.bytes, reducetest::Model(*context, src).bytes);
    ReducerClose(context);
}

// Blocks whose sums pass 32 bits, and blocks too large for the reciprocal
// division, still give exact means.
TEST_F(ReducerBandTest, HugeBlocksDoNotWrap) {
    struct Case {
        const char* what;
        int32_t srcWidth, srcLines, dstWidth, dstLines;
        int bits;
    };
    const std::vector<Case> cases = {
        {"12-bit block of 1.1 million samples", 1100, 1000, 1, 1, 12},
        {"12-bit block of 70000 lines", 2, 70000, 1, 1, 12},
        {"8-bit block of 9 million samples", 3000, 3000, 1, 1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t top = (1u << c.bits) - 1;
        Image src(c.srcWidth, c.srcLines, 1, (c.bits + 7) / 8);
        for (int32_t y = 0; y < c.srcLines; ++y)
            for (int32_t x = 0; x < c.srcWidth; ++x) src.Set(x, y, 0, x == 0 && y == 0 ? top - 1 : top);
        Image dst(c.dstWidth, c.dstLines, 1, src.sampleBytes);
        ReducerContext* context = Open(2, src, c.dstWidth, c.dstLines, c.bits, dst);
        std::vector<int32_t> cutting = {333};
        for (int32_t left = c.srcLines - 333; left > 0; left -= 30000) cutting.push_back(std::min(left, 30000));
        const reducetest::BandRun run = reducetest::RunBands(context, src, dst, cutting);
        EXPECT_EQ(run.total, 1);
        // One sample below the top: the truncated mean is one below the top.
        EXPECT_EQ(dst.At(0, 0), top - 1);
        ReducerClose(context);
    }
}

// When BlendBand cannot have its work rows, the band returns -1, writes
// nothing, keeps the position and the carried row, and releases what it
// took; no later band is accepted, since none could line up.
TEST_F(ReducerBandTest, FailedWorkRowsHaltTheJob) {
    std::mt19937 rng(17);
    const Image src = reducetest::RandomImage(9, 9, 4, 10, rng);
    for (uint32_t failingBand = 0; failingBand < 3; ++failingBand) {
        SCOPED_TRACE(::testing::Message() << "band " << failingBand << " fails");
        Image dst(6, 6, 4, 2, 0, 0xEE);
        ReducerContext* context = Open(2, src, 6, 6, 10, dst);
        const std::vector<uint8_t> untouched = dst.bytes;
        int32_t line = 0;
        int32_t out = 0;
        for (uint32_t band = 0; band < failingBand; ++band, line += 3) out += ReducerBand(context, src.Row(line), dst.Row(out), 3);
        const uint32_t yPos = context->yPos;
        const std::vector<uint8_t> written = dst.bytes;
        const long heap = pt::OutstandingHeap();
        pt::FailNth(pt::Resource::Heap, 1);
        EXPECT_EQ(ReducerBand(context, src.Row(line), dst.Row(out), 3), -1);
        EXPECT_EQ(pt::OutstandingHeap(), heap);
        EXPECT_EQ(context->linesDone, line + 3);
        EXPECT_EQ(context->yPos, yPos);
        EXPECT_EQ(dst.bytes, written) << "nothing written";
        EXPECT_EQ(ReducerBand(context, src.Row(line + 3), dst.Row(out), 3), -1) << "later bands refused";
        EXPECT_EQ(ReducerBand(context, src.Row(line + 3), dst.Row(out), 0), -1);
        if (failingBand == 0) {
            EXPECT_EQ(dst.bytes, untouched);
        }
        ReducerClose(context);
    }
}

TEST_F(ReducerBandTest, EmptyOverlongAndExcessBands) {
    std::mt19937 rng(21);
    const Image src = reducetest::RandomImage(8, 6, 1, 8, rng);
    Image dst(4, 3, 1, 1);
    ReducerContext* context = Open(2, src, 4, 3, 8, dst);
    EXPECT_EQ(ReducerBand(context, src.Row(0), dst.Row(0), 0), 0);
    EXPECT_EQ(context->linesDone, 0);
    EXPECT_EQ(context->bandLines, 0);
    // A band running past the image's last line: the extra lines are ignored.
    EXPECT_EQ(ReducerBand(context, src.Row(0), dst.Row(0), 10), 3);
    EXPECT_EQ(context->linesDone, 6);
    EXPECT_EQ(ReducerBand(context, src.Row(0), dst.Row(0), 2), 0);
    EXPECT_EQ(dst.bytes, reducetest::Model(*context, src).bytes);
    ReducerClose(context);
    EXPECT_EQ(ReducerBand(nullptr, src.Row(0), dst.Row(0), 1), -1);
}

// A band whose line count could pass the signed 16-bit result is refused
// before it does anything; bands that cannot are taken, however tall.
TEST_F(ReducerBandTest, BandsWhoseCountCannotBeReportedAreRefused) {
    std::mt19937 rng(23);
    const Image tall = reducetest::RandomImage(1, 40000, 1, 8, rng);
    Image few(1, 10, 1, 1);
    ReducerContext* context = Open(2, tall, 1, 10, 8, few);
    EXPECT_EQ(ReducerBand(context, tall.Row(0), few.Row(0), 40000), 10) << "at most 10 lines, whatever the band";
    ReducerClose(context);

    Image many(1, 33000, 1, 1);
    context = Open(2, tall, 1, 33000, 8, many);
    EXPECT_EQ(ReducerBand(context, tall.Row(0), many.Row(0), 32767), -1);
    EXPECT_EQ(context->linesDone, 0);
    EXPECT_EQ(context->halted, 0) << "nothing was consumed";
    const reducetest::BandRun run = reducetest::RunBands(context, tall, many, {32766, 7234});
    EXPECT_EQ(run.total, 33000);
    EXPECT_EQ(many.bytes, reducetest::Model(*context, tall).bytes);
    ReducerClose(context);
}

}  // namespace
