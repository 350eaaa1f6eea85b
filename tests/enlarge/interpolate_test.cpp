// Interpolation enlargement: the Q14 arithmetic of one sample, stretched
// rows, interpolated lines and the same output whatever the band heights, at
// both sample sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "enlarge/kernel_job.h"
#include "enlarge/line_blend.h"

namespace {

using kernel_test::Feed;
using kernel_test::RasterOf;
using scaler_test::Format;
using scaler_test::LeakCheck;
using V = std::vector<std::uint32_t>;

// Adds nothing to its base but the suite name. The tests open a job with ScalerOpen and then look
// into it through the shared `scaler` pointer, so those that loop over several jobs close each one
// before opening the next.
class InterpolateTest : public LeakCheck {};

// One row of `bits`-bit single samples stretched to `width` pixels.
V StretchOneRow(int bits, const V& row, int width) {
    // One source row and one destination row keep the heights equal, so only the horizontal
    // stretch can alter the samples.
    const auto source = RasterOf(bits, 0, static_cast<int>(row.size()), {row});
    const ImageFormat destination = Format(bits, 0, width, 1);
    EXPECT_EQ(ScalerOpen(2, &source.format, &destination), ScalerOk);
    // Depths above 8 bits travel in 16-bit words, so the depth decides both the kernel and the
    // sample type fed to it.
    const auto run = bits > 8 ? Feed<std::uint16_t>(InterpolateBand16x1, source, destination, {1})
                              : Feed<std::uint8_t>(InterpolateBand8x1, source, destination, {1});
    EXPECT_EQ(run.results, std::vector<std::int16_t>{1});
    EXPECT_TRUE(scaler_test::SentinelsIntact(run.output, 1));
    ScalerClose();
    return run.output.Row(0);
}

// Every line loop gives each sample exactly the one-sample arithmetic, at
// every fraction, over lines whose lengths leave samples after the last whole
// vector; the extreme samples meet in every order.
TEST(LineBlendTest, EveryLoopAgreesWithTheSampleArithmetic) {
    // A fixed seed gives the same samples on every run, so a failure can be reproduced from the
    // message alone.
    std::mt19937 rng(11);
    // 71 samples leave seven over after whole groups of 8, 16 or 32, and the 33 used below leave
    // one.
    constexpr std::size_t kSamples = 71;
    std::vector<std::uint8_t> upper8(kSamples), lower8(kSamples), line8(kSamples);
    std::vector<std::uint16_t> upper16(kSamples), lower16(kSamples), line16(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) {
        // The first four samples pair the extremes as (0, 0), (max, 0), (0, max) and (max, max).
        // The casts below keep the low bits, so 0xffff becomes 255 in the 8-bit lines.
        const std::uint32_t a = i < 4 ? (i & 1) * 0xffffu : rng(), b = i < 4 ? (i >> 1) * 0xffffu : rng();
        upper8[i] = static_cast<std::uint8_t>(a);
        lower8[i] = static_cast<std::uint8_t>(b);
        upper16[i] = static_cast<std::uint16_t>(a);
        lower16[i] = static_cast<std::uint16_t>(b);
    }
    for (RowLoops loops : {RowLoops::Reference, RowLoops::Shuffles, RowLoops::Wide}) {
        enlarge_testing::LimitRowLoops(loops);
        // Both ends count: 0 is wholly the upper line and 16384, which is 1.0 in Q14, wholly the
        // lower. 16384 still fits the signed 16-bit fraction that Lerp takes.
        for (std::uint32_t f = 0; f <= 16384; ++f) {
            for (std::size_t samples : {kSamples, std::size_t{33}}) {
                BlendLine(upper8.data(), lower8.data(), f, line8.data(), samples);
                BlendLine(upper16.data(), lower16.data(), f, line16.data(), samples);
                for (std::size_t i = 0; i < samples; ++i) {
                    const auto fraction = static_cast<std::int16_t>(f);
                    ASSERT_EQ(line8[i], Lerp(upper8[i], lower8[i], fraction))
                        << "loops " << static_cast<int>(loops) << ", f " << f << ", sample " << i;
                    ASSERT_EQ(line16[i], Lerp(upper16[i], lower16[i], fraction))
                        << "loops " << static_cast<int>(loops) << ", f " << f << ", sample " << i;
                }
            }
        }
    }
    enlarge_testing::LimitRowLoops(RowLoops::Wide);
}

TEST_F(InterpolateTest, StretchedRows) {
    struct Case {
        int bits;
        V row;
        int width;
        V expected;
    };
    // The step is the source width times 16384 over the destination width, truncated. Four pixels
    // to seven give 9362, so pixel 1 lies at 0.571 and 40 * 0.571 = 22.9 is cut to 22. Pixel 6
    // would lie at 3.43, beyond the last source pixel, and so repeats pixel 5, which is 114. For
    // {11, 10} the halfway value 10.5 becomes 10, just as it does for {10, 11}.
    const std::vector<Case> cases = {
        // Halfway rounds toward minus infinity from either side.
        {8, {10, 11}, 4, {10, 10, 11, 11}},
        {8, {11, 10}, 4, {11, 10, 10, 10}},
        // The last pixel repeats the one before it, not the last source pixel.
        {8, {0, 40, 80, 120}, 7, {0, 22, 45, 68, 91, 114, 114}},
        {12, {1000, 1001}, 4, {1000, 1000, 1001, 1001}},
        {12, {1001, 1000}, 4, {1001, 1000, 1000, 1000}},
        {12, {0, 4095}, 4, {0, 2047, 4095, 4095}},
        {12, {4095, 0}, 4, {4095, 2047, 0, 0}},
        // Full 16-bit words do not overflow.
        {12, {0, 65535}, 4, {0, 32767, 65535, 65535}},
        // Equal widths copy; a source one pixel wide repeats its pixel.
        {8, {5, 6, 7}, 3, {5, 6, 7}},
        {8, {77}, 5, {77, 77, 77, 77, 77}},
        {10, {1023}, 3, {1023, 1023, 1023}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, to " + std::to_string(c.width));
        EXPECT_EQ(StretchOneRow(c.bits, c.row, c.width), c.expected);
    }
}

TEST_F(InterpolateTest, LinesWhateverTheBands) {
    const auto source = RasterOf(8, 0, 2, {{0, 0}, {40, 40}, {80, 80}, {120, 120}, {160, 160}});
    // Equal widths leave the rows as they are, so the expected values come from the vertical
    // interpolation alone.
    const ImageFormat destination = Format(8, 0, 2, 9);
    struct Cut {
        std::vector<int> heights;
        std::vector<std::int16_t> results;
    };
    // An output line can be written once the source line below its position has arrived. Positions
    // advance by 0.556 of a source line, so the first single line yields nothing, the second
    // releases positions 0 and 0.56, and the fifth releases 3.33, 3.89 and the final 4.44. However
    // the image is cut, the results add up to nine.
    for (const Cut& cut : std::vector<Cut>{{{5}, {9}}, {{3, 2}, {4, 5}}, {{1, 1, 1, 1, 1}, {0, 2, 2, 2, 3}},
                                           {{1, 4}, {0, 9}}}) {
        ASSERT_EQ(ScalerOpen(2, &source.format, &destination), ScalerOk);
        // 5 * 16384 / 9 is 9102.2, truncated.
        EXPECT_EQ(scaler->yStep, 9102u);
        auto heights = cut.heights;
        heights.push_back(1);  // past the image's end: nothing more
        auto results = cut.results;
        results.push_back(0);
        const auto run = Feed<std::uint8_t>(InterpolateBand8x1, source, destination, heights);
        EXPECT_EQ(run.results, results);
        const V expected = {0, 22, 44, 66, 88, 111, 133, 155, 160};
        for (int m = 0; m < 9; ++m) EXPECT_EQ(run.output.Row(m), (V{expected[m], expected[m]})) << "line " << m;
        EXPECT_TRUE(scaler_test::SentinelsIntact(run.output, 9));
        ScalerClose();
    }
}

TEST_F(InterpolateTest, FirstBandOfOneLineIsCarriedAndEmptyBandsChangeNothing) {
    const auto source = RasterOf(8, 1, 2, {{10, 20, 30, 40, 50, 60}, {0, 0, 0, 0, 0, 0}});
    const ImageFormat destination = Format(8, 1, 3, 4);
    ASSERT_EQ(ScalerOpen(2, &source.format, &destination), ScalerOk);
    const ScalerState before = *scaler;
    std::uint8_t out[64];
    std::memset(out, 0x5A, sizeof out);
    // An empty band must not count as the first one, or the line that follows would be blended
    // with a carried line that was never filled.
    EXPECT_EQ(InterpolateBand8x3(*scaler, source.bytes.data(), out, 0), 0);
    EXPECT_EQ(std::memcmp(&before, scaler, sizeof before), 0);

    // A single line has no line below it to blend with, so it is stretched into the carry and
    // nothing is written. All four destination lines are still owed.
    EXPECT_EQ(InterpolateBand8x3(*scaler, source.bytes.data(), out, 1), 0);
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_EQ(scaler->firstBand, 0u);
    EXPECT_EQ(scaler->yInsertions, 4);
    // 2 -> 3 pixels, xStep 10922: the middle pixel at 2/3 of the way.
    EXPECT_EQ(std::vector<std::uint8_t>(scaler->carry8, scaler->carry8 + 9),
              (std::vector<std::uint8_t>{10, 20, 30, 29, 39, 49, 29, 39, 49}));
}

TEST_F(InterpolateTest, EqualHeightsGiveEachBandItsOwnRows) {
    const auto source = RasterOf(12, 1, 1, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    const ImageFormat destination = Format(12, 1, 2, 3);
    ASSERT_EQ(ScalerOpen(2, &source.format, &destination), ScalerOk);
    const auto run = Feed<std::uint16_t>(InterpolateBand16x3, source, destination, {2, 1});
    EXPECT_EQ(run.results, (std::vector<std::int16_t>{2, 1}));
    // With equal heights no line is carried from band to band, so the first-band flag and the
    // vertical position stay untouched even after two bands.
    EXPECT_EQ(scaler->firstBand, 1u);
    EXPECT_EQ(scaler->yPos, 0u);
    EXPECT_EQ(run.output.Row(2), (V{7, 8, 9, 7, 8, 9}));
}

// Four samples a pixel at 8 and at 12 bits, all interpolated alike.
TEST_F(InterpolateTest, FourSamplePixels) {
    for (int bits : {8, 12}) {
        const auto source = RasterOf(bits, 2, 2, {{0, 100, 200, 255, 100, 0, 255, 255}});
        const ImageFormat destination = Format(bits, 2, 4, 1);
        ASSERT_EQ(ScalerOpen(2, &source.format, &destination), ScalerOk);
        const auto run = bits > 8 ? Feed<std::uint16_t>(InterpolateBand16x4, source, destination, {1})
                                  : Feed<std::uint8_t>(InterpolateBand8x4, source, destination, {1});
        // The step is half a pixel: pixel 1 is the mean of both source pixels, with 227.5 cut to
        // 227, and pixel 3 repeats pixel 2. The fourth sample is blended like the others, its
        // equal inputs giving 255.
        EXPECT_EQ(run.output.Row(0),
                  (V{0, 100, 200, 255, 50, 50, 227, 255, 100, 0, 255, 255, 100, 0, 255, 255}));
        ScalerClose();
    }
}

// With a truncated step, more than 16384 destination lines could come out
// more numerous than the destination's: the kernel stops at the lines owed.
TEST_F(InterpolateTest, NeverMoreLinesThanTheDestinationHas) {
    std::vector<V> rows;
    // A straight ramp up to 27 * 9 = 243 fits 8 bits and lets the value of a line be computed from
    // its position alone.
    for (std::uint32_t y = 0; y < 28; ++y) rows.push_back({y * 9});
    const auto source = RasterOf(8, 0, 1, rows);
    const ImageFormat destination = Format(8, 0, 1, 16991);
    ASSERT_EQ(ScalerOpen(2, &source.format, &destination), ScalerOk);
    // 28 * 16384 / 16991 is just under 27 and truncates to 26. At that step 17015 positions fall
    // before the last source line, 24 more than the destination has.
    ASSERT_EQ(scaler->yStep, 26u);
    const auto run = Feed<std::uint8_t>(InterpolateBand8x1, source, destination, {7, 7, 7, 7});
    int total = 0;
    for (auto r : run.results) total += r;
    EXPECT_EQ(total, 16991);
    EXPECT_TRUE(scaler_test::SentinelsIntact(run.output, 16991));
    // The last line lies at 16990 * 26 = 441740, or 26.96 source lines, which gives 242.
    EXPECT_EQ(run.output.Sample(16990, 0), (16990u * 26u) * 9u / 16384u);
}

TEST_F(InterpolateTest, TemporaryBlockRefusedLeavesEverythingAsItWas) {
    const auto source = RasterOf(12, 0, 2, {{1, 2}, {3, 4}});
    // Both directions are enlarged, so the call cannot take the equal-heights path.
    const ImageFormat destination = Format(12, 0, 3, 3);
    for (auto resource : {platform::testing::Resource::Block, platform::testing::Resource::Lock}) {
        ASSERT_EQ(ScalerOpen(2, &source.format, &destination), ScalerOk);
        const ScalerState before = *scaler;
        std::uint16_t out[16];
        std::memset(out, 0x5A, sizeof out);
        // The first request for this resource fails, and the loop covers refusal of the block
        // itself and of its lock separately.
        platform::testing::FailNth(resource, 1);
        EXPECT_EQ(InterpolateBand16x1(*scaler, reinterpret_cast<const std::uint16_t*>(source.bytes.data()), out, 2),
                  ScalerNoMemory);
        // The refusal has to come before any state or output changes: the job must still stand
        // where it did before the band.
        EXPECT_EQ(std::memcmp(&before, scaler, sizeof before), 0);
        EXPECT_EQ(out[0], 0x5A5A);
        ScalerClose();
    }
}

}  // namespace
