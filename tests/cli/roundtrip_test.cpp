// Whole jobs through the command: TIFF and PNG, 8 and 16 bits, gray and RGB,
// on the direct path and on the blur path (where the command also makes the
// half-resolution scan from the file), with the metadata that must survive.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdlib>

#include "tests/cli/run_command.h"
#include "tests/cli/test_images.h"

namespace clitest {
namespace {

struct RoundTrip {
    const char* name;
    bool png;
    int bits;
    int samples;
    // The job: at 600 dpi, 150 lpi to 150 dpi takes the direct path at the
    // scanner's resolution; 133 lpi to 200 dpi takes the blur path at half of it.
    const char* screen;
    const char* dpi;
    uint32_t outputWidth, outputLines;
};

// 240 x 160 pixels at 600 dpi: 0.4 x 0.267 inches.
constexpr uint32_t kWidth = 240, kHeight = 160;

const RoundTrip kRoundTrips[] = {
    {"tiff8gray_direct", false, 8, 1, "150", "150", 60, 40},   {"tiff8rgb_direct", false, 8, 3, "150", "150", 60, 40},
    {"tiff16gray_direct", false, 16, 1, "150", "150", 60, 40}, {"tiff16rgb_direct", false, 16, 3, "150", "150", 60, 40},
    {"png8gray_direct", true, 8, 1, "150", "150", 60, 40},     {"png8rgb_direct", true, 8, 3, "150", "150", 60, 40},
    {"png16gray_direct", true, 16, 1, "150", "150", 60, 40},   {"png16rgb_direct", true, 16, 3, "150", "150", 60, 40},
    {"tiff8gray_blur", false, 8, 1, "133", "200", 80, 53},     {"tiff8rgb_blur", false, 8, 3, "133", "200", 80, 53},
    {"tiff16gray_blur", false, 16, 1, "133", "200", 80, 53},   {"tiff16rgb_blur", false, 16, 3, "133", "200", 80, 53},
    {"png8gray_blur", true, 8, 1, "133", "200", 80, 53},       {"png8rgb_blur", true, 8, 3, "133", "200", 80, 53},
    {"png16gray_blur", true, 16, 1, "133", "200", 80, 53},     {"png16rgb_blur", true, 16, 3, "133", "200", 80, 53},
};

// Gray rises from left to right; in RGB red does, green rises from top to
// bottom and blue stays put. As fractions of the top value, at a point given
// as fractions of the page.
double Gradient(double u, double v, int sample) {
    if (sample == 0) return 0.1 + 0.8 * u;
    if (sample == 1) return 0.1 + 0.8 * v;
    return 0.3;
}

uint16_t Top(int bits) { return bits == 16 ? 65535 : 255; }

// An EXIF block that holds one entry, the orientation (6: rotated a quarter turn).
std::vector<uint8_t> ExifOrientation() {
    return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
}

// 16-bit samples pass the filter as 12-bit ones.
uint16_t ThroughFilter(uint16_t value, int bits) {
    if (bits == 8) return value;
    const uint32_t value12 = (value * 4095u + 32767u) / 65535u;
    return uint16_t((value12 * 65535u + 2047u) / 4095u);
}

void PrintTo(const RoundTrip& trip, std::ostream* out) { *out << trip.name; }

class RoundTripTest : public CommandTest, public ::testing::WithParamInterface<RoundTrip> {
protected:
    std::string Write(const std::string& name, const Image& image) {
        const std::string path = Path(name + (GetParam().png ? ".png" : ".tif"));
        if (GetParam().png) WritePng(path, image);
        else WriteTiff(path, image, TiffLayout{COMPRESSION_LZW});
        return path;
    }

    Image Job(const std::string& input, const std::string& output) {
        const RoundTrip& trip = GetParam();
        const RunResult run = Descreen({input, output, "--screen", trip.screen, "--dpi", trip.dpi});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "") << "no progress bar when standard error is not a terminal";
        return ReadImage(output);
    }
};

TEST_P(RoundTripTest, KeepsTheImageFormatAndMetadata) {
    const RoundTrip& trip = GetParam();
    const uint16_t top = Top(trip.bits);
    Image image = MakeImage(kWidth, kHeight, trip.samples, trip.bits, [&](uint32_t x, uint32_t y, int s) {
        return uint16_t(std::lround(Gradient((x + 0.5) / kWidth, (y + 0.5) / kHeight, s) * top));
    });
    image.dpi = 600;
    image.icc = TestProfile(trip.samples == 3);
    if (trip.png) image.exif = ExifOrientation();
    else image.orientation = ORIENTATION_BOTRIGHT;
    const std::string out = Path(trip.png ? "out.png" : "out.tif");
    const Image result = Job(Write("in", image), out);

    EXPECT_EQ(result.width, trip.outputWidth);
    EXPECT_EQ(result.height, trip.outputLines);
    EXPECT_EQ(result.samples, trip.samples);
    EXPECT_EQ(result.bits, trip.bits);
    ASSERT_TRUE(result.dpi.has_value());
    EXPECT_NEAR(*result.dpi, std::atof(trip.dpi), 0.02);  // PNG keeps whole dots per metre
    EXPECT_EQ(result.icc, image.icc);
    if (trip.png) {
        EXPECT_EQ(result.exif, image.exif);
    } else {
        EXPECT_EQ(result.orientation, ORIENTATION_BOTRIGHT);
        EXPECT_EQ(result.compression, COMPRESSION_LZW);
    }

    // The page comes out the right way round: each sample near the gradient
    // at the same place of the page (away from the edges, where resampling
    // may lean on repeated edge pixels).
    const double tolerance = 0.04 * top;
    for (uint32_t y = 2; y + 2 < result.height; ++y) {
        for (uint32_t x = 2; x + 2 < result.width; ++x) {
            for (int s = 0; s < trip.samples; ++s) {
                const double want = Gradient((x + 0.5) / result.width, (y + 0.5) / result.height, s) * top;
                ASSERT_NEAR(result.At(x, y, s), want, tolerance) << "at " << x << "," << y << " sample " << s;
            }
        }
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{trip.png ? "in.png" : "in.tif", trip.png ? "out.png" : "out.tif"}))
        << "no temporary file is left behind";
}

TEST_P(RoundTripTest, KeepsAnEvenColourExactly) {
    const RoundTrip& trip = GetParam();
    const uint16_t even[3] = {uint16_t(trip.bits == 16 ? 51234 : 200), uint16_t(trip.bits == 16 ? 777 : 7),
                              uint16_t(trip.bits == 16 ? 65535 : 255)};
    Image image = MakeImage(kWidth, kHeight, trip.samples, trip.bits, [&](uint32_t, uint32_t, int s) { return even[s]; });
    image.dpi = 600;
    const Image result = Job(Write("even", image), Path(trip.png ? "even-out.png" : "even-out.tif"));
    ASSERT_EQ(result.width, trip.outputWidth);
    for (uint32_t y = 0; y < result.height; ++y)
        for (uint32_t x = 0; x < result.width; ++x)
            for (int s = 0; s < trip.samples; ++s)
                ASSERT_EQ(result.At(x, y, s), ThroughFilter(even[s], trip.bits)) << "at " << x << "," << y << " sample " << s;
}

TEST_F(CommandTest, PagesOfOddSizesComeOutWhole) {
    // 243 x 162 pixels at 600 dpi. At 150 dpi the output is 61 x 41 (rounded
    // from 60.75 x 40.5), and the scan at 600 dpi 244 x 164: a column and two
    // lines more than the file, which repeat its edge. At 200 dpi the output
    // is 81 x 54 and the scan at 300 dpi 121 x 81, reduced from the file.
    Image image = MakeImage(243, 162, 3, 8, [](uint32_t x, uint32_t y, int s) {
        // Even inside, with a frame of other colours that the edge repeats.
        const bool frame = x == 0 || y == 0 || x == 242 || y == 161;
        return uint16_t(frame ? 90 : 40 + 60 * s);
    });
    image.dpi = 600;
    WriteTiff(Path("in.tif"), image);
    struct Job {
        const char* screen;
        const char* dpi;
        uint32_t width, lines;
    };
    for (const Job& job : {Job{"150", "150", 61, 41}, Job{"133", "200", 81, 54}}) {
        const RunResult run = Descreen({Path("in.tif"), Path("out.tif"), "--screen", job.screen, "--dpi", job.dpi});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Image out = ReadTiff(Path("out.tif"));
        ASSERT_EQ(out.width, job.width);
        ASSERT_EQ(out.height, job.lines);
        // The frame's chroma, which colour takes from the blur, reaches up
        // to ten scan pixels into the page, with the resampler's reach
        // beyond it (five output pixels at 200 dpi).
        for (uint32_t y = 5; y + 5 < out.height; ++y)
            for (uint32_t x = 5; x + 5 < out.width; ++x)
                for (int s = 0; s < 3; ++s) ASSERT_EQ(out.At(x, y, s), 40 + 60 * s) << job.dpi << " dpi at " << x << "," << y;
    }
}

TEST_F(CommandTest, ShowsProgressOnlyOnATerminalAndNotWhenQuiet) {
    Image image = MakeImage(kWidth, kHeight, 1, 8, [](uint32_t x, uint32_t, int) { return uint16_t(x); });
    image.dpi = 600;
    WriteTiff(Path("in.tif"), image);
    const RunResult shown = DescreenOnTerminal({Path("in.tif"), Path("out.tif"), "--screen", "133", "--dpi", "200"});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.err.find("in.tif ["), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("100%"), std::string::npos) << shown.err;
    const RunResult quiet = DescreenOnTerminal({Path("in.tif"), Path("out.tif"), "--screen", "133", "--dpi", "200", "--quiet"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
}

INSTANTIATE_TEST_SUITE_P(Jobs, RoundTripTest, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clitest
