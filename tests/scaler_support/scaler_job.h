// Test support for the resampler: images with any stride, a job driver that
// feeds a source through ScalerOpen/ScalerBand/ScalerClose in bands of given
// heights, and sentinel checks on the bytes between rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/platform.h"
#include "resample/resample.h"
#include "resample/scaler_state.h"

namespace scaler_test {

constexpr std::uint8_t kSentinel = 0xA5;

// A raster in memory: rows `stride` bytes apart, samples of one byte (8 bits)
// or one 16-bit word (10, 12 bits), the bytes after each row's samples left at
// the sentinel.
struct Raster {
    ImageFormat format{};
    std::vector<std::uint8_t> bytes;

    int Spp() const { return SamplesPerPixel(format.pixelKind); }
    int Unit() const { return format.bitsPerSample > 8 ? 2 : 1; }
    std::size_t RowSamples() const { return static_cast<std::size_t>(format.width) * Spp(); }
    std::size_t RowBytes() const { return RowSamples() * Unit(); }

    std::uint32_t Sample(int line, std::size_t i) const {
        const std::uint8_t* p = bytes.data() + static_cast<std::size_t>(line) * format.stride + i * Unit();
        return Unit() == 1 ? p[0] : static_cast<std::uint32_t>(p[0] | (p[1] << 8));
    }
    void SetSample(int line, std::size_t i, std::uint32_t value) {
        std::uint8_t* p = bytes.data() + static_cast<std::size_t>(line) * format.stride + i * Unit();
        p[0] = static_cast<std::uint8_t>(value);
        if (Unit() == 2) p[1] = static_cast<std::uint8_t>(value >> 8);
    }
    std::vector<std::uint32_t> Row(int line) const {
        std::vector<std::uint32_t> row(RowSamples());
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = Sample(line, i);
        return row;
    }
    // The samples of every row, without the bytes between rows.
    std::vector<std::uint32_t> Samples() const {
        std::vector<std::uint32_t> all;
        for (int y = 0; y < format.lines; ++y) {
            const auto row = Row(y);
            all.insert(all.end(), row.begin(), row.end());
        }
        return all;
    }
};

// A format; a stride of 0 means packed rows, `padding` bytes are added to it.
inline ImageFormat Format(int bits, int kind, int width, int lines, std::uint32_t padding = 0) {
    ImageFormat f{};
    f.bitsPerSample = static_cast<std::uint16_t>(bits);
    f.pixelKind = static_cast<std::int16_t>(kind);
    f.width = width;
    f.lines = lines;
    f.stride = static_cast<std::uint32_t>(width * SamplesPerPixel(kind) * (bits > 8 ? 2 : 1)) + padding;
    return f;
}

// A raster of `lines` rows (plus `extraLines` more of room), all sentinel.
inline Raster Blank(ImageFormat format, int extraLines = 0) {
    Raster r;
    r.format = format;
    r.bytes.assign(static_cast<std::size_t>(format.lines + extraLines) * format.stride + 64, kSentinel);
    return r;
}

inline Raster RandomRaster(ImageFormat format, std::mt19937& rng) {
    Raster r = Blank(format);
    const std::uint32_t top = (1u << format.bitsPerSample) - 1;
    std::uniform_int_distribution<std::uint32_t> value(0, top);
    for (int y = 0; y < format.lines; ++y)
        for (std::size_t i = 0; i < r.RowSamples(); ++i) r.SetSample(y, i, value(rng));
    return r;
}

// True when every byte outside the first `lines` rows' samples still holds
// the sentinel: the bytes between rows and those after the last row.
inline bool SentinelsIntact(const Raster& r, int lines) {
    for (std::size_t b = 0; b < r.bytes.size(); ++b) {
        const std::size_t line = b / r.format.stride, col = b % r.format.stride;
        const bool sample = line < static_cast<std::size_t>(lines) && col < r.RowBytes();
        if (!sample && r.bytes[b] != kSentinel) return false;
    }
    return true;
}

struct JobResult {
    std::int16_t openStatus = 0;
    std::vector<std::int16_t> bandResults;
    int linesWritten = 0;
    Raster output;
};

// Runs one job: opens, feeds the source in bands of the given heights (the
// last height repeats until the source is used up), advances the output by
// each band's lines and closes. The output has room for every destination
// line plus `slack` more rows, which the mixed paths may use for the reduced
// lines of the last band.
inline JobResult RunJob(std::uint16_t method, const Raster& source, ImageFormat destination,
                        std::vector<int> heights, int slack = 0) {
    JobResult job;
    job.output = Blank(destination, slack);
    job.openStatus = ScalerOpen(method, &source.format, &destination);
    if (job.openStatus == ScalerOk) {
        int line = 0;
        std::size_t h = 0;
        while (line < source.format.lines) {
            const int height = std::min(heights[std::min(h, heights.size() - 1)], source.format.lines - line);
            ++h;
            const std::int16_t result =
                ScalerBand(source.bytes.data() + static_cast<std::size_t>(line) * source.format.stride,
                           job.output.bytes.data() + static_cast<std::size_t>(job.linesWritten) * destination.stride,
                           static_cast<std::uint32_t>(height));
            job.bandResults.push_back(result);
            if (result < 0) break;
            job.linesWritten += result;
            line += height;
        }
    }
    ScalerClose();
    return job;
}

// Random band heights that add up to `lines`.
inline std::vector<int> RandomCutting(int lines, std::mt19937& rng) {
    std::vector<int> heights;
    std::uniform_int_distribution<int> pick(1, std::max(1, lines / 3 + 1));
    for (int left = lines; left > 0;) {
        const int h = std::min(left, pick(rng));
        heights.push_back(h);
        left -= h;
    }
    return heights;
}

// Checks that a test leaves no block, lock or heap allocation behind.
class LeakCheck : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testing::Reset();
        blocks_ = platform::testing::OutstandingBlocks();
        heap_ = platform::testing::OutstandingHeap();
    }
    void TearDown() override {
        ScalerClose();
        platform::testing::Reset();
        EXPECT_EQ(platform::testing::OutstandingBlocks(), blocks_);
        EXPECT_EQ(platform::testing::LockedBlocks(), 0);
        EXPECT_EQ(platform::testing::OutstandingHeap(), heap_);
    }

private:
    long blocks_ = 0;
    long heap_ = 0;
};

}  // namespace scaler_test
