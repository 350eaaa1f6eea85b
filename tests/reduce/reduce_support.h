// Test support for the reduction engine: images of either sample size, a
// direct whole-image model of each variant to compare band output with, and
// a runner that feeds an image through ReducerBand in a given cutting.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "platform/platform.h"
#include "reduce/reducer_context.h"

namespace reducetest {

// A fixture that resets the platform layer's test hook and checks that the
// test leaves no heap block behind.
class HeapCheckedTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testing::Reset();
        heapBefore = platform::testing::OutstandingHeap();
    }
    void TearDown() override {
        EXPECT_EQ(platform::testing::OutstandingHeap(), heapBefore) << "heap blocks left behind";
        platform::testing::Reset();
    }
    long heapBefore = 0;
};

// An image of `width` x `lines` pixels of `spp` samples, `sampleBytes` bytes
// each, with rows `stride` bytes apart (at least the packed row).
struct Image {
    int32_t width = 0;
    int32_t lines = 0;
    int spp = 1;
    int sampleBytes = 1;
    int32_t stride = 0;
    std::vector<uint8_t> bytes;

    Image() = default;
    Image(int32_t w, int32_t h, int samplesPerPixel, int bytesPerSample, int32_t padding = 0, uint8_t fill = 0)
        : width(w), lines(h), spp(samplesPerPixel), sampleBytes(bytesPerSample),
          stride(w * samplesPerPixel * bytesPerSample + padding),
          bytes(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h), fill) {}

    int32_t RowBytes() const { return width * spp * sampleBytes; }
    uint8_t* Row(int32_t y) { return bytes.data() + static_cast<std::size_t>(stride) * y; }
    const uint8_t* Row(int32_t y) const { return bytes.data() + static_cast<std::size_t>(stride) * y; }

    uint32_t At(int32_t x, int32_t y, int s = 0) const {
        const std::size_t i = static_cast<std::size_t>(x) * spp + s;
        if (sampleBytes == 1) return Row(y)[i];
        uint16_t v;
        std::memcpy(&v, Row(y) + 2 * i, 2);
        return v;
    }
    void Set(int32_t x, int32_t y, int s, uint32_t value) {
        const std::size_t i = static_cast<std::size_t>(x) * spp + s;
        if (sampleBytes == 1) {
            Row(y)[i] = static_cast<uint8_t>(value);
        } else {
            const uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(Row(y) + 2 * i, &v, 2);
        }
    }
    // The samples of one row, in order.
    std::vector<uint32_t> RowSamples(int32_t y) const {
        std::vector<uint32_t> out;
        for (int32_t x = 0; x < width; ++x)
            for (int s = 0; s < spp; ++s) out.push_back(At(x, y, s));
        return out;
    }
    // Only the packed samples of every row, without the padding.
    std::vector<uint8_t> Packed() const {
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < lines; ++y) out.insert(out.end(), Row(y), Row(y) + RowBytes());
        return out;
    }
};

inline int SamplesOf(int16_t pixelKind) {
    switch (pixelKind) {
        case 0: return 1;
        case 1:
        case 4: return 3;
        default: return 4;
    }
}

inline Image RandomImage(int32_t w, int32_t h, int spp, int bits, std::mt19937& rng, int32_t padding = 0) {
    Image image(w, h, spp, (bits + 7) / 8, padding, 0xA5);
    std::uniform_int_distribution<uint32_t> value(0, (1u << (bits == 1 ? 8 : bits)) - 1);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int s = 0; s < spp; ++s) image.Set(x, y, s, value(rng));
    return image;
}

// The whole destination of a reduction, computed directly from the context's
// tables and steps with the engine's formulas: decimation keeps the columns
// and lines that are not left out, linear blends along and then across at
// m * step, area takes the truncated mean of each whole block.
inline uint32_t Blend(uint32_t a, uint32_t b, uint32_t f) { return (a * (16384 - f) + b * f) >> 14; }

inline Image Model(const ReducerContext& c, const Image& src) {
    Image dst(c.dstWidth, c.dstLines, src.spp, src.sampleBytes);
    if (c.method == 1) {
        auto kept = [](const int32_t* table, int32_t size) {
            std::vector<int32_t> out;
            for (int32_t i = 0, e = 0; i < size; ++i) {
                if (table[e] == i) {
                    ++e;
                    continue;
                }
                out.push_back(i);
            }
            return out;
        };
        const auto cols = kept(c.columnTable, c.srcWidth);
        const auto rows = kept(c.lineTable, c.srcLines);
        for (int32_t y = 0; y < c.dstLines; ++y)
            for (int32_t x = 0; x < c.dstWidth; ++x)
                for (int s = 0; s < src.spp; ++s) dst.Set(x, y, s, src.At(cols[x], rows[y], s));
    } else if (c.linear) {
        auto along = [&](int32_t y, int32_t m, int s) {
            const uint32_t p = static_cast<uint32_t>(m) * c.xStep;
            const int32_t k = static_cast<int32_t>(p >> 14);
            const int32_t k1 = k + 1 < c.srcWidth ? k + 1 : k;
            return Blend(src.At(k, y, s), src.At(k1, y, s), p & 16383);
        };
        for (int32_t n = 0; n < c.dstLines; ++n) {
            const uint32_t q = static_cast<uint32_t>(n) * c.yStep;
            const int32_t j = static_cast<int32_t>(q >> 14);
            const int32_t j1 = j + 1 < c.srcLines ? j + 1 : j;
            for (int32_t m = 0; m < c.dstWidth; ++m)
                for (int s = 0; s < src.spp; ++s) dst.Set(m, n, s, Blend(along(j, m, s), along(j1, m, s), q & 16383));
        }
    } else {
        for (int32_t n = 0; n < c.dstLines; ++n) {
            const int32_t y0 = n == 0 ? 0 : c.lineTable[n - 1];
            for (int32_t m = 0; m < c.dstWidth; ++m) {
                const int32_t x0 = m == 0 ? 0 : c.columnTable[m - 1];
                for (int s = 0; s < src.spp; ++s) {
                    uint64_t sum = 0;
                    for (int32_t y = y0; y < c.lineTable[n]; ++y)
                        for (int32_t x = x0; x < c.columnTable[m]; ++x) sum += src.At(x, y, s);
                    const uint64_t count = static_cast<uint64_t>(c.lineTable[n] - y0) * (c.columnTable[m] - x0);
                    dst.Set(m, n, s, static_cast<uint32_t>(sum / count));
                }
            }
        }
    }
    return dst;
}

// Feeds `src` through the context in bands of the given heights and collects
// the destination lines (at `dst`'s stride) and each band's result.
struct BandRun {
    std::vector<int16_t> results;
    int32_t total = 0;
};

inline BandRun RunBands(ReducerContext* context, const Image& src, Image& dst, const std::vector<int32_t>& heights) {
    BandRun run;
    int32_t line = 0;
    int32_t out = 0;
    for (int32_t h : heights) {
        // Past the last destination line the address is only an end: a band
        // that wrote there would show under the sanitizer.
        uint8_t* at = dst.bytes.data() + static_cast<std::size_t>(dst.stride) * std::min(out, dst.lines);
        const int16_t r = ReducerBand(context, src.Row(line), at, static_cast<uint32_t>(h));
        run.results.push_back(r);
        if (r > 0) {
            out += r;
            run.total += r;
        }
        line += h;
    }
    return run;
}

// A random cutting of `lines` into bands of 1 to `tallest` lines.
inline std::vector<int32_t> RandomCutting(int32_t lines, int32_t tallest, std::mt19937& rng) {
    std::vector<int32_t> heights;
    std::uniform_int_distribution<int32_t> height(1, tallest);
    for (int32_t left = lines; left > 0;) {
        const int32_t h = std::min(left, height(rng));
        heights.push_back(h);
        left -= h;
    }
    return heights;
}

}  // namespace reducetest
