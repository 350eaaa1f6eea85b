// descreen plan, the bands a host proposes with --band-lines, and the
// bundled sample.
#include <gtest/gtest.h>

#include "tests/cli/run_command.h"
#include "tests/cli/test_images.h"

namespace clitest {
namespace {

// Runs the descreen command and checks its exit code, its messages and the files it writes. The
// plan cases hand flags to the plan subcommand and look for pieces of the text it prints, so they
// need no image. The band cases write a scan into the test's folder, descreen it at the command's
// own band height and again with --band-lines, and compare the pixels, or check that the job is
// refused. The last test chains two programs: the sample maker writes a TIFF, which the command
// then reads.
struct PlanCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> says;  // lines the plan must hold
};

// The figures follow from the flags. In direct_third, 8 in at 400 dpi is 3200 pixels and 400 / 100
// gives the scale 4. In direct_half_in_mm, 203.2 mm is 8 in. In blur_in_scanner_pixels the size
// counts pixels at 600 dpi, so 3200 becomes 1600 at 300 dpi; its period, 300 / 85 = 3.53, must
// print as 4, and the newline after it rules out decimals.
const PlanCase kPlans[] = {
    {"direct_third",
     {"--scanner-dpi", "1200", "--screen", "150", "--dpi", "100", "--size", "8x10in"},
     {"path:            direct", "scan resolution: 400 dpi (a third of the scanner's resolution)",
      "scan size:       3200 x 4000 pixels", "output size:     800 x 1000 pixels at 100 dpi",
      "scale:           4.0000 scan pixels", "source band:     32 lines", "output band:     9 lines"}},
    {"direct_half_in_mm",
     {"--scanner-dpi", "600", "--screen", "150", "--dpi", "100", "--size", "203.2x254mm"},
     {"path:            direct", "scan resolution: 300 dpi (half the scanner's resolution)", "scan size:       2400 x 3000 pixels",
      "scale:           3.0000", "source band:     32 lines", "output band:     12 lines"}},
    {"blur_in_scanner_pixels",
     {"--scanner-dpi", "600", "--screen", "85", "--dpi", "150", "--size", "3200x4000px"},
     {"path:            blur", "scan resolution: 300 dpi", "scan size:       1600 x 2000 pixels",
      "output size:     800 x 1000 pixels at 150 dpi", "scale:           2.0000", "screen period:   4 scan pixels\n"}},
    {"cut_scale",
     {"--scanner-dpi", "400", "--screen", "150", "--dpi", "133", "--size", "4x4in"},
     {"scale:           3.0075"}},
};

// GoogleTest finds this by its argument type and names the case in failures instead of dumping the
// struct's bytes.
void PrintTo(const PlanCase& plan, std::ostream* out) { *out << plan.name; }

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTest, PrintsThePlan) {
    std::vector<std::string> args = {"plan"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult run = Descreen(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Each piece is searched for from the start of the output, so their order is not checked.
    for (const std::string& line : GetParam().says) EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Plans, PlanTest, ::testing::ValuesIn(kPlans), [](const auto& info) { return std::string(info.param.name); });

TEST(PlanRefusalTest, APageTooLargeForTheFilterIsRefused) {
    // 60 inches at 1200 dpi, scanned at the scanner's resolution (blur path above 200 dpi).
    const RunResult run = Descreen({"plan", "--scanner-dpi", "1200", "--screen", "150", "--dpi", "600", "--size", "60x10in"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.ErrorLines(), 1);
    // 60 x 1200 is 72000 pixels, over the limit the message must name; the other side, 12000, is
    // under it.
    EXPECT_NE(run.err.find("65535"), std::string::npos) << run.err;
}

// Jobs on the two paths, as in the round trips, cut into other bands.
struct BandCase {
    const char* name;
    const char* screen;
    const char* dpi;
    const char* taller;  // a band higher than the filter's own
};

const BandCase kBandCases[] = {{"direct", "150", "150", "100"}, {"blur", "133", "200", "50"}};

void PrintTo(const BandCase& band, std::ostream* out) { *out << band.name; }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second Test base
// beside the one from CommandTest.
class BandLinesTest : public CommandTest, public ::testing::WithParamInterface<BandCase> {};

TEST_P(BandLinesTest, TallerBandsGiveTheSameImage) {
    // Neighbours differ across, down and between channels, so a row lost or repeated where bands
    // meet would change the result.
    Image image = MakeImage(240, 160, 3, 8, [](uint32_t x, uint32_t y, int s) { return uint16_t((x * 13 + y * 7 + s * 50) % 251); });
    image.dpi = 600;
    WriteTiff(Path("in.tif"), image);
    const BandCase& band = GetParam();
    const RunResult usual = Descreen({Path("in.tif"), Path("usual.tif"), "--screen", band.screen, "--dpi", band.dpi});
    ASSERT_EQ(usual.exitCode, 0) << usual.err;
    const RunResult taller =
        Descreen({Path("in.tif"), Path("taller.tif"), "--screen", band.screen, "--dpi", band.dpi, "--band-lines", band.taller});
    ASSERT_EQ(taller.exitCode, 0) << taller.err;
    EXPECT_EQ(ReadTiff(Path("usual.tif")).pixels, ReadTiff(Path("taller.tif")).pixels);
}

TEST_P(BandLinesTest, ABandLowerThanTheFiltersOwnIsRefused) {
    // The flat value 9 will do, since the job is refused and no pixels are compared.
    WriteTiff(Path("in.tif"), [] {
        Image image = MakeImage(240, 160, 1, 8, [](uint32_t, uint32_t, int) { return uint16_t(9); });
        image.dpi = 600;
        return image;
    }());
    const BandCase& band = GetParam();
    const RunResult run = Descreen({Path("in.tif"), Path("out.tif"), "--screen", band.screen, "--dpi", band.dpi, "--band-lines", "2"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.ErrorLines(), 1) << run.err;
    EXPECT_NE(run.err.find("refused bands of 2 lines"), std::string::npos) << run.err;
    // Only the input may remain: a refused job leaves no output behind, not even a partial one.
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.tif"}));
}

INSTANTIATE_TEST_SUITE_P(Paths, BandLinesTest, ::testing::ValuesIn(kBandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandTest, TheSampleIsMadeAndDescreened) {
    // A narrower page than the bundled one, to keep the test quick.
    const RunResult made = clitest::Run(DESCREEN_SAMPLE_MAKER, {DESCREEN_SAMPLE_PHOTO, Path("sample.tif"), "--width-in", "0.5"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const Image sample = ReadTiff(Path("sample.tif"));
    // Half an inch at 600 dpi.
    EXPECT_EQ(sample.width, 300u);
    EXPECT_EQ(sample.height, 200u);
    // Stops the test before the next line dereferences an empty optional.
    ASSERT_TRUE(sample.dpi.has_value());
    EXPECT_EQ(*sample.dpi, 600);
    const RunResult run = Descreen({Path("sample.tif"), Path("out.tif"), "--screen", "150", "--dpi", "150"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Image out = ReadTiff(Path("out.tif"));
    // 600 dpi down to 150 divides both sides by four: 300 to 75 and 200 to 50.
    EXPECT_EQ(out.width, 75u);
    EXPECT_EQ(out.height, 50u);
}

}  // namespace
}  // namespace clitest
