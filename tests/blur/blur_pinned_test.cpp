// The blurred bytes pinned: a checksum of the whole-raster blur of a few
// images for each kernel of a range, at every depth, one and three samples,
// so that any change to the arithmetic or the order of the passes that moves
// a single output byte is caught, and the row that fails says where. The
// checksums were recorded from the plain reference loops; every vector
// level must reproduce them exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "blur/blur_image.h"
#include "blur/blur_kernel.h"
#include "blur/blur_loops.h"
#include "blur/blur_smooth.h"
#include "blur/blur_stream.h"
#include "platform/vector_isa.h"

namespace {

struct Depth {
    int32_t bytes;
    uint32_t maxValue;
};

struct KernelCase {
    int16_t mode, periodX, periodY;
};

constexpr Depth kDepths[] = {{1, 255}, {2, 1023}, {2, 4095}, {2, 65535}};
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

// One checksum per kernel, depth and sample count, over both images at
// every size.
uint64_t Checksum(const KernelCase& k, const Depth& depth, int samples) {
    uint64_t hash = 14695981039346656037u;
    const int32_t sizes[][2] = {{67, 45}, {3, 70}, {130, 9}};
    blur::Kernel kernel;
    EXPECT_TRUE(blur::ChooseKernel(k.mode, k.periodX, k.periodY, samples, &kernel));
    // 0 for a kernel the stream refuses at this depth.
    if (!blur::StreamServes(blur::StreamFormat{1, 1, samples, depth.bytes, depth.maxValue}, kernel)) return 0;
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
    return hash;
}

std::string RowName(const KernelCase& k, const Depth& depth, int samples) {
    const char* mode = k.mode == blur::kModeDescreen ? "descreen" : k.mode == blur::kModeBoxTwice ? "box" : "smooth";
    const int bits = depth.maxValue == 255 ? 8 : depth.maxValue == 1023 ? 10 : depth.maxValue == 4095 ? 12 : 16;
    return std::string(mode) + " " + std::to_string(k.periodX) + "x" + std::to_string(k.periodY) + ", " +
           std::to_string(bits) + "-bit " + (samples == 1 ? "gray" : "RGB");
}

// Checksums by kernel (kKernels), then depth (kDepths), then gray and RGB,
// recorded from the plain reference loops; the gray descreening ones again
// when smooth content took the diagonal boxes (blur_diagonal.h), which the
// plain computation of blur_host.cpp reproduces; the colour descreening ones
// again when colour took the edge-aware smoothing (blur_smooth.h) and the
// blend of its luminance alone; the gray ones again when the gray measure's
// energy window grew to three periods; the colour ones again when the
// smoothing gave detail back some of its contrast; the gray descreening
// ones again where the band-stop at the screen's own frequencies found a
// screen in the noise or the dots (blur_bandstop.h), which the plain
// computation of blur_host.cpp reproduces; the colour descreening ones
// again when the presence weight took the direction of the upper band's
// energy into account (one direction, as lines and edges have, spares the
// pixel). The 16-bit ones were recorded
// when the presence measure took deep words at 12 bits, and are 0 for the
// sharpened gray kernel of period 16, whose sums at 16 bits the stream
// refuses.
constexpr uint64_t kPinned[10][4][2] = {
    {{0xbbfc7b27368b2ac6u, 0xbc74700a0439e47eu}, {0xcb8d09bcd3dfe70du, 0xb3cc8bf5be95de97u}, {0x9b2901c82153bf37u, 0x17a8a8494dea4d73u}, {0x7dc754f065c5a729u, 0xffce81bab5b34031u}},
    {{0xedb05087efb41b93u, 0xd363f29afee8b616u}, {0xf2f8fc8545be21e7u, 0xd15c14760e7c874au}, {0xb2bb7620c951b2cdu, 0x796325ce69362186u}, {0xe2a4e78ebbdd7a27u, 0x5f9d73d55761e39du}},
    {{0x7849811dcf74eb89u, 0x8b2e2559f8f8f896u}, {0xe6e4f8b447365aa3u, 0xaa831ab5b1d77cbfu}, {0x1fb535efaec263eu, 0xd11be00e63f27764u}, {0xb25fedc773d45a8fu, 0x10e314322bcefc0u}},
    {{0xe1e20f41e84e2bbu, 0x24a04df6f8b9012cu}, {0x6d63367d09bb080du, 0xb76e453afc62b189u}, {0x45e7a7978c34ae4fu, 0xf4567e2d05ebd7eeu}, {0x3af8ffa4e1b1067fu, 0x45ab79744beb9caau}},
    {{0x47eeb280ae1a6518u, 0x23b928f3ae8d795eu}, {0xa9085f462863f25bu, 0x6f448c0bb780c4dcu}, {0x7448f9de681dca6du, 0x9b66f06eb7f66a4au}, {0xb5b3f98c523b9d81u, 0x4ab780df8b24176u}},
    {{0x5bde596d756c61a8u, 0x9cf20694ad55bafeu}, {0x48bd54df386ec26du, 0x294b5a006d7aab4bu}, {0x2a61b6b116f44c24u, 0x1e1269d78168fa79u}, {0x0u, 0xac42eac3d4b23505u}},
    {{0xca5ad82818abd0e4u, 0x5dddc01952cd1ceeu}, {0x24e837dda0d91cc8u, 0x1c1b8a0ac8101721u}, {0xc6895141ec0a98c6u, 0x1532318a7c645969u}, {0x164ce19754072f20u, 0xd426373d02c09b47u}},
    {{0xa68851b8a0597c38u, 0x2988f432708cddfdu}, {0xd2ba4db30ea3d3d2u, 0xd948da90615504dfu}, {0xe8ad7af9342a2276u, 0x2ccb9d79b2ac60f0u}, {0x26225b85d5e146f3u, 0xc8e2da6db28fa276u}},
    {{0xb6ad880eb0a76fc2u, 0xbf5dcd5c943ba13eu}, {0xade4c297eb171769u, 0xf2a73e0acd608cd1u}, {0xcb98994d6e3925du, 0xd88d4d0063396b94u}, {0x89fc98051d8b5d8bu, 0xc0554559d3646b1bu}},
    {{0xd7a2f0b57928836u, 0xed1f4bfa38c2a651u}, {0xb3d274a6b70a370u, 0x4ffbd4f8362659abu}, {0xd9b814788e9ac9dau, 0x87c45adad2917250u}, {0xd70faddeb72e59aeu, 0x376c2307f2a0657du}},
};

// Every level of the loops gives the reference's bytes; a failing row names
// its kernel, depth and layout, and the level.
TEST(BlurPinned, OutputBytesAreUnchangedAtEveryLoopLevel) {
    const blur::Loops suiteLevel = blur::ActiveLoops();
    for (blur::Loops level : {blur::Loops::kPlain, blur::Loops::kBase, blur::Loops::kWide, blur::Loops::kWider}) {
        blur::LimitLoops(level);
        const char* const names[] = {"plain", "base", "wide", "wider"};
        const char* name = names[static_cast<int>(level)];
        for (int k = 0; k < 10; ++k) {
            for (int d = 0; d < 4; ++d) {
                for (int s = 0; s < 2; ++s) {
                    const uint64_t actual = Checksum(kKernels[k], kDepths[d], kSampleCounts[s]);
                    EXPECT_EQ(actual, kPinned[k][d][s]) << name << " loops, " << RowName(kKernels[k], kDepths[d], kSampleCounts[s])
                                                        << ": 0x" << std::hex << actual << "u";
                }
            }
        }
    }
    blur::LimitLoops(suiteLevel);
}

// Lines a few thousand pixels wide, in as many lanes as each level runs,
// the last lane short: every level gives the plain loops' bytes, which run
// the whole line in one lane.
TEST(BlurPinned, WideLinesAtEveryLoopLevelEqualThePlainLoops) {
    const blur::Loops suiteLevel = blur::ActiveLoops();
    const KernelCase kernels[] = {{blur::kModeDescreen, 4, 4},  {blur::kModeDescreen, 16, 16},
                                  {blur::kModeDescreen, 40, 33}, {blur::kModeSmooth, 6, 9},
                                  {blur::kModeBoxTwice, 3, 3}};
    for (const KernelCase& k : kernels) {
        for (const Depth& depth : {kDepths[0], kDepths[2]}) {
            for (int samples : kSampleCounts) {
                blur::Kernel kernel;
                ASSERT_TRUE(blur::ChooseKernel(k.mode, k.periodX, k.periodY, samples, &kernel));
                const int32_t width = 2903, lines = 12;
                const std::size_t rowBytes = static_cast<std::size_t>(width) * samples * depth.bytes;
                const std::vector<uint8_t> src = Image(0, width, lines, samples, depth, rowBytes);
                const blur::StreamFormat format{width, lines, samples, depth.bytes, depth.maxValue};
                std::vector<uint8_t> plain(rowBytes * lines);
                blur::LimitLoops(blur::Loops::kPlain);
                ASSERT_TRUE(blur::BlurRaster(src.data(), rowBytes, plain.data(), rowBytes, format, kernel));
                for (blur::Loops level : {blur::Loops::kBase, blur::Loops::kWide, blur::Loops::kWider}) {
                    blur::LimitLoops(level);
                    std::vector<uint8_t> dst(rowBytes * lines);
                    ASSERT_TRUE(blur::BlurRaster(src.data(), rowBytes, dst.data(), rowBytes, format, kernel));
                    EXPECT_TRUE(dst == plain) << "level " << static_cast<int>(level) << ", "
                                              << RowName(k, depth, samples);
                }
            }
        }
    }
    blur::LimitLoops(suiteLevel);
}

// The edge-aware smoothing alone, gray and colour, on a noisy line and on
// the dot screen (the pixels that keep their step and those that take the
// mean), its window narrower and wider than the line is tall: every level
// gives the plain loops' bytes. Colour rows finished straight into their
// blend with a scan give the plain loops' finished rows blended by the plain
// luminance blend, each row's weights from none of the scan to all of it.
TEST(BlurPinned, SmoothingAtEveryLoopLevelEqualsThePlainLoops) {
    const blur::Loops suiteLevel = blur::ActiveLoops();
    const int32_t width = 1001, lines = 14;
    std::vector<uint16_t> weights(static_cast<std::size_t>(width) * lines);
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<uint16_t>((i * 37 + i / width) % 257);
    // The rows of `src` smoothed; with `scan`, each blended with its row.
    auto smooth = [&](const std::vector<uint8_t>& src, const std::vector<uint8_t>* scan, int samples,
                      const Depth& depth, int window) {
        const std::size_t rowBytes = static_cast<std::size_t>(width) * samples * depth.bytes;
        blur::SmoothStream stream;
        EXPECT_TRUE(blur::SmoothOpen(stream, width, lines, samples, depth.bytes, depth.maxValue, window,
                                     window + 2, blur::LoopTableOf(blur::ActiveLoops())));
        std::vector<uint8_t> out(rowBytes * lines);
        int32_t done = 0;
        for (int32_t y = 0; y < lines; ++y) {
            blur::SmoothPush(stream, src.data() + rowBytes * y);
            for (; blur::SmoothReady(stream); ++done) {
                uint8_t* to = out.data() + rowBytes * done;
                if (scan == nullptr) {
                    blur::SmoothEmit(stream, to);
                } else {
                    blur::SmoothEmitBlended(stream, to, scan->data() + rowBytes * done,
                                            weights.data() + static_cast<std::size_t>(width) * done);
                }
            }
        }
        EXPECT_EQ(done, lines);
        blur::SmoothClose(stream);
        return out;
    };
    for (int pattern : {0, 1}) {
        for (const Depth& depth : {kDepths[0], kDepths[2]}) {
            for (int samples : kSampleCounts) {
                for (int window : {3, 33}) {
                    const std::size_t rowBytes = static_cast<std::size_t>(width) * samples * depth.bytes;
                    const std::vector<uint8_t> src = Image(pattern, width, lines, samples, depth, rowBytes);
                    const std::vector<uint8_t> scan = Image(1 - pattern, width, lines, samples, depth, rowBytes);
                    blur::LimitLoops(blur::Loops::kPlain);
                    const std::vector<uint8_t> plain = smooth(src, nullptr, samples, depth, window);
                    std::vector<uint8_t> blended(plain.size());
                    for (int32_t y = 0; y < lines && samples == 3; ++y) {
                        blur::LoopTableOf(blur::Loops::kPlain)
                            .blendLuma[depth.bytes - 1](scan.data() + rowBytes * y, plain.data() + rowBytes * y,
                                                        weights.data() + static_cast<std::size_t>(width) * y,
                                                        blended.data() + rowBytes * y, width, depth.maxValue);
                    }
                    for (blur::Loops level : {blur::Loops::kPlain, blur::Loops::kBase, blur::Loops::kWide,
                                              blur::Loops::kWider}) {
                        blur::LimitLoops(level);
                        const auto where = testing::Message() << "level " << static_cast<int>(level) << ", pattern "
                                                              << pattern << ", " << depth.maxValue << ", " << samples
                                                              << " samples, window " << window;
                        if (level != blur::Loops::kPlain) {
                            EXPECT_TRUE(smooth(src, nullptr, samples, depth, window) == plain) << where;
                        }
                        if (samples == 3) {
                            EXPECT_TRUE(smooth(src, &scan, samples, depth, window) == blended) << "blended, " << where;
                        }
                    }
                }
            }
        }
    }
    blur::LimitLoops(suiteLevel);
}

// A processor with AVX2, or AVX-512, runs the wide loops: the build
// compiled them and the choice at open finds them; a level capped below
// the processor's is the one taken.
TEST(BlurLoops, TheProcessorsWidestLevelIsTaken) {
#if defined(__x86_64__)
    const platform::VectorIsa isa = platform::ProcessorVectorIsa();
    const blur::Loops widest = isa >= platform::VectorIsa::kAvx512 ? blur::Loops::kWider
                               : isa >= platform::VectorIsa::kAvx2 ? blur::Loops::kWide
                                                                   : blur::Loops::kBase;
    EXPECT_EQ(blur::ProcessorLoops(), widest);
    EXPECT_EQ(blur::LoopTableOf(blur::Loops::kWider).level, widest);
    if (widest >= blur::Loops::kWide) {
        EXPECT_EQ(blur::LoopTableOf(blur::Loops::kWide).level, blur::Loops::kWide);
    }
#endif
    EXPECT_EQ(blur::LoopTableOf(blur::Loops::kPlain).level, blur::Loops::kPlain);
    EXPECT_GE(blur::ProcessorLoops(), blur::Loops::kBase);
}

}  // namespace
