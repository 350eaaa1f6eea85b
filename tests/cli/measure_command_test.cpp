// descreen measure and --screen auto through the command: the bundled
// sample's screen is found in TIFF, 16-bit PNG and JPEG files; a scan
// without a screen is measured as such but refused by a job, which then
// writes nothing; scans under 400 dpi are not measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/cli/run_command.h"
#include "tests/cli/test_formats.h"
#include "tests/cli/test_images.h"

namespace clitest {
namespace {

class MeasureTest : public CommandTest {
protected:
    // The bundled sample: a four-colour print at `lpi`, scanned at `dpi`, an inch wide.
    std::string Sample(const std::string& name, const char* dpi = "600", const char* lpi = "150", bool gray = false) {
        const std::string path = Path(name);
        std::vector<std::string> args = {DESCREEN_SAMPLE_PHOTO, path, "--dpi", dpi, "--lpi", lpi, "--width-in", "1.0"};
        if (gray) args.push_back("--gray");
        const RunResult made = clitest::Run(DESCREEN_SAMPLE_MAKER, args);
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return path;
    }

    // A smooth picture without a screen, at 600 dpi.
    std::string Unscreened(const std::string& name) {
        Image image = MakeImage(600, 400, 3, 8, [](uint32_t x, uint32_t y, int s) {
            return uint16_t(40 + (x * (s + 1) + y * (3 - s)) % 180);
        });
        image.dpi = 600;
        const std::string path = Path(name);
        WriteTiff(path, image);
        return path;
    }
};

// The number after `"field": ` in a JSON object.
double JsonNumber(const std::string& json, const std::string& field) {
    const size_t at = json.find("\"" + field + "\": ");
    if (at == std::string::npos) return NAN;
    return std::atof(json.c_str() + at + field.size() + 4);
}

TEST_F(MeasureTest, FindsTheSamplesScreen) {
    const std::string scan = Sample("sample.tif");
    const RunResult run = Descreen({"measure", scan});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind("screen: 150.0 lpi (59.1 lines/cm), angles 0.0 15.0 45.0 75.0, confidence ", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");

    const RunResult json = Descreen({"measure", scan, "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out.rfind("{\"screened\": true, \"ruling_lpi\": 150.", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("\"angles_deg\": [0.00, 15.00, 45.00, 75.00]"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"scan_dpi\": 600"), std::string::npos) << json.out;
    EXPECT_GE(JsonNumber(json.out, "confidence"), 0.5);
    EXPECT_EQ(json.out.back(), '\n');
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << "one line";

    const RunResult piped = Descreen({"measure", "-"}, scan);
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, run.out);
}

// The same scan as a 16-bit gray PNG, as a JPEG of quality 75 whose blocks
// add peaks of their own at a period of 8 pixels, and as tiled and
// stripped TIFFs.
TEST_F(MeasureTest, FindsTheScreenInEveryFormat) {
    Image scan = ReadTiff(Sample("sample.tif", "1200", "133", true));
    Image deep = scan;
    deep.bits = 16;
    for (uint16_t& v : deep.pixels) v = uint16_t(v * 257);
    WritePng(Path("deep.png"), deep);
    WriteJpeg(Path("lossy.jpg"), scan, 75);
    // Tiles of 16 rows: the measurer skips whole rows of them and starts
    // within others.
    TiffLayout tiled;
    tiled.compression = 5;  // LZW
    tiled.tiled = true;
    WriteTiff(Path("tiled.tif"), scan, tiled);
    // Deflate strips of 50 rows: the first row of tiles starts inside a
    // strip, which the codec cannot seek into.
    TiffLayout strips;
    strips.compression = 8;  // Deflate
    strips.rowsPerStrip = 50;
    WriteTiff(Path("strips.tif"), scan, strips);
    for (const char* name : {"deep.png", "lossy.jpg", "tiled.tif", "strips.tif"}) {
        const RunResult run = Descreen({"measure", Path(name), "--json"});
        ASSERT_EQ(run.exitCode, 0) << name << ": " << run.err;
        EXPECT_NEAR(JsonNumber(run.out, "ruling_lpi"), 133, 0.66) << name << ": " << run.out;
        EXPECT_NE(run.out.find("\"angles_deg\": [45.00]"), std::string::npos) << name << ": " << run.out;
        EXPECT_NE(run.out.find("\"scan_dpi\": 1200"), std::string::npos) << name << ": " << run.out;
    }
}

TEST_F(MeasureTest, ScannerDpiOverridesTheFile) {
    const std::string scan = Sample("sample.tif");
    // Taken for a 1200 dpi scan, the same screen is twice as fine.
    const RunResult run = Descreen({"measure", scan, "--scanner-dpi", "1200", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NEAR(JsonNumber(run.out, "ruling_lpi"), 300, 1.5) << run.out;

    Image untagged = ReadTiff(scan);
    untagged.dpi.reset();
    WriteTiff(Path("untagged.tif"), untagged);
    const RunResult refused = Descreen({"measure", Path("untagged.tif")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("no resolution; give the scanner's with --scanner-dpi"), std::string::npos) << refused.err;
    const RunResult given = Descreen({"measure", Path("untagged.tif"), "--scanner-dpi", "600"});
    EXPECT_EQ(given.exitCode, 0) << given.err;
    EXPECT_EQ(given.out.rfind("screen: 150.0 lpi", 0), 0u) << given.out;
}

TEST_F(MeasureTest, AScanWithoutAScreenIsMeasuredAsSuch) {
    const RunResult run = Descreen({"measure", Unscreened("plain.tif")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "no halftone screen found\n");
    const RunResult json = Descreen({"measure", Path("plain.tif"), "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out.rfind("{\"screened\": false, \"ruling_lpi\": null, \"angles_deg\": null, \"confidence\": ", 0), 0u)
        << json.out;
}

// At 300 dpi a 150 lpi screen sits at the sampling frequency's half: what
// the scan shows is no measure of it.
TEST_F(MeasureTest, ScansUnder400DpiAreNotMeasured) {
    const RunResult run = Descreen({"measure", Sample("coarse.tif", "300")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "scan too coarse to measure its screen (300 dpi); scan at 400 dpi or more, or give --screen\n");
    const RunResult job = Descreen({Path("coarse.tif"), Path("out.tif"), "--dpi", "150"});
    EXPECT_EQ(job.exitCode, 1);
    EXPECT_NE(job.err.find("scan too coarse to measure its screen (300 dpi)"), std::string::npos) << job.err;
    EXPECT_FALSE(std::ifstream(Path("out.tif")).good());
}

TEST_F(MeasureTest, UnreadableScansFailWithOneLine) {
    WriteBytes(Path("junk.tif"), {'I', 'I', 42, 0, 1, 2, 3, 4, 5});
    for (const std::string& scan : {Path("junk.tif"), Path("missing.tif")}) {
        const RunResult run = Descreen({"measure", scan});
        EXPECT_EQ(run.exitCode, 1) << scan;
        EXPECT_EQ(run.ErrorLines(), 1) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(MeasureTest, BadCommandLines) {
    const std::string scan = Sample("sample.tif");
    const std::vector<std::vector<std::string>> lines = {
        {"measure"}, {"measure", scan, scan}, {"measure", scan, "--scanner-dpi", "0"}, {"measure", scan, "--jsn"},
        {"plan", "--scanner-dpi", "600", "--screen", "auto", "--dpi", "300", "--size", "A4"}};
    for (const auto& args : lines) {
        const RunResult run = Descreen(args);
        EXPECT_EQ(run.exitCode, 2) << args.back() << ": " << run.err;
        EXPECT_EQ(run.ErrorLines(), 2) << run.err;  // the reason, and where the help is
    }
    EXPECT_NE(Descreen({"measure", scan, "--jsn"}).err.find("did you mean --json?"), std::string::npos);
    EXPECT_NE(Descreen(lines.back()).err.find("--from SCAN"), std::string::npos);
}

// Without --screen (or with --screen auto) the job measures the screen,
// says what it found on one line, and descreens exactly as with the ruling given.
TEST_F(MeasureTest, AutoDescreensWithTheMeasuredRuling) {
    const std::string scan = Sample("sample.tif");
    const RunResult given = Descreen({scan, Path("given.tif"), "--screen", "150", "--dpi", "300"});
    ASSERT_EQ(given.exitCode, 0) << given.err;
    const RunResult measured = Descreen({scan, Path("measured.tif"), "--dpi", "300"});
    ASSERT_EQ(measured.exitCode, 0) << measured.err;
    EXPECT_EQ(measured.err.rfind("descreen: " + scan + ": screen: 150.0 lpi (59.1 lines/cm), angles 0.0 15.0 45.0 75.0", 0), 0u)
        << measured.err;
    EXPECT_EQ(measured.ErrorLines(), 1) << measured.err;
    EXPECT_EQ(FileBytes(Path("measured.tif")), FileBytes(Path("given.tif")));

    const RunResult quiet = Descreen({scan, Path("quiet.tif"), "--screen", "auto", "--dpi", "300", "--quiet"});
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(FileBytes(Path("quiet.tif")), FileBytes(Path("given.tif")));

    const RunResult plan = Descreen({"plan", "--from", scan, "--screen", "auto", "--dpi", "300"});
    ASSERT_EQ(plan.exitCode, 0) << plan.err;
    EXPECT_EQ(plan.out, Descreen({"plan", "--from", scan, "--screen", "150", "--dpi", "300"}).out);
}

TEST_F(MeasureTest, AutoRefusesAScanWithoutAScreenAndWritesNothing) {
    const std::string plain = Unscreened("plain.tif");
    const RunResult run = Descreen({plain, Path("out.tif"), "--screen", "auto", "--dpi", "150"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "descreen: no halftone screen found in " + plain + "; give --screen LPI\n");
    EXPECT_FALSE(std::ifstream(Path("out.tif")).good());

    // Many files: each is measured; the one without a screen fails alone.
    const std::string sample = Sample("sample.tif");
    std::filesystem::create_directory(Path("out"));
    const RunResult batch = Descreen({plain, sample, "-o", Path("out"), "--dpi", "300", "--quiet"});
    EXPECT_EQ(batch.exitCode, 1);
    EXPECT_NE(batch.err.find("no halftone screen found in " + plain), std::string::npos) << batch.err;
    EXPECT_TRUE(std::ifstream(Path("out/sample.tif")).good());
    EXPECT_FALSE(std::ifstream(Path("out/plain.tif")).good());
}

}  // namespace
}  // namespace clitest
