// The linear and area reductions with each choice of row loops that the
// processor runs: wide random rows at every depth and pixel size (and, for
// linear, words over their whole 16-bit range) give the model's image
// whatever the loops and the band cutting, and the reference loops run
// without a shuffle plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "enlarge/line_blend.h"
#include "reduce_support.h"

using reducetest::Image;

namespace {

class ReducerRowLoopsTest : public reducetest::HeapCheckedTest, public ::testing::WithParamInterface<RowLoops> {
protected:
    void SetUp() override {
        reducetest::HeapCheckedTest::SetUp();
        enlarge_testing::LimitRowLoops(GetParam());
    }
    void TearDown() override {
        enlarge_testing::LimitRowLoops(RowLoops::Wide);
        reducetest::HeapCheckedTest::TearDown();
    }
};

std::string LoopsName(const ::testing::TestParamInfo<RowLoops>& info) {
    static const char* const names[] = {"Reference", "Shuffles", "Wide"};
    return names[static_cast<int>(info.param)];
}

TEST_P(ReducerRowLoopsTest, LinearRowsMatchTheModel) {
    struct Job {
        int bits;       // of the job
        int fillBits;   // of the sample values: 16 fills whole words
        int spp;
    };
    const Job jobs[] = {{8, 8, 1}, {8, 8, 3}, {8, 8, 4}, {1, 1, 3}, {10, 10, 1},
                        {12, 12, 3}, {12, 16, 1}, {12, 16, 3}, {12, 16, 4}};
    std::mt19937 rng(99);
    int planned = 0;
    for (int trial = 0; trial < 180; ++trial) {
        const Job& job = jobs[static_cast<std::size_t>(trial) % std::size(jobs)];
        const int32_t srcWidth = std::uniform_int_distribution<int32_t>(1, 300)(rng);
        const int32_t srcLines = std::uniform_int_distribution<int32_t>(1, 24)(rng);
        // Linear: fewer than twice as many source columns as destination ones.
        const int32_t dstWidth = std::uniform_int_distribution<int32_t>(srcWidth / 2 + 1, srcWidth)(rng);
        const int32_t dstLines = std::uniform_int_distribution<int32_t>(1, srcLines)(rng);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << job.bits << " bits, " << job.spp
                                          << " samples, " << srcWidth << "x" << srcLines << " > " << dstWidth << "x"
                                          << dstLines);
        const Image src = reducetest::RandomImage(srcWidth, srcLines, job.spp, job.fillBits, rng, 2 * (trial % 3));
        Image dst(dstWidth, dstLines, job.spp, src.sampleBytes, 4, 0xEE);
        const int16_t kind = job.spp == 1 ? 0 : job.spp == 3 ? 1 : 5;
        ReducerContext* context = nullptr;
        ASSERT_EQ(ReducerOpen(2, job.bits, kind, srcWidth, srcLines, dstWidth, dstLines, src.stride, dst.stride,
                              &context),
                  1);
        ASSERT_EQ(context->linear, 1);
        if (GetParam() == RowLoops::Reference) {
            EXPECT_EQ(context->columnPlan, nullptr);
        }
        if (context->planBlocks > 0) ++planned;
        const Image expected = reducetest::Model(*context, src);
        const auto cutting = reducetest::RandomCutting(srcLines, 1 + trial % 7, rng);
        const reducetest::BandRun run = reducetest::RunBands(context, src, dst, cutting);
        EXPECT_EQ(run.total, dstLines);
        EXPECT_EQ(dst.Packed(), expected.Packed());
        for (int32_t y = 0; y < dstLines; ++y)
            for (int32_t i = dst.RowBytes(); i < dst.stride; ++i) ASSERT_EQ(dst.Row(y)[i], 0xEE) << "padding of line " << y;
        ReducerClose(context);
        if (HasFailure()) break;
    }
    // Most rows are wide enough for a plan wherever the loops have shuffles.
    if (ActiveRowLoops() >= RowLoops::Shuffles) {
        EXPECT_GT(planned, 120);
    }
}

// Block means of byte samples: widths around 2 to 5 columns, so that blocks
// of N and N + 1 columns, equal widths and a different last block all occur,
// over heights that keep the sums in 16 bits and heights that do not.
TEST_P(ReducerRowLoopsTest, AreaBlocksMatchTheModel) {
    std::mt19937 rng(17);
    const int spps[] = {1, 3, 4};
    int planned = 0;
    for (int trial = 0; trial < 180; ++trial) {
        const int spp = spps[trial % 3];
        const int bits = trial % 5 == 0 ? 1 : 8;
        const int32_t dstWidth = std::uniform_int_distribution<int32_t>(1, 90)(rng);
        const int32_t srcWidth = dstWidth * 2 + std::uniform_int_distribution<int32_t>(0, dstWidth * 3)(rng);
        const int32_t dstLines = std::uniform_int_distribution<int32_t>(1, 8)(rng);
        const int32_t srcLines = dstLines * std::uniform_int_distribution<int32_t>(1, trial % 4 == 0 ? 80 : 4)(rng);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << bits << " bits, " << spp << " samples, "
                                          << srcWidth << "x" << srcLines << " > " << dstWidth << "x" << dstLines);
        const Image src = reducetest::RandomImage(srcWidth, srcLines, spp, bits, rng, 2 * (trial % 3));
        Image dst(dstWidth, dstLines, spp, src.sampleBytes, 4, 0xEE);
        const int16_t kind = spp == 1 ? 0 : spp == 3 ? 1 : 5;
        ReducerContext* context = nullptr;
        ASSERT_EQ(ReducerOpen(2, bits, kind, srcWidth, srcLines, dstWidth, dstLines, src.stride, dst.stride,
                              &context),
                  1);
        ASSERT_EQ(context->linear, 0);
        if (GetParam() == RowLoops::Reference) {
            EXPECT_EQ(context->columnPlan, nullptr);
        }
        if (context->planBlocks > 0) ++planned;
        const Image expected = reducetest::Model(*context, src);
        const auto cutting = reducetest::RandomCutting(srcLines, 1 + trial % 7, rng);
        const reducetest::BandRun run = reducetest::RunBands(context, src, dst, cutting);
        EXPECT_EQ(run.total, dstLines);
        EXPECT_EQ(dst.Packed(), expected.Packed());
        for (int32_t y = 0; y < dstLines; ++y)
            for (int32_t i = dst.RowBytes(); i < dst.stride; ++i) ASSERT_EQ(dst.Row(y)[i], 0xEE) << "padding of line " << y;
        ReducerClose(context);
        if (HasFailure()) break;
    }
    if (ActiveRowLoops() >= RowLoops::Shuffles) {
        EXPECT_GT(planned, 60);
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, ReducerRowLoopsTest,
                         ::testing::Values(RowLoops::Reference, RowLoops::Shuffles, RowLoops::Wide), LoopsName);

}  // namespace
