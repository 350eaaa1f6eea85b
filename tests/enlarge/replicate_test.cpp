// Replication enlargement: the widening of a row under a map and its budget,
// the lines repeated under the line map, and the same output whatever the
// band heights.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "enlarge/kernel_job.h"
#include "resample/locked_block.h"

namespace {

using kernel_test::Feed;
using kernel_test::RasterOf;
using scaler_test::Format;
using scaler_test::LeakCheck;
using Rows = std::vector<std::vector<std::uint32_t>>;

// Checks ReplicateBand8 and ReplicateBand16 against sample values written out in full. Each test
// builds a tiny raster, opens the shared `scaler` for both geometries, then hands bands to the
// kernel through Feed, or directly where the state between calls matters. Output runs one source
// line behind the input: the newest line is held back until a later band arrives or the image
// ends. So the line counts per band change with the cut, while the finished image does not.
class ReplicateTest : public LeakCheck {};

// One row widened from 4 to `width` pixels under a given map and budget.
std::vector<std::uint32_t> WidenOneRow(const char* map, std::int32_t insertions, int width) {
    const auto source = RasterOf(8, 0, 4, {{10, 20, 30, 40}});
    const ImageFormat destination = Format(8, 0, width, 1);
    EXPECT_EQ(ScalerOpen(1, &source.format, &destination), ScalerOk);
    std::memset(scaler->xMap, 0, static_cast<std::size_t>(width));
    std::memcpy(scaler->xMap, map, 4);
    // Must equal `width` - 4, the copies needed to fill the row: 2 for a row of 6, 3 for a row of
    // 7.
    scaler->xInsertions = insertions;
    // The open planned the columns from its own map: plan them again.
    ReleaseLockedBlock(scaler->columnPlanHandle, scaler->columnPlan);
    EXPECT_EQ(PlanReplicationColumns(*scaler), ScalerOk);
    const auto run = Feed<std::uint8_t>(ReplicateBand8, source, destination, {1});
    EXPECT_EQ(run.results, std::vector<std::int16_t>{1});
    ScalerClose();
    return run.output.Row(0);
}

TEST_F(ReplicateTest, RowsFollowTheMapWithinTheirBudget) {
    using V = std::vector<std::uint32_t>;
    EXPECT_EQ(WidenOneRow("0101", 2, 6), (V{10, 20, 20, 30, 40, 40}));
    // A "1" meeting the row's last insertion is not honoured: the copy goes
    // to the row's end.
    EXPECT_EQ(WidenOneRow("0100", 1, 5), (V{10, 20, 30, 40, 40}));
    // Same map with one insertion more: the "1" now spends the first of two and doubles 20, and
    // the last goes to 40 at the row's end.
    EXPECT_EQ(WidenOneRow("0100", 2, 6), (V{10, 20, 20, 30, 40, 40}));
    // A "2" is not a count of extra copies of its own pixel: 10 comes out three times and 20 once.
    // The third insertion again falls to the row's end.
    EXPECT_EQ(WidenOneRow("1200", 3, 7), (V{10, 10, 10, 20, 30, 40, 40}));
}

TEST_F(ReplicateTest, LinesFollowTheLineMapWhateverTheBands) {
    const Rows lines = {{0, 1}, {10, 11}, {20, 21}, {30, 31}, {40, 41}};
    const auto source = RasterOf(8, 0, 2, lines);
    const ImageFormat destination = Format(8, 0, 2, 8);
    struct Cut {
        std::vector<int> heights;
        std::vector<std::int16_t> results;
    };
    for (const Cut& cut : std::vector<Cut>{{{5}, {8}}, {{2, 3}, {2, 6}}, {{1, 4}, {0, 8}}, {{2, 2, 1}, {2, 3, 3}},
                                           {{1, 1, 1, 1, 1}, {0, 2, 1, 2, 3}}}) {
        ASSERT_EQ(ScalerOpen(1, &source.format, &destination), ScalerOk);
        ASSERT_EQ(std::string(scaler->yMap, 5), "10101");
        auto heights = cut.heights;
        heights.push_back(2);  // past the image's end: nothing more
        auto results = cut.results;
        results.push_back(0);
        const auto run = Feed<std::uint8_t>(ReplicateBand8, source, destination, heights);
        EXPECT_EQ(run.results, results);
        const std::vector<int> order = {0, 0, 1, 2, 2, 3, 4, 4};
        for (int m = 0; m < 8; ++m) EXPECT_EQ(run.output.Row(m), lines[order[m]]) << "line " << m;
        EXPECT_TRUE(scaler_test::SentinelsIntact(run.output, 8));
        ScalerClose();
    }
}

TEST_F(ReplicateTest, FirstBandOfOneLineIsCarriedAndEmptyBandsChangeNothing) {
    const auto source = RasterOf(8, 1, 2, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
    const ImageFormat destination = Format(8, 1, 3, 3);
    ASSERT_EQ(ScalerOpen(1, &source.format, &destination), ScalerOk);
    // The comparison covers the state's own bytes, pointers included, but not the contents of
    // blocks such as the column plan.
    const ScalerState before = *scaler;
    std::uint8_t untouched[16];
    std::memset(untouched, 0x5A, sizeof untouched);
    EXPECT_EQ(ReplicateBand8(*scaler, source.bytes.data(), untouched, 0), 0);
    EXPECT_EQ(std::memcmp(&before, scaler, sizeof before), 0);
    EXPECT_EQ(untouched[0], 0x5A);

    EXPECT_EQ(ReplicateBand8(*scaler, source.bytes.data(), untouched, 1), 0);
    EXPECT_EQ(scaler->firstBand, 0u);
    // The held line still counts as to go, because none of its output has been written.
    EXPECT_EQ(scaler->srcLinesToGo, 2);
    // 2 -> 3 pixels under the map "01" with one insertion: the copy goes to
    // the row's end.
    EXPECT_EQ(std::vector<std::uint8_t>(scaler->carry8, scaler->carry8 + 9),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 4, 5, 6}));
    EXPECT_EQ(untouched[0], 0x5A);
}

TEST_F(ReplicateTest, OneSourceLineGivesEveryDestinationLine) {
    const auto source = RasterOf(12, 0, 3, {{4095, 0, 7}});
    const ImageFormat destination = Format(12, 0, 5, 6);
    ASSERT_EQ(ScalerOpen(1, &source.format, &destination), ScalerOk);
    const auto run = Feed<std::uint16_t>(ReplicateBand16, source, destination, {1});
    // The only band is also the last, so its line is not held back and all six copies come at
    // once.
    EXPECT_EQ(run.results, std::vector<std::int16_t>{6});
    for (int m = 0; m < 6; ++m) EXPECT_EQ(run.output.Row(m), (std::vector<std::uint32_t>{4095, 4095, 0, 7, 7}));
}

// Four-sample pixels at 10 and 12 bits are replicated whole, not as three
// samples.
TEST_F(ReplicateTest, FourSamplePixelsAtTwelveBits) {
    const auto source = RasterOf(12, 2, 2, {{1, 2, 3, 4, 5, 6, 7, 8}});
    const ImageFormat destination = Format(12, 2, 3, 1);
    ASSERT_EQ(ScalerOpen(1, &source.format, &destination), ScalerOk);
    const auto run = Feed<std::uint16_t>(ReplicateBand16, source, destination, {1});
    // The single insertion repeats the second pixel, so all of 5, 6, 7, 8 must come again; a step
    // of three samples would break the groups.
    EXPECT_EQ(run.output.Row(0), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8}));
    EXPECT_TRUE(scaler_test::SentinelsIntact(run.output, 1));
}

TEST_F(ReplicateTest, TemporaryBlockRefusedLeavesEverythingAsItWas) {
    const auto source = RasterOf(8, 0, 2, {{1, 2}, {3, 4}});
    const ImageFormat destination = Format(8, 0, 3, 3);
    for (auto resource : {platform::testing::Resource::Block, platform::testing::Resource::Lock}) {
        ASSERT_EQ(ScalerOpen(1, &source.format, &destination), ScalerOk);
        const ScalerState before = *scaler;
        std::uint8_t out[16];
        std::memset(out, 0x5A, sizeof out);
        // Set after the open, whose own requests must succeed, so that the refusal meets the
        // kernel's request.
        platform::testing::FailNth(resource, 1);
        EXPECT_EQ(ReplicateBand8(*scaler, source.bytes.data(), out, 2), ScalerNoMemory);
        // With state and output unchanged, a refused band has not been counted as consumed.
        EXPECT_EQ(std::memcmp(&before, scaler, sizeof before), 0);
        EXPECT_EQ(out[0], 0x5A);
        ScalerClose();
    }
}

}  // namespace
