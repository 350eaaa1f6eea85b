// The TIFF and PNG layouts a scan may come in: every compression libtiff
// commonly has, strips and tiles, white-is-zero gray, packed gray of 1 and 4
// bits and palette images (which become 8-bit gray and RGB), alpha (which is
// dropped). Each input is a page of two even halves, so the output shows the
// values the reader produced.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>

#include "tests/cli/run_command.h"
#include "tests/cli/test_images.h"

namespace clitest {
namespace {

// 200 x 120 pixels at 600 dpi, the left half `left`, the right half `right`.
Image Halves(int samples, int bits, const uint16_t* left, const uint16_t* right) {
    Image image = MakeImage(200, 120, samples, bits, [&](uint32_t x, uint32_t, int s) { return x < 100 ? left[s] : right[s]; });
    image.dpi = 600;
    return image;
}

// Descreens `input` to 150 dpi (50 x 30 pixels) and checks the output halfway
// into each half, on every line.
void ExpectHalves(const std::string& input, const std::string& output, int samples, int bits, const uint16_t* left,
                  const uint16_t* right, int tolerance) {
    const RunResult run = Descreen({input, output, "--screen", "150", "--dpi", "150"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Image out = ReadImage(output);
    ASSERT_EQ(out.width, 50u);
    ASSERT_EQ(out.height, 30u);
    ASSERT_EQ(out.samples, samples);
    ASSERT_EQ(out.bits, bits);
    tolerance += out.bits == 16 ? 16 : 0;  // the 12-bit trip of 16-bit samples
    for (uint32_t y = 0; y < out.height; ++y) {
        for (int s = 0; s < out.samples; ++s) {
            EXPECT_NEAR(out.At(12, y, s), left[s], tolerance) << "line " << y << " sample " << s;
            EXPECT_NEAR(out.At(37, y, s), right[s], tolerance) << "line " << y << " sample " << s;
        }
    }
}

struct Layout {
    const char* name;
    int samples, bits;         // of the image the test holds
    uint16_t left[3], right[3];  // its two halves, as stored
    TiffLayout layout;
    int outSamples, outBits;   // what the output must be
    uint16_t outLeft[3], outRight[3];
    int tolerance;
};

const Layout kLayouts[] = {
    {"uncompressed", 1, 8, {20}, {230}, {COMPRESSION_NONE}, 1, 8, {20}, {230}, 0},
    {"lzw", 3, 8, {20, 90, 160}, {230, 10, 60}, {COMPRESSION_LZW}, 3, 8, {20, 90, 160}, {230, 10, 60}, 0},
    {"deflate", 3, 16, {2000, 40000, 65535}, {0, 30000, 9000}, {COMPRESSION_ADOBE_DEFLATE}, 3, 16,
     {2000, 40000, 65535}, {0, 30000, 9000}, 16},
    {"packbits", 1, 16, {1000}, {60000}, {COMPRESSION_PACKBITS}, 1, 16, {1000}, {60000}, 16},
    {"jpeg", 3, 8, {200, 40, 40}, {30, 60, 220}, {COMPRESSION_JPEG}, 3, 8, {200, 40, 40}, {30, 60, 220}, 6},
    {"one_strip", 1, 8, {5}, {250}, {COMPRESSION_LZW, false, false, 0, false, 100000}, 1, 8, {5}, {250}, 0},
    {"tiles_gray", 1, 8, {70}, {140}, {COMPRESSION_LZW, true}, 1, 8, {70}, {140}, 0},
    {"tiles_rgb16", 3, 16, {100, 200, 300}, {50000, 40000, 30000}, {COMPRESSION_ADOBE_DEFLATE, true}, 3, 16,
     {100, 200, 300}, {50000, 40000, 30000}, 16},
    {"white_is_zero", 1, 8, {0}, {200}, {COMPRESSION_NONE, false, true}, 1, 8, {255}, {55}, 0},
    {"one_bit", 1, 8, {0}, {1}, {COMPRESSION_NONE, false, false, 1}, 1, 8, {0}, {255}, 0},
    {"one_bit_fax", 1, 8, {1}, {0}, {COMPRESSION_CCITTFAX4, false, true, 1}, 1, 8, {0}, {255}, 0},
    {"one_bit_tiles", 1, 8, {1}, {0}, {COMPRESSION_NONE, true, false, 1}, 1, 8, {255}, {0}, 0},
    {"four_bit", 1, 8, {3}, {12}, {COMPRESSION_LZW, false, false, 4}, 1, 8, {51}, {204}, 0},
    {"palette", 3, 8, {200, 30, 40}, {10, 120, 250}, {COMPRESSION_LZW, false, false, 0, true}, 3, 8,
     {200, 30, 40}, {10, 120, 250}, 0},
    {"rgb_alpha", 3, 16, {100, 200, 300}, {50000, 40000, 30000}, {COMPRESSION_LZW, false, false, 0, false, 16, true}, 3, 16,
     {100, 200, 300}, {50000, 40000, 30000}, 16},
    {"gray_alpha_tiles", 1, 8, {30}, {170}, {COMPRESSION_NONE, true, false, 0, false, 16, true}, 1, 8, {30}, {170}, 0},
    {"jpeg_ycbcr", 3, 8, {200, 40, 40}, {30, 60, 220}, {COMPRESSION_JPEG, false, false, 0, false, 16, false, true}, 3, 8,
     {200, 40, 40}, {30, 60, 220}, 8},
    // The last row of tiles reaches past the image and is decoded only as far as the image goes.
    {"jpeg_tiles", 3, 8, {200, 40, 40}, {30, 60, 220}, {COMPRESSION_JPEG, true}, 3, 8, {200, 40, 40}, {30, 60, 220}, 6},
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class TiffLayoutTest : public CommandTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(TiffLayoutTest, ReadsTheLayout) {
    const Layout& layout = GetParam();
    WriteTiff(Path("in.tif"), Halves(layout.samples, layout.bits, layout.left, layout.right), layout.layout);
    ExpectHalves(Path("in.tif"), Path("out.tif"), layout.outSamples, layout.outBits, layout.outLeft, layout.outRight,
                 layout.tolerance);
}

struct PngCase {
    const char* name;
    int samples, bits;
    uint16_t left[3], right[3];
    PngLayout layout;
    int outSamples, outBits;
    uint16_t outLeft[3], outRight[3];
};

const PngCase kPngLayouts[] = {
    {"palette", 3, 8, {200, 30, 40}, {10, 120, 250}, {false, true}, 3, 8, {200, 30, 40}, {10, 120, 250}},
    {"one_bit", 1, 8, {1}, {0}, {false, false, 1}, 1, 8, {255}, {0}},
    {"two_bit", 1, 8, {1}, {3}, {false, false, 2}, 1, 8, {85}, {255}},
    {"gray_alpha", 1, 8, {30}, {170}, {false, false, 0, true}, 1, 8, {30}, {170}},
    {"rgba16", 3, 16, {100, 200, 300}, {50000, 40000, 30000}, {false, false, 0, true}, 3, 16,
     {100, 200, 300}, {50000, 40000, 30000}},
};

void PrintTo(const PngCase& layout, std::ostream* out) { *out << layout.name; }

class PngLayoutTest : public CommandTest, public ::testing::WithParamInterface<PngCase> {};

TEST_P(PngLayoutTest, ReadsTheLayout) {
    const PngCase& layout = GetParam();
    WritePng(Path("in.png"), Halves(layout.samples, layout.bits, layout.left, layout.right), layout.layout);
    ExpectHalves(Path("in.png"), Path("out.png"), layout.outSamples, layout.outBits, layout.outLeft, layout.outRight, 0);
}

INSTANTIATE_TEST_SUITE_P(PngLayouts, PngLayoutTest, ::testing::ValuesIn(kPngLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Layouts, TiffLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clitest
