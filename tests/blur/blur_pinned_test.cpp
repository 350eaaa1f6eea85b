// The blurred bytes pinned: a checksum of the whole-raster blur of a few
// images at every depth, one and three samples, and a range of kernels, so
// that any change to the arithmetic or the order of the passes that moves a
// single output byte is caught. The checksums were recorded from the plain
// scalar passes; the passes in lanes must reproduce them exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "blur/blur_image.h"
#include "blur/blur_kernel.h"
#include "blur/blur_loops.h"
#include "blur/blur_stream.h"

namespace {

struct Depth {
    int32_t bytes;
    uint32_t maxValue;
};

struct KernelCase {
    int16_t mode, periodX, periodY;
};

constexpr Depth kDepths[] = {{1, 255}, {2, 1023}, {2, 4095}};
constexpr int kSampleCounts[] = {1, 3};
constexpr KernelCase kKernels[] = {
    {blur::kModeDescreen, 2, 2},   {blur::kModeDescreen, 3, 3},  {blur::kModeDescreen, 4, 4},
    {blur::kModeDescreen, 7, 5},   {blur::kModeDescreen, 8, 8},  {blur::kModeDescreen, 16, 16},
    {blur::kModeDescreen, 17, 12}, {blur::kModeDescreen, 40, 33}, {blur::kModeBoxTwice, 5, 6},
    {blur::kModeSmooth, 6, 9},
};

// Rows at odd strides with stray bytes between them. Noise covers the whole
// range; the dot screen of full-on and full-off samples makes the sharpened
// kernels overshoot at both ends; on the wide depths some words lie above
// the top value.
std::vector<uint8_t> Image(int pattern, int32_t width, int32_t lines, int samples, const Depth& depth,
                           std::size_t stride) {
    std::vector<uint8_t> image(stride * lines, 0xA5);
    uint32_t state = 977u * pattern + 13u * samples + depth.maxValue;
    for (int32_t y = 0; y < lines; ++y) {
        for (int32_t i = 0; i < width * samples; ++i) {
            state = state * 1664525u + 1013904223u;
            const int32_t x = i / samples;
            uint32_t value = 0;
            if (pattern == 0) {
                value = (state >> 8) % (depth.maxValue + 1);
                if (depth.bytes == 2 && (state >> 28) == 0) value = 0xFFFF - (state >> 20 & 0xFF);
            } else {
                value = ((x + 2 * (i % samples)) % 5 < 2 && (y + x / 3) % 4 < 2) ? depth.maxValue : 0;
            }
            uint8_t* at = image.data() + stride * y + static_cast<std::size_t>(i) * depth.bytes;
            at[0] = static_cast<uint8_t>(value);
            if (depth.bytes == 2) at[1] = static_cast<uint8_t>(value >> 8);
        }
    }
    return image;
}

uint64_t Fnv(const std::vector<uint8_t>& bytes, uint64_t hash) {
    for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211u;
    return hash;
}

// One checksum per depth and sample count, over every kernel and image.
uint64_t Checksum(const Depth& depth, int samples) {
    uint64_t hash = 14695981039346656037u;
    const int32_t sizes[][2] = {{67, 45}, {3, 70}, {130, 9}};
    for (const KernelCase& k : kKernels) {
        blur::Kernel kernel;
        EXPECT_TRUE(blur::ChooseKernel(k.mode, k.periodX, k.periodY, samples, &kernel));
        for (int pattern = 0; pattern < 2; ++pattern) {
            for (const auto& size : sizes) {
                const int32_t width = size[0], lines = size[1];
                const std::size_t rowBytes = static_cast<std::size_t>(width) * samples * depth.bytes;
                const std::vector<uint8_t> src = Image(pattern, width, lines, samples, depth, rowBytes + 3);
                std::vector<uint8_t> dst((rowBytes + 1) * lines, 0x5A);
                const blur::StreamFormat format{width, lines, samples, depth.bytes, depth.maxValue};
                EXPECT_TRUE(blur::BlurRaster(src.data(), rowBytes + 3, dst.data(), rowBytes + 1, format, kernel));
                hash = Fnv(dst, hash);
            }
        }
    }
    return hash;
}

TEST(BlurPinned, OutputBytesAreUnchanged) {
    const uint64_t expected[3][2] = {
        {0x36f99e310ff442d3u, 0xffff69d0b5d60ceeu},
        {0x8015a96da5e072f5u, 0x9f6aa223507bcca1u},
        {0xd2e8851f8707374fu, 0x82147c0b23459b1bu},
    };
    for (blur::Loops level : {blur::Loops::kPlain, blur::Loops::kBase, blur::Loops::kWide}) {
        blur::LimitLoops(level);
        const bool plain = level == blur::Loops::kPlain;
        for (int d = 0; d < 3; ++d) {
            for (int s = 0; s < 2; ++s) {
                const uint64_t actual = Checksum(kDepths[d], kSampleCounts[s]);
                EXPECT_EQ(actual, expected[d][s]) << (plain ? "plain" : "lanes") << ", max " << kDepths[d].maxValue
                                                  << ", samples " << kSampleCounts[s] << ": 0x" << std::hex << actual
                                                  << "u";
            }
        }
    }
    blur::LimitLoops(blur::Loops::kWide);
}

}  // namespace
