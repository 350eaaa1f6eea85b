// The measurer on simulated prints: screens of known ruling and angles are
// found within half a percent and half a degree at 600, 1200 and 2400 dpi;
// pages without a screen (type, continuous tone, photographs, a woven
// fabric, error diffusion) are not taken for one; scans too coarse or too
// small are not measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tests/measure/print_sim.h"

namespace measuretest {
namespace {

// The tiles the measurer would collect from the whole scan of a page.
DescreenScreenFinding MeasurePage(const Print& print, const Scanner& scanner, const Content& content, double width,
                                  double height) {
    const Simulator simulator(print, scanner, content);
    const measure::Geometry geometry = simulator.PageGeometry(width, height);
    const measure::TilePlan plan = measure::PlanTiles(geometry);
    return measure::MeasureTiles(geometry, plan, simulator.ScanTiles(geometry, plan));
}

double AngleError(double a, double b) {
    double d = std::fmod(a - b, 90.0);
    if (d < -45) d += 90;
    if (d >= 45) d -= 90;
    return std::fabs(d);
}

std::string Fixture(const std::string& name) { return std::string(MEASURE_FIXTURES) + "/" + name; }

struct ScreenedCase {
    const char* name;
    double dpi, lpi;
    std::vector<double> angles;
    int channels, bits;
    Dot dot;
    double rotation, stretchX, noise;
    int jpeg = 0;  // quality; 0: not compressed
};

void PrintTo(const ScreenedCase& c, std::ostream* out) { *out << c.name; }

class ScreenedScan : public ::testing::TestWithParam<ScreenedCase> {};

const std::vector<double> kGray45 = {45}, kCmyk = {15, 75, 0, 45};

// Rulings and angles unlike those of the accuracy grid in measure_accuracy.
const ScreenedCase kScreened[] = {
    {"newsprint_600", 600, 65, kGray45, 1, 8, Dot::Round, 0, 1, 1},
    {"finest_at_600", 600, 200, kCmyk, 3, 8, Dot::Round, 0, 1, 1},
    {"magazine_1200_turned_16bit", 1200, 133, kGray45, 1, 16, Dot::Elliptical, 2.0, 1, 1},
    // The yellow screen at 0 degrees has a period of exactly 8 pixels, as
    // JPEG blocks do; among three other screens it is still a screen.
    {"period_of_eight_pixels", 1200, 150, kCmyk, 3, 8, Dot::Round, 0, 1, 1},
    {"stretched_noisy", 1200, 100, kCmyk, 3, 8, Dot::Round, 0, 1.005, 4},
    {"gray_at_15_2400", 2400, 175, {15}, 1, 8, Dot::Round, 0, 1, 1},
    {"coarse_at_2400_turned", 2400, 65, kCmyk, 3, 16, Dot::Elliptical, 0.7, 1, 1},
    {"finest_gray_2400", 2400, 200, kGray45, 1, 8, Dot::Round, 0, 1, 1},
    {"jpeg_600_turned", 600, 133, kCmyk, 3, 8, Dot::Round, -1.5, 1, 1, 50},
};

TEST_P(ScreenedScan, FindsTheRulingAndEveryAngle) {
    const ScreenedCase& c = GetParam();
    Print print;
    print.lpi = c.lpi;
    print.angles = c.angles;
    print.dot = c.dot;
    print.rotation = c.rotation;
    Scanner scanner;
    scanner.dpi = c.dpi;
    scanner.channels = c.channels;
    scanner.bits = c.bits;
    scanner.stretchX = c.stretchX;
    scanner.noise = c.noise;
    scanner.jpegQuality = c.jpeg;
    scanner.oversample = c.dpi >= 2400 ? 2 : 3;  // 2400 dpi pixels are small beside any dot
    const DescreenScreenFinding f = MeasurePage(print, scanner, Picture(), 1.2, 1.0);
    ASSERT_EQ(f.kind, DESCREEN_SCREEN_FOUND) << measure::DescribeFinding(f, c.dpi);
    EXPECT_NEAR(f.ruling_lpi, c.lpi, 0.005 * c.lpi);
    ASSERT_EQ(f.screens, c.angles.size()) << measure::DescribeFinding(f, c.dpi);
    for (double angle : c.angles) {
        double nearest = 90;
        for (uint32_t k = 0; k < f.screens; ++k) nearest = std::min(nearest, AngleError(angle + c.rotation, f.angles_deg[k]));
        EXPECT_LT(nearest, 0.5) << "screen at " << angle << ": " << measure::DescribeFinding(f, c.dpi);
    }
    for (uint32_t k = 0; k < f.screens; ++k) {
        EXPECT_GE(f.angles_deg[k], 0.0);
        EXPECT_LT(f.angles_deg[k], 90.0);
        if (k > 0) {
            EXPECT_LT(f.angles_deg[k - 1], f.angles_deg[k]);
        }
    }
    EXPECT_GE(f.confidence, 0.5);
    EXPECT_LE(f.confidence, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Prints, ScreenedScan, ::testing::ValuesIn(kScreened),
                         [](const auto& info) { return std::string(info.param.name); });

// A picture in one corner of a page of type: the tiles spread over the page meet it.
TEST(Measure, FindsThePictureOnAPageOfType) {
    Print print;
    print.lpi = 120;
    Scanner scanner;
    scanner.dpi = 600;
    const DescreenScreenFinding f = MeasurePage(print, scanner, TypeWithPicture(2.6, 3.2, 3.4, 4.0, Picture()), 3.5, 4.2);
    ASSERT_EQ(f.kind, DESCREEN_SCREEN_FOUND) << measure::DescribeFinding(f, 600);
    EXPECT_NEAR(f.ruling_lpi, 120, 0.6);
    EXPECT_LT(f.tiles_agreeing, f.tiles_measured);
    EXPECT_GE(f.confidence, 0.5);
}

struct UnscreenedCase {
    const char* name;
    double dpi;
    Dot dot;
    int content;  // 0 picture, 1 type, 2 weave
};

void PrintTo(const UnscreenedCase& c, std::ostream* out) { *out << c.name; }

class UnscreenedScan : public ::testing::TestWithParam<UnscreenedCase> {};

const UnscreenedCase kUnscreened[] = {
    {"continuous_tone", 1200, Dot::None, 0},
    {"type_600", 600, Dot::None, 1},
    {"type_2400", 2400, Dot::None, 1},
    {"woven_fabric_600", 600, Dot::None, 2},
    {"woven_fabric_1200", 1200, Dot::None, 2},
    {"error_diffusion_600", 600, Dot::Stochastic, 0},
    {"error_diffusion_1200", 1200, Dot::Stochastic, 0},
    {"error_diffusion_2400", 2400, Dot::Stochastic, 0},
};

TEST_P(UnscreenedScan, IsNotTakenForAScreen) {
    const UnscreenedCase& c = GetParam();
    Print print;
    print.dot = c.dot;
    print.angles = kCmyk;
    Scanner scanner;
    scanner.dpi = c.dpi;
    scanner.channels = 3;
    scanner.oversample = c.dpi >= 2400 ? 2 : 3;
    const Content content = c.content == 0 ? Picture() : c.content == 1 ? Type() : Weave(c.dpi / 6.7);
    const DescreenScreenFinding f = MeasurePage(print, scanner, content, 1.2, 1.0);
    EXPECT_TRUE(f.kind != DESCREEN_SCREEN_FOUND || f.confidence < 0.5) << measure::DescribeFinding(f, c.dpi);
    if (c.dot == Dot::Stochastic) {
        EXPECT_EQ(f.kind, DESCREEN_SCREEN_STOCHASTIC) << measure::DescribeFinding(f, c.dpi);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, UnscreenedScan, ::testing::ValuesIn(kUnscreened),
                         [](const auto& info) { return std::string(info.param.name); });

struct PhotographCase {
    const char* name;
    const char* file;
    int enlarge;  // the photograph enlarged by bilinear interpolation, as a print of it scanned finer
    int channels;
    int jpeg;     // JPEG-compressed at this quality; 0: not
};

void PrintTo(const PhotographCase& c, std::ostream* out) { *out << c.name; }

class Photograph : public ::testing::TestWithParam<PhotographCase> {};

// Bricks and wood grain, leaves and gravel, window grids; enlarged four
// times, a photograph has faint peaks at exactly a quarter cycle a pixel,
// and JPEG blocks make peaks at an eighth.
const PhotographCase kPhotographs[] = {
    {"bricks", "kodim01.png", 1, 3, 0},
    {"bricks_enlarged_4", "kodim01.png", 4, 1, 0},
    {"bricks_jpeg", "kodim01.png", 1, 3, 40},
    {"foliage_enlarged_2", "kodim13.png", 2, 3, 0},
    {"windows", "kodim08.png", 1, 1, 0},
    {"windows_enlarged_4", "kodim08.png", 4, 3, 0},
    {"windows_enlarged_2_jpeg", "kodim08.png", 2, 1, 60},
};

TEST_P(Photograph, HasNoScreen) {
    const PhotographCase& c = GetParam();
    Scan scan = PhotographScan(Fixture(c.file), 600.0 * c.enlarge, c.enlarge, c.channels);
    if (c.jpeg) JpegCompress(scan, c.jpeg);
    const DescreenScreenFinding f = MeasureScan(scan);
    EXPECT_TRUE(f.kind != DESCREEN_SCREEN_FOUND || f.confidence < 0.5) << measure::DescribeFinding(f, scan.xDpi);
    EXPECT_GT(f.tiles_measured, 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Photograph, ::testing::ValuesIn(kPhotographs),
                         [](const auto& info) { return std::string(info.param.name); });

// The same photograph printed at 133 lpi and scanned is found.
TEST(Measure, FindsTheScreenOfAPrintedPhotograph) {
    Print print;
    print.lpi = 133;
    print.angles = kCmyk;
    Scanner scanner;
    scanner.dpi = 1200;
    scanner.channels = 3;
    const DescreenScreenFinding f = MeasurePage(print, scanner, measuretest::Photograph(Fixture("kodim13.png")), 2.0, 1.3);
    ASSERT_EQ(f.kind, DESCREEN_SCREEN_FOUND) << measure::DescribeFinding(f, 1200);
    EXPECT_NEAR(f.ruling_lpi, 133, 0.6);
    EXPECT_EQ(f.screens, 4u);
}

// Under 400 dpi a 150 lpi screen folds back past half the sampling rate and
// looks like a coarser one; nothing in the scan tells, so it is not measured.
TEST(Measure, ScansUnder400DpiAreNotMeasured) {
    for (double dpi : {200.0, 300.0, 399.0}) {
        Print print;
        Scanner scanner;
        scanner.dpi = dpi;
        const Scan scan = Simulator(print, scanner, Picture()).ScanPage(1.0, 1.0);
        const DescreenScreenFinding f = MeasureScan(scan);
        EXPECT_EQ(f.kind, DESCREEN_SCREEN_TOO_COARSE) << dpi;
        EXPECT_EQ(f.ruling_lpi, 0.0);
        EXPECT_EQ(measure::DescribeFinding(f, dpi),
                  "scan too coarse to measure its screen (" + std::to_string(int(dpi)) +
                      " dpi); scan at 400 dpi or more, or give --screen");
    }
}

// The whole path through the C function: rows in memory, 16-bit RGB, a row
// stride wider than the row; a small scan gets one small tile.
TEST(Measure, MeasuresARasterInMemory) {
    Print print;
    print.lpi = 150;
    print.angles = kCmyk;
    Scanner scanner;
    scanner.dpi = 600;
    scanner.channels = 3;
    scanner.bits = 16;
    const Scan scan = Simulator(print, scanner, Picture()).ScanPage(1.0, 0.8);
    const size_t row = size_t(scan.width) * 3;
    std::vector<uint16_t> padded(size_t(scan.height) * (row + 5), 0xdead);
    for (uint32_t y = 0; y < scan.height; ++y) std::copy_n(&scan.samples[y * row], row, &padded[y * (row + 5)]);
    DescreenScanImage image{padded.data(), ptrdiff_t((row + 5) * 2), scan.width, scan.height, 3, 16, 600, 600};
    DescreenScreenFinding f{};
    ASSERT_EQ(DescreenMeasureScreen(&image, &f), DESCREEN_MEASURE_DONE);
    ASSERT_EQ(f.kind, DESCREEN_SCREEN_FOUND);
    EXPECT_NEAR(f.ruling_lpi, 150, 0.75);
    EXPECT_EQ(f.screens, 4u);

    // 100 x 80 pixels: one tile of 64.
    image.width = 100;
    image.height = 80;
    ASSERT_EQ(DescreenMeasureScreen(&image, &f), DESCREEN_MEASURE_DONE);
    EXPECT_NE(f.kind, DESCREEN_SCREEN_TOO_SMALL);
    image.height = 63;
    ASSERT_EQ(DescreenMeasureScreen(&image, &f), DESCREEN_MEASURE_DONE);
    EXPECT_EQ(f.kind, DESCREEN_SCREEN_TOO_SMALL);
}

TEST(Measure, RefusesWhatIsNotAScan) {
    const uint8_t pixels[64 * 64] = {};
    const DescreenScanImage good{pixels, 64, 64, 64, 1, 8, 600, 600};
    DescreenScreenFinding f{};
    EXPECT_EQ(DescreenMeasureScreen(&good, &f), DESCREEN_MEASURE_DONE);
    EXPECT_EQ(f.kind, DESCREEN_SCREEN_NONE) << "blank paper";
    EXPECT_EQ(f.tiles_measured, 0u);
    EXPECT_EQ(DescreenMeasureScreen(nullptr, &f), DESCREEN_MEASURE_BAD_IMAGE);
    EXPECT_EQ(DescreenMeasureScreen(&good, nullptr), DESCREEN_MEASURE_BAD_IMAGE);
    auto refused = [&](auto change) {
        DescreenScanImage image = good;
        change(image);
        return DescreenMeasureScreen(&image, &f) == DESCREEN_MEASURE_BAD_IMAGE;
    };
    EXPECT_TRUE(refused([](DescreenScanImage& i) { i.pixels = nullptr; }));
    EXPECT_TRUE(refused([](DescreenScanImage& i) { i.bits = 12; }));
    EXPECT_TRUE(refused([](DescreenScanImage& i) { i.samples = 4; }));
    EXPECT_TRUE(refused([](DescreenScanImage& i) { i.stride = 63; }));
    EXPECT_TRUE(refused([](DescreenScanImage& i) { i.width = 0; }));
    EXPECT_TRUE(refused([](DescreenScanImage& i) { i.x_dpi = 0; }));
    EXPECT_TRUE(refused([](DescreenScanImage& i) { i.y_dpi = NAN; }));
}

TEST(Measure, FindingsInWordsAndJson) {
    DescreenScreenFinding f{};
    f.kind = DESCREEN_SCREEN_FOUND;
    f.ruling_lpi = 150.234;
    f.screens = 4;
    // 89.97 prints as 90.0, which is the screen at 0.
    const double angles[] = {15.004, 44.98, 75.01, 89.97};
    std::copy(std::begin(angles), std::end(angles), f.angles_deg);
    f.confidence = 0.974;
    f.tiles_measured = 30;
    f.tiles_agreeing = 28;
    EXPECT_EQ(measure::DescribeFinding(f, 1200), "screen: 150.2 lpi (59.1 lines/cm), angles 0.0 15.0 45.0 75.0, confidence 0.97");
    EXPECT_EQ(measure::FindingJson(f, 1200),
              "{\"screened\": true, \"ruling_lpi\": 150.23, \"angles_deg\": [15.00, 44.98, 75.01, 89.97], "
              "\"confidence\": 0.97, \"scan_dpi\": 1200, \"finding\": \"screen\", \"tiles_measured\": 30, \"tiles_agreeing\": 28}");
    f.screens = 1;
    EXPECT_EQ(measure::DescribeFinding(f, 1200), "screen: 150.2 lpi (59.1 lines/cm), angle 15.0, confidence 0.97");

    DescreenScreenFinding none{};
    none.confidence = 0.9;
    EXPECT_EQ(measure::DescribeFinding(none, 600), "no halftone screen found");
    EXPECT_EQ(measure::FindingJson(none, 600),
              "{\"screened\": false, \"ruling_lpi\": null, \"angles_deg\": null, \"confidence\": 0.90, \"scan_dpi\": 600, "
              "\"finding\": \"none\", \"tiles_measured\": 0, \"tiles_agreeing\": 0}");
    none.kind = DESCREEN_SCREEN_TOO_COARSE;
    EXPECT_NE(measure::FindingJson(none, 300).find("\"confidence\": null, \"scan_dpi\": 300, \"finding\": \"too_coarse\""),
              std::string::npos);
}

}  // namespace
}  // namespace measuretest
