// The row operations on single rows, at both sample sizes: the worked rows,
// the block mean with carried lines, the extremes of the sample range, and
// the exactness of the reciprocal division behind the block means.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "reduce/block_gather.h"
#include "reduce/row_kernels.h"
#include "reduce_support.h"

using reducetest::Image;

namespace {

struct Geometry {
    uint8_t method;
    int32_t srcWidth, srcLines, dstWidth, dstLines;
};

// A context for one row operation on rows of `spp` samples at `bits`.
ReducerContext* Open(const Geometry& g, int bits, int spp) {
    const int16_t kind = spp == 1 ? 0 : spp == 3 ? 1 : 2;
    const int32_t bytes = (bits + 7) / 8;
    ReducerContext* context = nullptr;
    EXPECT_EQ(ReducerOpen(g.method, bits, kind, g.srcWidth, g.srcLines, g.dstWidth, g.dstLines,
                          g.srcWidth * spp * bytes, g.dstWidth * spp * bytes, &context),
              1);
    return context;
}

// Rows of pixels given as samples, at the sample size of `bits`.
Image Rows(const std::vector<std::vector<uint32_t>>& rows, int spp, int bits) {
    const int32_t width = static_cast<int32_t>(rows[0].size()) / spp;
    Image image(width, static_cast<int32_t>(rows.size()), spp, (bits + 7) / 8);
    for (int32_t y = 0; y < image.lines; ++y)
        for (int32_t i = 0; i < width * spp; ++i) image.Set(i / spp, y, i % spp, rows[y][i]);
    return image;
}

struct RowCase {
    const char* what;
    Geometry geometry;
    int spp;
    std::vector<std::vector<uint32_t>> rows;
    std::vector<uint32_t> expected;
};

class RowOperationTest : public ::testing::TestWithParam<int> {};  // the depth

TEST_P(RowOperationTest, DecimateRowLeavesOutTheTableColumns) {
    const std::vector<RowCase> cases = {
        {"table 2, 4, 5", {1, 5, 1, 3, 1}, 1, {{10, 20, 30, 40, 50}}, {10, 20, 40}},
        {"no column left out", {1, 4, 1, 4, 1}, 1, {{7, 8, 9, 10}}, {7, 8, 9, 10}},
        {"three samples, table 2, 4, 5",
         {1, 5, 1, 3, 1},
         3,
         {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
         {1, 2, 3, 4, 5, 6, 10, 11, 12}},
        {"four samples, last column left out", {1, 3, 1, 2, 1}, 4, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9}}, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    const int bits = GetParam();
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.what);
        ReducerContext* context = Open(c.geometry, bits, c.spp);
        ASSERT_NE(context, nullptr);
        const Image src = Rows(c.rows, c.spp, bits);
        Image dst(c.geometry.dstWidth, 1, c.spp, src.sampleBytes);
        DecimateRow(context, src.Row(0), dst.Row(0));
        EXPECT_EQ(dst.RowSamples(0), c.expected);
        ReducerClose(context);
    }
}

TEST_P(RowOperationTest, BlendRowsAtQ14Positions) {
    const std::vector<RowCase> cases = {
        {"5 > 3", {2, 5, 5, 3, 5}, 1, {{10, 20, 30, 40, 50}}, {10, 23, 36}},
        {"10 > 7", {2, 10, 10, 7, 10}, 1, {{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}}, {0, 12, 25, 38, 51, 64, 77}},
        {"three samples, 5 > 3",
         {2, 5, 5, 3, 5},
         3,
         {{10, 20, 30, 40, 50, 1, 2, 3, 4, 5, 100, 101, 102, 103, 104}},
         {10, 20, 30, 27, 34, 1, 3, 67, 68}},
        // Equal widths: two destination pixels between the same source pair,
        // each at its own fraction (xStep 3 * 16384 / 4 = 12288).
        {"equal widths", {2, 4, 4, 4, 4}, 1, {{0, 100, 200, 40}}, {0, 75, 150, 160}},
        {"a single pixel", {2, 1, 3, 1, 2}, 4, {{9, 8, 7, 6}}, {9, 8, 7, 6}},
    };
    const int bits = GetParam();
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.what);
        ReducerContext* context = Open(c.geometry, bits, c.spp);
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(context->linear, 1);
        const Image src = Rows(c.rows, c.spp, bits);
        Image work(c.geometry.dstWidth, 1, c.spp, src.sampleBytes);
        context->bandLines = 1;
        BlendRows(context, src.Row(0), work.Row(0));
        EXPECT_EQ(work.RowSamples(0), c.expected);
        ReducerClose(context);
    }
}

TEST_P(RowOperationTest, AverageRowsTakesTruncatedBlockMeans) {
    const int bits = GetParam();
    const std::vector<uint32_t> first = {10, 20, 30, 40, 50, 60, 70};
    const std::vector<uint32_t> second = {20, 30, 40, 50, 60, 70, 80};
    // columnTable 2, 4, 7; columnCounts 2, 2, 3.
    ReducerContext* context = Open({2, 7, 2, 3, 1}, bits, 1);
    ASSERT_NE(context, nullptr);
    const Image one = Rows({first}, 1, bits);
    const Image two = Rows({first, second}, 1, bits);
    const Image later = Rows({second}, 1, bits);
    Image dst(3, 1, 1, one.sampleBytes);

    AverageRows(context, one.Row(0), dst.Row(0), 1, 0);
    EXPECT_EQ(dst.RowSamples(0), (std::vector<uint32_t>{15, 35, 60}));
    AverageRows(context, two.Row(0), dst.Row(0), 2, 0);
    EXPECT_EQ(dst.RowSamples(0), (std::vector<uint32_t>{20, 40, 65}));

    // The block's first line carried from an earlier band counts as the line
    // it is, sample by sample: the mean is the whole block's.
    AccumulateRows(context, one.Row(0), 1);
    EXPECT_EQ(context->carryLines, 1);
    AverageRows(context, later.Row(0), dst.Row(0), 1, 1);
    EXPECT_EQ(dst.RowSamples(0), (std::vector<uint32_t>{20, 40, 65}));
    EXPECT_EQ(context->carryLines, 0) << "the finished block leaves no carry";

    // Without carry, a left-over sum is not used.
    AccumulateRows(context, later.Row(0), 1);
    AverageRows(context, one.Row(0), dst.Row(0), 1, 0);
    EXPECT_EQ(dst.RowSamples(0), (std::vector<uint32_t>{15, 35, 60}));
    ReducerClose(context);
}

// The top sample value never wraps, in the blend or in the mean.
TEST_P(RowOperationTest, TopSampleValueStays) {
    const int bits = GetParam();
    const uint32_t top = bits == 1 ? 255 : (1u << bits) - 1;
    const Image src = Rows({std::vector<uint32_t>(7 * 4, top), std::vector<uint32_t>(7 * 4, top)}, 4, bits);
    const std::vector<uint32_t> expected(3 * 4, top);

    ReducerContext* area = Open({2, 7, 2, 3, 1}, bits, 4);
    Image dst(3, 1, 4, src.sampleBytes);
    AverageRows(area, src.Row(0), dst.Row(0), 2, 0);
    EXPECT_EQ(dst.RowSamples(0), expected);
    ReducerClose(area);

    ReducerContext* linear = Open({2, 7, 2, 5, 2}, bits, 4);
    Image work(5, 1, 4, src.sampleBytes);
    linear->bandLines = 1;
    BlendRows(linear, src.Row(0), work.Row(0));
    EXPECT_EQ(work.RowSamples(0), std::vector<uint32_t>(5 * 4, top));
    ReducerClose(linear);
}

INSTANTIATE_TEST_SUITE_P(Depths, RowOperationTest, ::testing::Values(1, 8, 10, 12),
                         [](const ::testing::TestParamInfo<int>& info) { return "bits" + std::to_string(info.param); });

// The blend as the kernels compute it, a + floor((b - a) * f / 2^14), is
// the unsigned (a * (16384 - f) + b * f) >> 14: every byte pair at a spread
// of fractions, and random word pairs.
TEST(BlendStep, EqualsTheUnsignedBlend) {
    const auto blend = [](uint32_t a, uint32_t b, uint32_t f) { return (a * (16384 - f) + b * f) >> 14; };
    std::vector<uint32_t> fractions = {0, 1, 2, 3, 4095, 4096, 5461, 8191, 8192, 10922, 16382, 16383};
    std::mt19937 rng(13);
    for (int i = 0; i < 40; ++i) fractions.push_back(std::uniform_int_distribution<uint32_t>(0, 16383)(rng));
    for (uint32_t f : fractions)
        for (uint32_t a = 0; a < 256; ++a)
            for (uint32_t b = 0; b < 256; ++b)
                ASSERT_EQ(reduce::BlendStep<uint8_t>(static_cast<uint8_t>(a), static_cast<uint8_t>(b), f), blend(a, b, f))
                    << a << " " << b << " at " << f;
    std::uniform_int_distribution<uint32_t> word(0, 65535);
    for (int i = 0; i < 200000; ++i) {
        const uint32_t a = i < 4 ? (i & 1) * 65535 : word(rng);
        const uint32_t b = i < 4 ? (i >> 1) * 65535 : word(rng);
        const uint32_t f = i % 3 == 0 ? 16383 : std::uniform_int_distribution<uint32_t>(0, 16383)(rng);
        ASSERT_EQ(reduce::BlendStep<uint16_t>(static_cast<uint16_t>(a), static_cast<uint16_t>(b), f), blend(a, b, f))
            << a << " " << b << " at " << f;
    }
}

// The block means divide by a reciprocal whenever the blocks are small
// enough: the quotient must be the truncated one for every sum a block can
// have, checked around every multiple of the divisor near the ends of the
// range, with the shift of the divisor itself and of a line whose widest
// divisor is twice as large.
void CheckReciprocalDivision(uint64_t largestDivisor, uint32_t largestSample) {
    std::vector<uint64_t> divisors = {1, 2, 3, 4, 5, 6, 7, 9, 12, 255, 256, 4095, 4097, 8191, 16383, 16384};
    std::mt19937 rng(3);
    for (int i = 0; i < 300; ++i) divisors.push_back(std::uniform_int_distribution<uint64_t>(1, largestDivisor)(rng));
    for (uint64_t d = largestDivisor - 3; d <= largestDivisor; ++d) divisors.push_back(d);
    for (uint64_t d : divisors) {
        if (d > largestDivisor) continue;
        for (uint64_t widest : {d, std::min(2 * d, largestDivisor)}) {
            const uint32_t shift = reduce::ShiftFor(widest);
            const uint64_t multiplier = reduce::MultiplierFor(d, shift);
            ASSERT_LE(((uint64_t{1} << shift) + d - 1) / d, 0xFFFFFFFFu) << d << " in a line up to " << widest;
            const uint64_t top = largestSample * d;
            auto check = [&](uint64_t q) {
                for (uint64_t n : {q * d, q * d + d - 1, q * d == 0 ? 0 : q * d - 1}) {
                    if (n > top) continue;
                    ASSERT_EQ(reduce::Divide(static_cast<uint32_t>(n), static_cast<uint32_t>(multiplier), shift), n / d)
                        << n << " / " << d << " in a line up to " << widest;
                }
            };
            for (uint64_t q = 0; q < 64 && q <= largestSample; ++q) check(q);
            for (uint64_t q = largestSample > 64 ? largestSample - 64 : 0; q <= largestSample; ++q) check(q);
        }
    }
}

TEST(ReciprocalDivision, MatchesTruncatingDivisionOverTheBlockRange) {
    CheckReciprocalDivision(reduce::kLargestDivisor<uint8_t>, 255);
    CheckReciprocalDivision(reduce::kLargestDivisor<uint16_t>, 65535);
}

// The 16-bit reciprocal of the shuffled block means, for every block it
// accepts (N and N + 1 columns over any line count), gives the truncated
// mean of every sum a block of bytes can reach; it refuses single samples
// and sums that pass 16 bits.
TEST(ReciprocalDivision, SixteenBitBlockReciprocalIsExactWhereAccepted) {
    int accepted = 0;
    for (int narrow = 1; narrow <= kMostBlockTaps; ++narrow) {
        for (uint32_t lines = 1; lines <= 260; ++lines) {
            BlockDivisors divisors{};
            const uint32_t dNarrow = static_cast<uint32_t>(narrow) * lines;
            const bool ok = BlockDivisorsFor(narrow, lines, divisors);
            if (dNarrow < 2 || (dNarrow + lines) * 255 > 0xFFFF) {
                EXPECT_FALSE(ok) << narrow << " columns, " << lines << " lines";
            }
            if (!ok) continue;
            ++accepted;
            for (const auto& [d, multiplier] : {std::pair<uint32_t, uint16_t>{dNarrow, divisors.narrow},
                                                std::pair<uint32_t, uint16_t>{dNarrow + lines, divisors.wider}}) {
                for (uint32_t n = 0; n <= 255 * d; ++n)
                    ASSERT_EQ(((n * multiplier) >> 16) >> divisors.shift, n / d)
                        << n << " over " << d << " (" << narrow << " columns, " << lines << " lines)";
            }
        }
    }
    EXPECT_GT(accepted, 150);
}

// The 32-bit reciprocal, for words and for the tall blocks of bytes, over
// every sum the block can reach.
TEST(ReciprocalDivision, WideBlockReciprocalIsExactWhereAccepted) {
    struct Range {
        uint32_t largest, fewestLines, mostLines;
    };
    const Range ranges[] = {{0xFFFF, 1, 6}, {0xFF, 255, 260}};
    for (const Range& range : ranges) {
        for (int narrow = 1; narrow <= kMostBlockTaps; ++narrow) {
            for (uint32_t lines = range.fewestLines; lines <= range.mostLines; ++lines) {
                WideBlockDivisors divisors{};
                const uint64_t dNarrow = static_cast<uint64_t>(narrow) * lines;
                ASSERT_EQ(WideBlockDivisorsFor(narrow, lines, range.largest, divisors), dNarrow >= 2)
                    << narrow << " columns, " << lines << " lines";
                if (dNarrow < 2) continue;
                for (const auto& [d, multiplier] : {std::pair<uint64_t, uint64_t>{dNarrow, divisors.narrow},
                                                    std::pair<uint64_t, uint64_t>{dNarrow + lines, divisors.wider}}) {
                    for (uint64_t n = 0; n <= range.largest * d; ++n)
                        ASSERT_EQ((n * multiplier) >> (32 + divisors.shift), n / d)
                            << n << " over " << d << " (" << narrow << " columns, " << lines << " lines)";
                }
            }
        }
    }
}

}  // namespace
