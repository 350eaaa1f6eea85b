// What comes out when the formats change, a file has many pages, and the
// metadata that archivists rely on passes from one format to another.
#include <gtest/gtest.h>
#include <tiffio.h>

#include "tests/cli/run_command.h"
#include "tests/cli/test_formats.h"
#include "tests/cli/test_images.h"

namespace clitest {
namespace {

// Flat images of one sample value are written as TIFF, PNG or JPEG, run through the command, and
// the results read back with the readers of test_formats. Since nothing varies within an image,
// filtering and scaling should leave its value alone, so pixels can be compared exactly. The scan
// resolution set here decides the output size: 64 pixels at 600 dpi become 16 at 150. The metadata
// tests chain runs, feeding one output to the next job, so a later check also depends on the
// earlier conversions.
Image Even(uint32_t width, uint32_t height, int samples, int bits, uint16_t value, double dpi) {
    Image image = MakeImage(width, height, samples, bits, [&](uint32_t, uint32_t, int) { return value; });
    image.dpi = dpi;
    return image;
}

TEST_F(CommandTest, EveryPageComesOutAtItsOwnSizeAndTheNewResolution) {
    WriteTiffPages(Path("in.tif"), {Even(64, 48, 1, 8, 10, 600), Even(40, 30, 3, 8, 20, 300), Even(80, 60, 1, 16, 3000, 1200)});
    const RunResult run = Descreen({Path("in.tif"), Path("out.tif"), "-s", "150", "-d", "150"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Image> pages = ReadTiffPages(Path("out.tif"));
    ASSERT_EQ(pages.size(), 3u);
    // Each page scales by its own resolution: 64 * 150 / 600 = 16, but 40 * 150 / 300 = 20. The
    // last page's height comes to 60 * 150 / 1200 = 7.5 and must round up to 8.
    const uint32_t sizes[3][2] = {{16, 12}, {20, 15}, {10, 8}};  // 64x48 at 600, 40x30 at 300, 80x60 at 1200 dpi, to 150 dpi
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pages[i].width, sizes[i][0]) << "page " << i + 1;
        EXPECT_EQ(pages[i].height, sizes[i][1]) << "page " << i + 1;
        ASSERT_TRUE(pages[i].dpi.has_value());
        EXPECT_EQ(*pages[i].dpi, 150);
    }
    // A file a page holds the same pages.
    ASSERT_EQ(Descreen({Path("in.tif"), Path("page-%d.png"), "-s", "150", "-d", "150"}).exitCode, 0);
    // The number in the file name counts from 1, so page-2 is the 40x30 page, now 20 wide, and
    // page-3 is the 16-bit one, whose depth a PNG can keep.
    EXPECT_EQ(ReadPng(Path("page-2.png")).width, 20u);
    EXPECT_EQ(ReadPng(Path("page-3.png")).bits, 16);
}

TEST_F(CommandTest, SixteenBitsBecomeEightInJpegRoundedToNearest) {
    // 25854 is 100.6 of 255: rounded 101, cut 100 (through the filter's 12 bits it stays above 100.5).
    WriteTiff(Path("in.tif"), Even(64, 48, 1, 16, 25854, 600));
    // Quality 100 makes the exact comparison below possible. A flat block of 101 has a DC
    // coefficient of (101 - 128) * 8 = -216, which a quantisation step of 1 keeps; a step of 16
    // would give -208 or -224, that is 102 or 100.
    const RunResult run = Descreen({Path("in.tif"), Path("out.jpg"), "-s", "150", "-d", "150", "--quality", "100"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The job succeeds, yet must still say something on standard error.
    EXPECT_NE(run.err.find("warning: "), std::string::npos);
    const Image out = ReadJpeg(Path("out.jpg"));
    ASSERT_EQ(out.width, 16u);
    for (uint16_t value : out.pixels) ASSERT_EQ(value, 101);
    ASSERT_TRUE(out.dpi.has_value());
    EXPECT_EQ(*out.dpi, 150);
}

// Keyed by tag number, so that the same table writes the input and checks the TIFF output.
const std::map<int, std::string> kTags = {
    {TIFFTAG_ARTIST, "A. Archivist"}, {TIFFTAG_COPYRIGHT, "(c) the library"}, {TIFFTAG_DATETIME, "2024:05:06 07:08:09"},
    {TIFFTAG_IMAGEDESCRIPTION, "Plate 4, second state"}, {TIFFTAG_MAKE, "Scanmaker"}, {TIFFTAG_MODEL, "S 1200"}};

TEST_F(CommandTest, TiffTagsPassToTiffAndPng) {
    WriteTiffPages(Path("in.tif"), {Even(64, 48, 3, 8, 90, 600)}, kTags);
    ASSERT_EQ(Descreen({Path("in.tif"), Path("out.tif"), "-s", "150", "-d", "150"}).exitCode, 0);
    for (const auto& [tag, value] : kTags) EXPECT_EQ(TiffText(Path("out.tif"), tag), value) << tag;
    // This tag is not in kTags: the command puts in its own name. The two strings join at compile
    // time, so DESCREEN_VERSION has to be a string literal.
    EXPECT_EQ(TiffText(Path("out.tif"), TIFFTAG_SOFTWARE), "descreen " DESCREEN_VERSION);

    ASSERT_EQ(Descreen({Path("in.tif"), Path("out.png"), "-s", "150", "-d", "150"}).exitCode, 0);
    const std::map<std::string, std::string> text = PngText(Path("out.png"));
    // A missing keyword makes at() throw, which fails the test.
    EXPECT_EQ(text.at("Author"), "A. Archivist");
    EXPECT_EQ(text.at("Copyright"), "(c) the library");
    EXPECT_EQ(text.at("Creation Time"), "2024:05:06 07:08:09");
    EXPECT_EQ(text.at("Description"), "Plate 4, second state");
    // PNG gets one field for two tags: the make and the model, joined by a space.
    EXPECT_EQ(text.at("Source"), "Scanmaker S 1200");
    EXPECT_EQ(text.at("Software"), "descreen " DESCREEN_VERSION);
    // And back: PNG to TIFF.
    ASSERT_EQ(Descreen({Path("out.png"), Path("back.tif"), "-s", "150", "-d", "75"}).exitCode, 0);
    EXPECT_EQ(TiffText(Path("back.tif"), TIFFTAG_ARTIST), "A. Archivist");
    EXPECT_EQ(TiffText(Path("back.tif"), TIFFTAG_IMAGEDESCRIPTION), "Plate 4, second state");
}

// An EXIF block with the orientation and a resolution of 600 dpi in IFD0.
std::vector<uint8_t> ExifWithResolution() {
    // Offsets count from the first 'M': 8 bytes of header, 2 of entry count, two entries of 12 and
    // 4 for the next directory put the rational at 38. Another entry would move it, and both the
    // 38 in the entry and the bytes patched in the test below would have to follow.
    return {'M', 'M', 0, 42, 0, 0, 0, 8,
            0, 2,                                              // two entries
            0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0,          // orientation 6
            0x01, 0x1A, 0, 5, 0, 0, 0, 1, 0, 0, 0, 38,         // x resolution, rational at 38
            0, 0, 0, 0,                                        // no next directory
            0, 0, 2, 0x58, 0, 0, 0, 1};                        // 600 / 1
}

TEST_F(CommandTest, JpegKeepsExifXmpAndProfileWithTheNewResolution) {
    const std::vector<uint8_t> xmp = {'<', 'x', ':', 'x', 'm', 'p', 'm', 'e', 't', 'a', '/', '>'};
    Image scan = Even(64, 48, 3, 8, 120, 600);
    scan.exif = ExifWithResolution();
    scan.icc = TestProfile(true);
    WriteJpeg(Path("in.jpg"), scan, 95, xmp);
    ASSERT_EQ(Descreen({Path("in.jpg"), Path("out.jpg"), "-s", "150", "-d", "150"}).exitCode, 0);
    const Image out = ReadJpeg(Path("out.jpg"));
    EXPECT_EQ(out.icc, scan.icc);
    EXPECT_EQ(ReadJpegXmp(Path("out.jpg")), xmp);
    std::vector<uint8_t> exif = ExifWithResolution();
    // The numerator is a big-endian 32-bit number at 38, so its low half is bytes 40 and 41:
    // 0x0258 (600) becomes 0x0096 (150).
    exif[38 + 2] = 0, exif[38 + 3] = 150;  // 150 / 1
    // Comparing whole blocks shows that nothing but the resolution changed; the orientation is
    // still 6.
    EXPECT_EQ(out.exif, exif);
    // To TIFF: the orientation becomes the tag, the XMP the packet.
    ASSERT_EQ(Descreen({Path("in.jpg"), Path("out.tif"), "-s", "150", "-d", "150"}).exitCode, 0);
    EXPECT_EQ(ReadTiff(Path("out.tif")).orientation, 6);
    EXPECT_EQ(TiffXmp(Path("out.tif")), xmp);
    // From a TIFF's orientation tag to the JPEG's EXIF.
    Image tiff = Even(64, 48, 1, 8, 50, 600);
    tiff.orientation = ORIENTATION_BOTRIGHT;
    WriteTiff(Path("turned.tif"), tiff);
    ASSERT_EQ(Descreen({Path("turned.tif"), Path("turned.jpg"), "-s", "150", "-d", "150"}).exitCode, 0);
    const Image turned = ReadJpeg(Path("turned.jpg"));
    ASSERT_GE(turned.exif.size(), 20u);
    // The first entry starts at 10 and its value at 18. A big-endian short has its low byte at 19,
    // so this expects an "MM" block with the orientation as its first entry.
    EXPECT_EQ(turned.exif[19], ORIENTATION_BOTRIGHT);
}

TEST_F(CommandTest, TheTiffExifDirectoryPassesToTiffJpegAndPngAndBack) {
    // Date, ISO speed and exposure time. An eighth is exact in binary, so it prints as 0.125000
    // however often it is converted.
    const std::string want = "2023:01:02 03:04:05|400|" + std::to_string(0.125);
    WriteTiffWithExif(Path("in.tif"), Even(64, 48, 3, 8, 80, 600), "2023:01:02 03:04:05");
    // Checks the input itself first, so that a fault in writing or reading it is not taken for the
    // command's.
    ASSERT_EQ(TiffExif(Path("in.tif")), want);
    ASSERT_EQ(Descreen({Path("in.tif"), Path("out.tif"), "-s", "150", "-d", "150"}).exitCode, 0);
    EXPECT_EQ(TiffExif(Path("out.tif")), want);
    EXPECT_EQ(ReadTiff(Path("out.tif")).pixels, std::vector<uint16_t>(16 * 12 * 3, 80));
    // Through a JPEG's and a PNG's EXIF block and back into a TIFF.
    ASSERT_EQ(Descreen({Path("in.tif"), Path("out.jpg"), "-s", "150", "-d", "150"}).exitCode, 0);
    // Without this, a block lost here would show only at the end of the chain.
    EXPECT_FALSE(ReadJpeg(Path("out.jpg")).exif.empty());
    ASSERT_EQ(Descreen({Path("out.jpg"), Path("out.png"), "-s", "150", "-d", "150"}).exitCode, 0);
    ASSERT_EQ(Descreen({Path("out.png"), Path("back.tif"), "-s", "150", "-d", "150"}).exitCode, 0);
    EXPECT_EQ(TiffExif(Path("back.tif")), want);
    // A big-endian block from a camera's JPEG is turned to the TIFF's byte order.
    const std::string date = "2023:01:02 03:04:05";
    // The EXIF directory at 26 takes 2 + 3 * 12 + 4 = 42 bytes, hence the exposure at 68 and, 8
    // bytes on, the date at 76.
    std::vector<uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8,
                                 0, 1, 0x87, 0x69, 0, 4, 0, 0, 0, 1, 0, 0, 0, 26, 0, 0, 0, 0,  // IFD0: the EXIF pointer
                                 0, 3,                                                          // the EXIF directory at 26
                                 0x82, 0x9A, 0, 5, 0, 0, 0, 1, 0, 0, 0, 68,                     // exposure 1/8, at 68
                                 0x88, 0x27, 0, 3, 0, 0, 0, 1, 0x01, 0x90, 0, 0,                // ISO 400
                                 0x90, 0x03, 0, 2, 0, 0, 0, 20, 0, 0, 0, 76,                    // the date, at 76
                                 0, 0, 0, 0,
                                 0, 0, 0, 1, 0, 0, 0, 8};
    exif.insert(exif.end(), date.begin(), date.end());
    // The date's entry declares 20 bytes: 19 characters and this terminating zero.
    exif.push_back(0);
    Image camera = Even(64, 48, 3, 8, 80, 600);
    camera.exif = exif;
    WriteJpeg(Path("camera.jpg"), camera);
    ASSERT_EQ(Descreen({Path("camera.jpg"), Path("camera.tif"), "-s", "150", "-d", "150"}).exitCode, 0);
    EXPECT_EQ(TiffExif(Path("camera.tif")), want);
}

TEST_F(CommandTest, CompressionIsTheOneAsked) {
    // The input is LZW, so "none" and "deflate" can only come from the option, not from copying
    // the input.
    WriteTiff(Path("in.tif"), Even(64, 48, 1, 8, 77, 600), TiffLayout{COMPRESSION_LZW});
    for (const auto& [name, code] : {std::pair<const char*, uint16_t>{"none", COMPRESSION_NONE},
                                     {"deflate", COMPRESSION_ADOBE_DEFLATE}, {"lzw", COMPRESSION_LZW}}) {
        ASSERT_EQ(Descreen({Path("in.tif"), Path("out.tif"), "-s", "150", "-d", "150", "--compression", name}).exitCode, 0);
        const Image out = ReadTiff(Path("out.tif"));
        EXPECT_EQ(out.compression, code) << name;
        // The expected size is taken from the output, so this checks the values, not how many
        // there are.
        EXPECT_EQ(out.pixels, std::vector<uint16_t>(out.pixels.size(), 77)) << name;
    }
    // A PNG made TIFF is LZW-compressed unless asked otherwise.
    WritePng(Path("in.png"), Even(64, 48, 1, 8, 77, 600));
    ASSERT_EQ(Descreen({Path("in.png"), Path("png.tif"), "-s", "150", "-d", "150"}).exitCode, 0);
    EXPECT_EQ(ReadTiff(Path("png.tif")).compression, COMPRESSION_LZW);
}

}  // namespace
}  // namespace clitest
