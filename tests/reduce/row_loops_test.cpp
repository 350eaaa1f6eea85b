// The linear and area reductions with each choice of row loops that the
// processor runs: wide random rows at every depth and pixel size (words
// over their whole 16-bit range too) give the model's image whatever the
// loops and the band cutting, and the reference loops run without a
// shuffle plan.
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

    // Reduces `src` (whose samples are of the job's `bits`) to dstWidth x
    // dstLines in random bands, expecting the variant `linear` names, and
    // checks the image against the model and the destination's padding.
    // Counts the jobs that had a plan in `planned`.
    void Check(const Image& src, int bits, int32_t dstWidth, int32_t dstLines, bool linear, int32_t tallestBand,
               std::mt19937& rng, int& planned) {
        Image dst(dstWidth, dstLines, src.spp, src.sampleBytes, 4, 0xEE);
        const int16_t kind = src.spp == 1 ? 0 : src.spp == 3 ? 1 : 5;
        ReducerContext* context = nullptr;
        ASSERT_EQ(ReducerOpen(2, bits, kind, src.width, src.lines, dstWidth, dstLines, src.stride, dst.stride,
                              &context),
                  1);
        EXPECT_EQ(context->linear, linear ? 1 : 0);
        if (GetParam() == RowLoops::Reference) {
            EXPECT_EQ(context->columnPlan, nullptr);
        }
        if (context->planBlocks > 0) ++planned;
        const Image expected = reducetest::Model(*context, src);
        const reducetest::BandRun run =
            reducetest::RunBands(context, src, dst, reducetest::RandomCutting(src.lines, tallestBand, rng));
        EXPECT_EQ(run.total, dstLines);
        EXPECT_EQ(dst.Packed(), expected.Packed());
        for (int32_t y = 0; y < dstLines; ++y)
            for (int32_t i = dst.RowBytes(); i < dst.stride; ++i) ASSERT_EQ(dst.Row(y)[i], 0xEE) << "padding of line " << y;
        ReducerClose(context);
    }
};

std::string LoopsName(const ::testing::TestParamInfo<RowLoops>& info) {
    static const char* const names[] = {"Reference", "Shuffles", "Wide"};
    return names[static_cast<int>(info.param)];
}

TEST_P(ReducerRowLoopsTest, LinearRowsMatchTheModel) {
    struct Job {
        int bits;      // of the job
        int fillBits;  // of the sample values: 16 fills whole words
        int spp;
    };
    const Job jobs[] = {{8, 8, 1}, {8, 8, 3}, {8, 8, 4}, {1, 1, 3}, {10, 10, 1},
                        {12, 12, 3}, {12, 16, 1}, {12, 16, 3}, {12, 16, 4}};
    std::mt19937 rng(99);
    int planned = 0;
    for (int trial = 0; trial < 180 && !HasFailure(); ++trial) {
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
        Check(src, job.bits, dstWidth, dstLines, true, 1 + trial % 7, rng, planned);
    }
    // Most rows are wide enough for a plan wherever the loops have shuffles.
    if (ActiveRowLoops() >= RowLoops::Shuffles) {
        EXPECT_GT(planned, 120);
    }
}

// Block means: widths around 2 to 5 columns, so that blocks of N and N + 1
// columns, equal widths and a different last block all occur, over heights
// that keep byte column sums in 16 bits and heights that do not, at every
// depth (words over their whole range too).
TEST_P(ReducerRowLoopsTest, AreaBlocksMatchTheModel) {
    struct Job {
        int bits;
        int fillBits;
    };
    const Job jobs[] = {{8, 8}, {8, 8}, {1, 1}, {12, 12}, {10, 16}};
    const int spps[] = {1, 3, 4};
    std::mt19937 rng(17);
    int planned = 0;
    for (int trial = 0; trial < 240 && !HasFailure(); ++trial) {
        const Job& job = jobs[static_cast<std::size_t>(trial) % std::size(jobs)];
        const int spp = spps[trial % 3];
        const int32_t dstWidth = std::uniform_int_distribution<int32_t>(1, 90)(rng);
        const int32_t srcWidth = dstWidth * 2 + std::uniform_int_distribution<int32_t>(0, dstWidth * 3)(rng);
        // Every eighth trial has blocks so tall that byte sums take 32 bits.
        const bool tall = trial % 8 == 0;
        const int32_t dstLines = tall ? 1 + trial % 2 : std::uniform_int_distribution<int32_t>(1, 8)(rng);
        const int32_t blockLines = tall ? std::uniform_int_distribution<int32_t>(258, 300)(rng)
                                        : std::uniform_int_distribution<int32_t>(1, trial % 4 == 1 ? 80 : 4)(rng);
        const int32_t srcLines = dstLines * blockLines;
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << job.bits << " bits, " << spp
                                          << " samples, " << srcWidth << "x" << srcLines << " > " << dstWidth << "x"
                                          << dstLines);
        const Image src = reducetest::RandomImage(srcWidth, srcLines, spp, job.fillBits, rng, 2 * (trial % 3));
        Check(src, job.bits, dstWidth, dstLines, false, 1 + trial % 7, rng, planned);
    }
    if (ActiveRowLoops() >= RowLoops::Shuffles) {
        EXPECT_GT(planned, 60);
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, ReducerRowLoopsTest,
                         ::testing::Values(RowLoops::Reference, RowLoops::Shuffles, RowLoops::Wide), LoopsName);

}  // namespace
