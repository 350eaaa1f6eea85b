// The host-side area reduction that makes the lower-resolution scan: exact
// block means at whole ratios, area-weighted means at the others, and the
// page's mean brightness kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "cli/area_reduce.h"

namespace {

// Reduces a gray image of 8-bit samples and gives all destination rows.
std::vector<std::vector<float>> Reduce(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t lines, uint32_t dstWidth,
                                       uint32_t dstLines, int* rowsRead = nullptr) {
    uint32_t next = 0;
    cli::AreaReducer reducer(width, lines, dstWidth, dstLines, 1, 8, [&]() -> const void* {
        EXPECT_LT(next, lines) << "reads past the source";
        return &pixels[size_t(next++) * width];
    });
    std::vector<std::vector<float>> rows;
    for (uint32_t y = 0; y < dstLines; ++y) rows.push_back(reducer.NextRow());
    if (rowsRead != nullptr) *rowsRead = int(next);
    return rows;
}

TEST(AreaReduceTest, HalvesByTwoByTwoMeans) {
    const std::vector<uint8_t> pixels = {0, 10, 20, 30,  //
                                         2, 12, 22, 32,  //
                                         100, 100, 0, 0,  //
                                         200, 200, 0, 4};
    int read = 0;
    const auto rows = Reduce(pixels, 4, 4, 2, 2, &read);
    EXPECT_FLOAT_EQ(rows[0][0], 6);
    EXPECT_FLOAT_EQ(rows[0][1], 26);
    EXPECT_FLOAT_EQ(rows[1][0], 150);
    EXPECT_FLOAT_EQ(rows[1][1], 1);
    EXPECT_EQ(read, 4) << "every source row is read once";
}

TEST(AreaReduceTest, WeighsPixelsOnTheEdgeOfAnAreaByTheirPart) {
    // Three columns to two: each output pixel covers one and a half source pixels.
    const std::vector<uint8_t> pixels = {30, 90, 150};
    const auto rows = Reduce(pixels, 3, 1, 2, 1);
    EXPECT_FLOAT_EQ(rows[0][0], (30 * 1.0f + 90 * 0.5f) / 1.5f);
    EXPECT_FLOAT_EQ(rows[0][1], (90 * 0.5f + 150 * 1.0f) / 1.5f);
}

TEST(AreaReduceTest, KeepsTheMeanOfThePage) {
    const uint32_t width = 301, lines = 203, dstWidth = 100, dstLines = 67;
    std::vector<uint8_t> pixels(size_t(width) * lines);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 37 + i / width * 11) % 256);
    const double mean = std::accumulate(pixels.begin(), pixels.end(), 0.0) / pixels.size();
    double sum = 0;
    for (const auto& row : Reduce(pixels, width, lines, dstWidth, dstLines)) sum += std::accumulate(row.begin(), row.end(), 0.0);
    EXPECT_NEAR(sum / (dstWidth * dstLines), mean, 0.001 * mean);
}

}  // namespace
