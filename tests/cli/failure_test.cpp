// What the command does with inputs it cannot descreen and command lines it
// cannot follow: one line that says what is wrong, exit status 1 (or 2 with
// where the help is, for a bad command line), and no output file, partial or
// not.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>

#include "tests/cli/run_command.h"
#include "tests/cli/test_images.h"

namespace clitest {
namespace {

// A wrapping gray ramp: at x 40, y 0 the value is 280 & 255 = 24. With withResolution false dpi is
// left as MakeImage set it, which the tests below use for a scan that states no resolution.
Image Gray(uint32_t width, uint32_t height, bool withResolution = true) {
    Image image = MakeImage(width, height, 1, 8, [](uint32_t x, uint32_t y, int) { return uint16_t((x * 7 + y * 3) & 255); });
    if (withResolution) image.dpi = 600;
    return image;
}

// The maker is a plain function pointer, so the table can hold only functions or lambdas without
// captures. It runs inside the test, when the folder exists.
struct BadInput {
    const char* name;
    // Makes the input in `folder`, returns its path.
    std::string (*make)(const std::string& folder);
    // "" accepts any wording; the status, the single line and the untouched folder are still
    // checked.
    const char* says;  // part of the message
};

// Simply cutting the end off would remove the directory, and the file would fail as a broken TIFF
// before any pixel was read. So the directory is moved up behind a short piece of data: size and
// strips still read as for the full image, but most of the pixels are gone.
std::string TruncatedTiff(const std::string& folder) {
    const std::string path = folder + "/cut.tif";
    // Without compression a row is 200 bytes, so the 1000 bytes kept below are five of the 300
    // rows.
    WriteTiff(path, Gray(200, 300), TiffLayout{COMPRESSION_NONE});
    std::vector<uint8_t> bytes = FileBytes(path);
    // The directory comes after the data: keep it and drop most of the data.
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    uint64_t* offsets = nullptr;
    TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets);
    // The array belongs to the TIFF handle, so the value has to be copied out before TIFFClose.
    const uint64_t firstStrip = offsets[0];
    TIFFClose(tiff);
    // Keeps the header and whatever else precedes the first strip, then 1000 bytes of pixels. With
    // a strip at byte 8 this is 1008 bytes.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + firstStrip + 1000);
    // Re-point the header at a copy of the directory placed at the end.
    const uint32_t directory = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
    // Runs to the end of the file and not just over the entries, because values too long for an
    // entry are stored behind them.
    std::vector<uint8_t> tail(bytes.begin() + directory, bytes.end());
    // Taken before the insert, while the size is still the position at which the directory will
    // start.
    const uint32_t moved = uint32_t(cut.size());
    cut.insert(cut.end(), tail.begin(), tail.end());
    // Bytes 4 to 7 of the header hold the directory's offset, low byte first: 1008 is 0x3F0 and is
    // written as F0 03 00 00.
    for (int i = 0; i < 4; ++i) cut[4 + i] = uint8_t(moved >> (8 * i));
    // Offsets inside the directory (to values stored beside it) move along.
    const uint16_t entries = tail[0] | tail[1] << 8;
    for (uint16_t e = 0; e < entries; ++e) {
        // The directory starts with a 2-byte count, followed by 12-byte entries: tag, type, count,
        // and the value or its offset. The pointer stays valid because cut does not grow in this
        // loop.
        uint8_t* entry = &cut[moved + 2 + 12 * e];
        const uint16_t type = entry[2] | entry[3] << 8;
        const uint32_t count = entry[4] | entry[5] << 8 | entry[6] << 16 | uint32_t(entry[7]) << 24;
        // Bytes per value by TIFF type: 3 is SHORT, 4 is LONG, 5 is RATIONAL, and the rest is
        // counted as one byte. A single RATIONAL takes 8 bytes and so lies outside its entry.
        const uint32_t size = count * (type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 1);
        // Up to four bytes are stored in the entry itself. Treating them as an offset would change
        // real values such as the image width.
        if (size <= 4) continue;
        uint32_t value = entry[8] | entry[9] << 8 | entry[10] << 16 | uint32_t(entry[11]) << 24;
        // An offset before the old directory points at something that did not move with it.
        if (value < directory) continue;
        // Keeps the distance from the directory: with the directory moved from 60008 to 1008, a
        // value at 60158 is now at 1158.
        value = value - directory + moved;
        for (int i = 0; i < 4; ++i) entry[8 + i] = uint8_t(value >> (8 * i));
    }
    WriteBytes(path, cut);
    return path;
}

std::string TruncatedPng(const std::string& folder) {
    const std::string path = folder + "/cut.png";
    WritePng(path, Gray(200, 300));
    std::vector<uint8_t> bytes = FileBytes(path);
    // The signature and header are at the front and survive, so the file is still taken for a PNG
    // and fails for its missing data.
    bytes.resize(bytes.size() / 2);
    WriteBytes(path, bytes);
    return path;
}

std::string ZeroSize(const std::string& folder) {
    const std::string path = folder + "/empty-image.tif";
    WriteClaimingTiff(path, 0, 10, 16);
    return path;
}

std::string Cmyk(const std::string& folder) {
    const std::string path = folder + "/cmyk.tif";
    WriteCmykTiff(path, 64, 64);
    return path;
}

std::string AbsurdlyLarge(const std::string& folder) {
    const std::string path = folder + "/huge.tif";
    // Four million million pixels, claimed by a file that does not hold them. The message must
    // give the dimensions.
    WriteClaimingTiff(path, 2000000, 2000000, 16);
    return path;
}

std::string LargestClaim(const std::string& folder) {
    const std::string path = folder + "/largest.tif";
    // The largest values 32 bits can hold: adding even 1 to either in 32-bit arithmetic wraps to
    // 0, so size calculations are put to the test.
    WriteClaimingTiff(path, 0xFFFFFFFFu, 0xFFFFFFFFu, 16);
    return path;
}

std::string WiderThanTheFilterTakes(const std::string& folder) {
    // A million pixels across at 600 dpi, descreened at 600 dpi: a scan of a million pixels a line.
    const std::string path = folder + "/wide.tif";
    // Only four lines high, so the image has just 4 million pixels and the width alone is the
    // reason to refuse it.
    WriteClaimingTiff(path, 1000000, 4, 16);
    return path;
}

std::string NoResolution(const std::string& folder) {
    const std::string path = folder + "/nodpi.tif";
    WriteTiff(path, Gray(64, 64, false));
    return path;
}

std::string Folder(const std::string& folder) {
    const std::string path = folder + "/folder.tif";
    // The name ends in .tif, so the extension gives no hint; the command has to notice that it is
    // a folder.
    std::filesystem::create_directory(path);
    return path;
}

std::string NotAnImage(const std::string& folder) {
    const std::string path = folder + "/notes.tif";
    // An image by name but not by content, so the refusal must come from looking at the bytes.
    WriteBytes(path, {'h', 'e', 'l', 'l', 'o', '\n'});
    return path;
}

std::string EmptyFile(const std::string& folder) {
    const std::string path = folder + "/nothing.png";
    WriteBytes(path, {});
    return path;
}

std::string InterlacedPng(const std::string& folder) {
    const std::string path = folder + "/interlaced.png";
    WritePng(path, Gray(64, 64), PngLayout{true});
    return path;
}

// Creates nothing; the path alone is the input.
std::string Missing(const std::string& folder) { return folder + "/no-such-file.tif"; }

const BadInput kBadInputs[] = {
    {"truncated_tiff", TruncatedTiff, "truncated"},
    {"truncated_png", TruncatedPng, "truncated"},
    {"zero_size", ZeroSize, ""},
    {"cmyk", Cmyk, "CMYK"},
    {"absurd_dimensions", AbsurdlyLarge, "2000000x2000000"},
    {"largest_dimensions", LargestClaim, ""},
    {"scan_too_wide", WiderThanTheFilterTakes, "65535"},
    {"no_resolution", NoResolution, "--scanner-dpi"},
    {"directory", Folder, "directory"},
    {"not_an_image", NotAnImage, "not a TIFF, PNG or JPEG"},
    {"empty_file", EmptyFile, "empty"},
    {"interlaced_png", InterlacedPng, "interlaced"},
    {"missing", Missing, "No such file"},
};

void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }

class BadInputTest : public CommandTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputTest, FailsWithOneLineAndNoOutput) {
    // The input must exist before the folder is listed, or it would itself appear as a new file in
    // the last check.
    const std::string input = GetParam().make(folder_);
    const std::vector<std::string> before = Files();
    // The output gets the input's extension, with TIFF for all but PNG. The length test keeps
    // size() - 4 from wrapping around on a short path.
    const std::string output = Path(input.size() > 4 && input.substr(input.size() - 4) == ".png" ? "out.png" : "out.tif");
    // Output at the scan's own 600 dpi leaves the width unreduced, which scan_too_wide depends on.
    const RunResult run = Descreen({input, output, "--screen", "150", "--dpi", "600"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.ErrorLines(), 1) << run.err;
    // Searching back from position 0 can match only at the start, so this checks the prefix and
    // not just its presence.
    EXPECT_EQ(run.err.rfind("descreen: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
    EXPECT_EQ(Files(), before) << "nothing is written, not even a temporary file";
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputTest, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// The truncated scan has a readable directory and fails for its pixels, so the command may already
// have begun the job by then. The old file must still be there, with no temporary file beside it.
TEST_F(CommandTest, AFailedJobLeavesAnEarlierOutputAsItWas) {
    const std::string input = TruncatedTiff(folder_);
    const std::string output = Path("out.tif");
    WriteBytes(output, {'o', 'l', 'd'});
    const RunResult run = Descreen({input, output, "--screen", "150", "--dpi", "150"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(FileBytes(output), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(Files(), (std::vector<std::string>{"cut.tif", "out.tif"}));
}

TEST_F(CommandTest, AnUnwritableOutputFailsBeforeAnythingIsWritten) {
    const std::string input = Path("in.tif");
    // A good scan, so the output path is the one thing that can fail.
    WriteTiff(input, Gray(64, 64));
    // A file where a folder should be: not even root can create a file under it.
    for (const std::string& output : {input + "/out.tif", Path("no-such-folder/out.tif")}) {
        const RunResult run = Descreen({input, output, "--screen", "150", "--dpi", "150"});
        EXPECT_EQ(run.exitCode, 1) << output;
        EXPECT_EQ(run.ErrorLines(), 1) << run.err;
        EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
    }
    // Checked after both runs: neither may have created the missing folder or left a partial file.
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.tif"}));
}

TEST_F(CommandTest, TheScannerResolutionFlagStandsInForAMissingOne) {
    const std::string input = Path("in.tif");
    WriteTiff(input, Gray(120, 90, false));
    const RunResult run = Descreen({input, Path("out.tif"), "--screen", "150", "--dpi", "150", "--scanner-dpi", "300"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Image out = ReadTiff(Path("out.tif"));
    EXPECT_EQ(out.width, 60u);  // 120 pixels at 300 dpi are 0.4 inches: 60 pixels at 150 dpi
    // 90 pixels at 300 dpi are 0.3 inches, which is 45 pixels at 150 dpi.
    EXPECT_EQ(out.height, 45u);
}

struct BadLine {
    const char* name;
    // Passed to the command as they stand, without "@". No test creates these files, so the
    // mistake in the line must be reported before any file is opened; a missing input would give
    // status 1 instead of 2.
    std::vector<std::string> args;
    const char* says;
};

// Each row should have one mistake, as the message is expected to name it: three_files wants the
// surplus c.tif, and huge_screen wants the limit 65535 that 70000 exceeds.
const BadLine kBadLines[] = {
    {"nothing", {}, "nothing to do"},
    {"no_output", {"in.tif", "--screen", "150", "--dpi", "150"}, "OUTPUT"},
    {"three_files", {"a.tif", "b.tif", "c.tif", "--screen", "150", "--dpi", "150"}, "c.tif"},
    {"plan_auto_without_scan", {"plan", "--scanner-dpi", "600", "--screen", "auto", "--dpi", "150", "--size", "A4"}, "--from"},
    {"no_dpi", {"in.tif", "out.tif", "--screen", "150"}, "--dpi"},
    {"zero_dpi", {"in.tif", "out.tif", "--screen", "150", "--dpi", "0"}, "--dpi"},
    {"word_dpi", {"in.tif", "out.tif", "--screen", "150", "--dpi", "high"}, "high"},
    {"huge_screen", {"in.tif", "out.tif", "--screen", "70000", "--dpi", "150"}, "65535"},
    {"method_3", {"in.tif", "out.tif", "--screen", "150", "--dpi", "150", "--method", "3"}, "--method"},
    {"unknown_flag", {"in.tif", "out.tif", "--screen", "150", "--dpi", "150", "--fast"}, "--fast"},
    {"flag_without_value", {"in.tif", "out.tif", "--screen", "150", "--dpi"}, "--dpi"},
    {"quiet_with_value", {"in.tif", "out.tif", "--screen", "150", "--dpi", "150", "--quiet=yes"}, "--quiet"},
    {"band_lines_zero", {"in.tif", "out.tif", "--screen", "150", "--dpi", "150", "--band-lines", "0"}, "--band-lines"},
    {"plan_without_size", {"plan", "--scanner-dpi", "600", "--screen", "150", "--dpi", "150"}, "--size"},
    {"plan_bad_size", {"plan", "--scanner-dpi", "600", "--screen", "150", "--dpi", "150", "--size", "8.5by11in"}, "8.5by11in"},
    {"plan_with_file", {"plan", "in.tif", "--scanner-dpi", "600", "--screen", "150", "--dpi", "150", "--size", "2x3in"}, "in.tif"},
};

void PrintTo(const BadLine& line, std::ostream* out) { *out << line.name; }

// Has no folder, since no row gets as far as reading or writing a file.
class BadLineTest : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadLineTest, ExitsWithStatus2AndOneLineThenWhereTheHelpIs) {
    const RunResult run = Descreen(GetParam().args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.err.rfind("descreen: ", 0), 0u) << run.err;
    // Searching the first line alone keeps the help line below it from satisfying a row by
    // accident. If there is no newline, this is the whole text.
    const std::string first = run.err.substr(0, run.err.find('\n'));
    EXPECT_NE(first.find(GetParam().says), std::string::npos) << first;
    // The row "nothing" has no arguments, so emptiness is tested before the first one is read.
    const bool plan = !GetParam().args.empty() && GetParam().args[0] == "plan";
    // Starts at the newline that ends the message, so a second message line or a missing help line
    // fails here.
    EXPECT_EQ(run.err.substr(first.size()), plan ? "\ntry 'descreen plan --help'\n" : "\ntry 'descreen --help'\n");
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Lines, BadLineTest, ::testing::ValuesIn(kBadLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HelpTest, PrintsTheUsageOnStandardOutput) {
    // "in.tif --help" lacks an output, a screen and a resolution, yet the request for help must
    // win and exit with 0.
    for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"in.tif", "--help"},
                             std::vector<std::string>{"plan", "--help"}}) {
        const RunResult run = Descreen(args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.out.find(args[0] == "plan" ? "usage: descreen plan --scanner-dpi DPI --screen LPI --dpi DPI --size SIZE"
                                                 : "usage: descreen INPUT OUTPUT --screen LPI --dpi DPI"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
}  // namespace clitest
