// The --prefilter choice: on direct-path plans the command blurs the scan
// at the screen period before the filter sees it (auto and on), which takes
// the screen out of the result; off and blur-path plans leave the filter's
// own result.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/cli/run_command.h"
#include "tests/cli/test_images.h"

namespace clitest {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A print of an even mid tone: round dots of a 150 lpi screen at 45 degrees,
// scanned at 600 dpi, 240 x 160 pixels.
Image ScreenedScan(int samples, int bits) {
    const uint16_t top = bits == 16 ? 65535 : 255;
    Image image = MakeImage(240, 160, samples, bits, [&](uint32_t x, uint32_t y, int) {
        const double u = (x + y) / (4.0 * std::sqrt(2.0)), v = (double(y) - x) / (4.0 * std::sqrt(2.0));
        return std::cos(2 * kPi * u) + std::cos(2 * kPi * v) > 0.6 ? uint16_t(0) : top;
    });
    image.dpi = 600;
    return image;
}

// Standard deviation of the result's samples away from the edges, as a
// fraction of the top value: what is left of the screen.
double Spread(const Image& image) {
    double sum = 0, squares = 0;
    int count = 0;
    for (uint32_t y = 3; y + 3 < image.height; ++y) {
        for (uint32_t x = 3; x + 3 < image.width; ++x) {
            for (int s = 0; s < image.samples; ++s) {
                const double v = image.At(x, y, s) / (image.bits == 16 ? 65535.0 : 255.0);
                sum += v;
                squares += v * v;
                ++count;
            }
        }
    }
    const double mean = sum / count;
    return std::sqrt(std::max(0.0, squares / count - mean * mean));
}

class PrefilterTest : public CommandTest {
protected:
    Image Job(const std::string& input, const std::string& name, std::vector<std::string> flags) {
        std::vector<std::string> args{input, Path(name)};
        args.insert(args.end(), flags.begin(), flags.end());
        const RunResult run = Descreen(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return ReadImage(Path(name));
    }
};

TEST_F(PrefilterTest, TakesTheScreenOutOnTheDirectPath) {
    struct Kind {
        int samples, bits;
    };
    for (const Kind kind : {Kind{1, 8}, Kind{3, 8}, Kind{1, 16}, Kind{3, 16}}) {
        SCOPED_TRACE(testing::Message() << kind.samples << " samples of " << kind.bits << " bits");
        WriteTiff(Path("in.tif"), ScreenedScan(kind.samples, kind.bits));
        // 150 lpi to 150 dpi: the direct path at the scanner's 600 dpi.
        const std::vector<std::string> job{"--screen", "150", "--dpi", "150"};
        auto with = [&](const char* choice) {
            std::vector<std::string> flags = job;
            if (choice != nullptr) flags.insert(flags.end(), {"--prefilter", choice});
            return Job(Path("in.tif"), std::string(choice ? choice : "default") + ".tif", flags);
        };
        const Image off = with("off"), on = with("on"), automatic = with("auto"), plain = with(nullptr);
        ASSERT_EQ(on.width, 60u);
        EXPECT_EQ(automatic.pixels, on.pixels) << "auto blurs on the direct path";
        EXPECT_EQ(plain.pixels, on.pixels) << "auto is the default";
        EXPECT_GT(Spread(off), 0.02) << "the filter alone leaves the screen";
        EXPECT_LT(Spread(on), Spread(off) / 2);
    }
}

TEST_F(PrefilterTest, LeavesBlurPathJobsToTheFilter) {
    WriteTiff(Path("in.tif"), ScreenedScan(3, 8));
    // 133 lpi to 200 dpi: the blur path, where the filter blurs the scan itself.
    const std::vector<std::string> job{"--screen", "133", "--dpi", "200"};
    std::vector<std::string> off = job, automatic = job;
    off.insert(off.end(), {"--prefilter", "off"});
    automatic.insert(automatic.end(), {"--prefilter", "auto"});
    EXPECT_EQ(Job(Path("in.tif"), "auto.tif", automatic).pixels, Job(Path("in.tif"), "off.tif", off).pixels);
}

TEST_F(PrefilterTest, OutputDoesNotDependOnTheBandHeight) {
    WriteTiff(Path("in.tif"), ScreenedScan(1, 8));
    const std::vector<std::string> job{"--screen", "150", "--dpi", "150", "--prefilter", "on"};
    std::vector<std::string> tall = job;
    tall.insert(tall.end(), {"--band-lines", "77"});
    EXPECT_EQ(Job(Path("in.tif"), "tall.tif", tall).pixels, Job(Path("in.tif"), "own.tif", job).pixels);
}

TEST_F(PrefilterTest, RefusesAnUnknownChoice) {
    WriteTiff(Path("in.tif"), ScreenedScan(1, 8));
    const RunResult run = Descreen({Path("in.tif"), Path("out.tif"), "--screen", "150", "--dpi", "150", "--prefilter", "yes"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--prefilter is auto, on or off"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace clitest
