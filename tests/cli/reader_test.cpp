// The file readers on their own, for the exact pixels they make: packed gray
// and palette TIFFs of every depth from 1 to 8 bits (samples of 3, 5, 6 and 7
// bits straddle bytes), in strips and in tiles that reach past the image, and
// palette files with transparency. Then the command on files with alpha: it
// descreens them and says, in one line, that the alpha is dropped.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/raster.h"
#include "tests/cli/run_command.h"
#include "tests/cli/test_images.h"

namespace clitest {
namespace {

// Makes image files whose pixels follow from a formula, reads them back through cli::OpenRaster
// and compares the bytes. Expected values are worked out again from the same formulas or written
// out in the test, except where threaded decoding is held against decoding without threads. Files
// come from libtiff and libpng, from a small TIFF writer for layouts libtiff will not write, and
// from the fixtures folder; damaged ones are written whole and then patched. ReadRow and ReadRows
// take no row number and carry on from the last row given, so each pass over a file opens a new
// reader. The final tests run the whole command instead.
const std::string kFixtures = DESCREEN_FIXTURES;

// Every row the reader gives, one after the other.
std::vector<uint8_t> ReadAll(cli::RasterReader& reader) {
    const cli::RasterInfo& info = reader.Info();
    std::vector<uint8_t> all(info.RowBytes() * info.height);
    for (uint32_t y = 0; y < info.height; ++y) reader.ReadRow(&all[info.RowBytes() * y]);
    return all;
}

// The same rows through ReadRows, `count` at a time (the last run shorter).
std::vector<uint8_t> ReadAllInRuns(cli::RasterReader& reader, uint32_t count) {
    const cli::RasterInfo& info = reader.Info();
    std::vector<uint8_t> all(info.RowBytes() * info.height);
    // With 19 rows and a count of 3 this makes six runs of 3 and one of 1; with a count of 64, a
    // single run of 19.
    for (uint32_t y = 0; y < info.height; y += count)
        reader.ReadRows(&all[info.RowBytes() * y], std::min(count, info.height - y));
    return all;
}

// `values` of `bits` bits each, packed from the high bit down, bit by bit.
std::vector<uint8_t> Pack(const std::vector<uint32_t>& values, int bits) {
    // Rounded up to whole bytes, with the spare low bits left 0: 37 values of 3 bits are 111 bits,
    // so 14 bytes with one spare bit.
    std::vector<uint8_t> bytes((values.size() * bits + 7) / 8, 0);
    size_t at = 0;
    for (uint32_t value : values) {
        // The bit position runs on across bytes, so a value may straddle two. The 3-bit value 5
        // (101) at position 6 sets bit 6, leaves bit 7 clear and sets the top bit of the next
        // byte.
        for (int b = bits - 1; b >= 0; --b, ++at)
            if ((value >> b) & 1) bytes[at / 8] |= uint8_t(0x80 >> (at % 8));
    }
    return bytes;
}

// Selects both the photometric tag written and the result expected: three samples for Palette, one
// for the others, with WhiteIsZero inverted.
enum class Kind { Palette, Gray, WhiteIsZero };

struct Packed {
    int bits;
    Kind kind;
    bool tiled;
};

// 37 is two tiles and 5 pixels, 19 is one tile and 3 rows, so a tiled file has three tiles across
// and two down. The odd width also makes packed rows of 1, 3, 5 or 7 bits end inside a byte.
constexpr uint32_t kWidth = 37, kHeight = 19, kTile = 16;  // tiles reach past the image both ways

// The x * y term keeps rows from being plain shifts of one another, and the modulo keeps each
// index inside a palette of 1 << bits entries. At x = 2, y = 1 and 3 bits, 15 % 8 gives 7.
uint32_t Index(uint32_t x, uint32_t y, int bits) { return (x * 5 + y * 3 + x * y) % (1u << bits); }

// Palette entry i as 16-bit values, distinct in each channel's high byte.
std::array<uint16_t, 3> Entry(uint32_t i) {
    // Multiplying by 257 puts the same byte in both halves, so a shift right by 8 gives back the
    // 8-bit value. Entry 1 comes out as 48, 254, 97. An index above 255 would make the green value
    // negative before the cast.
    return {uint16_t(((i * 37 + 11) % 256) * 257), uint16_t((255 - i) * 257), uint16_t(((i * 97) % 256) * 257)};
}

// The fatal assertions need a function that returns void, and they leave only this function: the
// caller goes on after a failure here.
void WritePacked(const std::string& path, const Packed& c) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
    // TIFFSetField is variadic and converts nothing, so the casts here and below give each value
    // the type its tag expects.
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(c.bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    const uint16_t photometric = c.kind == Kind::Palette ? PHOTOMETRIC_PALETTE
                                 : c.kind == Kind::Gray  ? PHOTOMETRIC_MINISBLACK
                                                         : PHOTOMETRIC_MINISWHITE;
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    if (c.kind == Kind::Palette) {
        std::vector<uint16_t> red, green, blue;
        for (uint32_t i = 0; i < (1u << c.bits); ++i) {
            const auto rgb = Entry(i);
            red.push_back(rgb[0]), green.push_back(rgb[1]), blue.push_back(rgb[2]);
        }
        // libtiff takes the length of the three tables from the bits per sample, so that tag has
        // to be set first and each table must hold 1 << bits entries, eight for 3 bits.
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    if (c.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, kTile);
        for (uint32_t ty = 0; ty < kHeight; ty += kTile) {
            for (uint32_t tx = 0; tx < kWidth; tx += kTile) {
                // A tile is stored whole even where it reaches past the image. The one at tx = 32
                // covers columns 32 to 47, of which 32 to 36 are pixels and the rest are filled
                // with 0.
                std::vector<uint32_t> values;
                for (uint32_t y = ty; y < ty + kTile; ++y)
                    for (uint32_t x = tx; x < tx + kTile; ++x) values.push_back(x < kWidth && y < kHeight ? Index(x, y, c.bits) : 0);
                std::vector<uint8_t> tile = Pack(values, c.bits);  // 16 samples make whole bytes: rows pack end to end
                ASSERT_GE(TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0), 0);
            }
        }
    } else {
        // 19 rows make four strips of 4 and a last one of 3.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(4));
        for (uint32_t y = 0; y < kHeight; ++y) {
            std::vector<uint32_t> values;
            for (uint32_t x = 0; x < kWidth; ++x) values.push_back(Index(x, y, c.bits));
            // Packed row by row, unlike the tiles, because each scanline starts on a new byte.
            std::vector<uint8_t> row = Pack(values, c.bits);
            // Rows go in order from the top: libtiff cannot go back within a compressed strip.
            ASSERT_GE(TIFFWriteScanline(tiff, row.data(), y, 0), 0);
        }
    }
    // Closing writes the directory; until then the file cannot be read back.
    TIFFClose(tiff);
}

class PackedTiffTest : public CommandTest {};

// Compressed strips decoded side by side, a few at a time on handles of
// their own: the rows of the reader on one thread, for every codec, depth
// and layout the reader expands, strips of one row to many, and a strip
// that cannot be decoded fails at its first row, as on one thread.
TEST_F(PackedTiffTest, StripsDecodedApartGiveTheRowsOfOneThread) {
    struct Case {
        uint16_t compression;
        int samples, bits;
        bool alpha, palette;
        uint32_t rowsPerStrip;
    };
    // The strips divide the 19 rows differently: 4 rows a strip leave a last strip of 3, 1 makes
    // nineteen strips, 5 leave a last one of 4, 3 leave a last one of 1, and 18 make just two, the
    // second of a single row.
    const Case cases[] = {{COMPRESSION_LZW, 3, 8, false, false, 4},         {COMPRESSION_ADOBE_DEFLATE, 1, 16, false, false, 1},
                          {COMPRESSION_PACKBITS, 3, 16, true, false, 5},    {COMPRESSION_LZW, 3, 8, false, true, 3},
                          {COMPRESSION_ADOBE_DEFLATE, 1, 8, false, false, 18}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "compression " << c.compression << ", " << c.samples << " samples of "
                                        << c.bits << " bits" << (c.alpha ? ", alpha" : "") << (c.palette ? ", palette" : "")
                                        << ", " << c.rowsPerStrip << " rows a strip");
        const Image image = MakeImage(kWidth, kHeight, c.samples, c.bits, [&](uint32_t x, uint32_t y, int s) {
            // The sum wraps at 32 bits and the shift keeps its top 8 or 16 bits, which spreads the
            // samples over their range. At 8 bits, x = 1 with y and s at 0 gives 0x9E.
            return uint16_t((x * 2654435761u + y * 40503u + uint32_t(s) * 977u) >> (c.bits == 8 ? 24 : 16));
        });
        TiffLayout layout;
        layout.compression = c.compression;
        layout.alpha = c.alpha;
        layout.palette = c.palette;
        layout.rowsPerStrip = c.rowsPerStrip;
        WriteTiff(Path("strips.tif"), image, layout);
        auto alone = cli::OpenRaster(Path("strips.tif"));
        // The reference is the same reader without SetDecodeThreads, so this loop shows that the
        // two ways agree; the stored values themselves are checked in other tests.
        const std::vector<uint8_t> expected = ReadAll(*alone);
        // Five threads outnumber the two strips of the last case, while two threads have to take
        // turns over the longer lists.
        for (const unsigned threads : {2u, 5u}) {
            auto apart = cli::OpenRaster(Path("strips.tif"));
            // Set before the first row is read.
            apart->SetDecodeThreads(threads);
            EXPECT_EQ(ReadAll(*apart), expected) << threads << " threads";
        }
    }
    // Strip 2 (rows 8 to 11) damaged: both readers give rows 0 to 7, then fail at row 8.
    const Image image = MakeImage(kWidth, kHeight, 3, 8, [](uint32_t x, uint32_t y, int s) { return uint16_t(x * y + s); });
    TiffLayout layout;
    layout.compression = COMPRESSION_ADOBE_DEFLATE;
    layout.rowsPerStrip = 4;
    WriteTiff(Path("bad.tif"), image, layout);
    {
        TIFF* tiff = TIFFOpen(Path("bad.tif").c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        // The strip's place in the file, taken from libtiff, which is closed before the file is
        // rewritten.
        const uint64_t offset = TIFFGetStrileOffset(tiff, 2);
        TIFFClose(tiff);
        std::vector<uint8_t> file = FileBytes(Path("bad.tif"));
        // A zlib stream holds 8, the deflate method, in the low four bits of its first byte. The
        // flip turns that into 2, so decoding fails at the start of the strip instead of yielding
        // wrong pixels.
        for (size_t i = 0; i < 8; ++i) file[offset + i] ^= 0x5A;
        WriteBytes(Path("bad.tif"), file);
    }
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        auto reader = cli::OpenRaster(Path("bad.tif"));
        reader->SetDecodeThreads(threads);
        std::vector<uint8_t> row(reader->Info().RowBytes());
        // These rows come from the two sound strips and must arrive without an exception, even if
        // the damaged strip has already been tried on another thread. A throw here escapes the try
        // block below and fails the test.
        for (uint32_t y = 0; y < 8; ++y) reader->ReadRow(row.data());
        try {
            reader->ReadRow(row.data());
            // Reached only when the read above did not throw.
            ADD_FAILURE() << "a damaged strip was read";
        } catch (const std::exception& failure) {
            EXPECT_NE(std::string(failure.what()).find("at row 8"), std::string::npos) << failure.what();
        }
    }
}

// Uncompressed strips, which the reader takes from the file as they lie: the
// stored samples at 8 and 16 bits in either byte order, gray and RGB, with
// an alpha sample that is dropped, one row a strip, a few, or all in one,
// read a row at a time or in runs that cross the strips; and a file cut
// short fails at the first row it lacks, with that row, either way.
TEST_F(PackedTiffTest, UncompressedStripsGiveTheStoredRows) {
    struct Case {
        int samples, bits;
        bool alpha, bigEndian;
        uint32_t rowsPerStrip;
    };
    // 100000 rows a strip is far more than the 19 there are, so one strip holds the whole image; 7
    // rows a strip give strips of 7, 7 and 5.
    const Case cases[] = {{1, 8, false, false, 1},  {3, 8, false, true, 7},   {3, 16, false, true, 7},
                          {1, 16, false, false, 5}, {3, 16, true, true, 100000}, {1, 8, true, false, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples of " << c.bits << " bits" << (c.alpha ? ", alpha" : "")
                                        << (c.bigEndian ? ", big-endian" : "") << ", " << c.rowsPerStrip << " rows a strip");
        const Image image = MakeImage(kWidth, kHeight, c.samples, c.bits, [&](uint32_t x, uint32_t y, int s) {
            return uint16_t((x * 2654435761u + y * 40503u + uint32_t(s) * 977u) >> (c.bits == 8 ? 24 : 16));
        });
        TiffLayout layout;
        layout.alpha = c.alpha;
        layout.bigEndian = c.bigEndian;
        layout.rowsPerStrip = c.rowsPerStrip;
        WriteTiff(Path("strips.tif"), image, layout);
        auto reader = cli::OpenRaster(Path("strips.tif"));
        const std::vector<uint8_t> rows = ReadAll(*reader);
        std::vector<uint8_t> expected;
        // The expected bytes hold the image's own samples without the alpha. 16-bit samples are
        // copied in the machine's byte order, so the reader has to swap them when the file uses
        // the other one.
        for (uint16_t v : image.pixels) {
            if (c.bits == 8) {
                expected.push_back(uint8_t(v));
            } else {
                expected.resize(expected.size() + 2);
                std::memcpy(&expected[expected.size() - 2], &v, 2);
            }
        }
        EXPECT_EQ(rows, expected);
        // Runs of 3 start and end inside strips of 4, 5 and 7 rows; a run of 64 takes the whole
        // image in one call.
        for (const uint32_t run : {3u, 64u}) {
            auto inRuns = cli::OpenRaster(Path("strips.tif"));
            EXPECT_EQ(ReadAllInRuns(*inRuns, run), expected) << "runs of " << run;
        }
        // Where they lie, from the last runs of 3 rows back to the first,
        // each on a thread of its own; not with an alpha sample to drop.
        auto at = cli::OpenRaster(Path("strips.tif"));
        // Rows that need a sample taken out cannot be handed over as they lie, so the reader must
        // say no for alpha files, and the rest of the round is skipped.
        ASSERT_EQ(at->ReadsRowsAt(), !c.alpha);
        if (c.alpha) continue;
        std::vector<uint8_t> where(expected.size());
        const size_t rowBytes = at->Info().RowBytes();
        std::vector<std::thread> threads;
        // Counts down without passing zero, which an unsigned y could not survive: runs start at
        // rows 16, 13, 10, 7, 4 and 1, and the last one takes the single row 0.
        for (uint32_t y = kHeight; y > 0;) {
            const uint32_t count = std::min(3u, y);
            y -= count;
            // y and count are captured by value because the loop changes them while threads run.
            // The rest is shared by reference: one reader serves all the threads, and each writes
            // its own rows of the buffer.
            threads.emplace_back([&, y, count] { at->ReadRowsAt(y, count, &where[rowBytes * y]); });
        }
        // The threads must end before the buffer is compared and before the reader goes away;
        // destroying a thread that was not joined would end the program.
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(where, expected) << "rows read where they lie";
    }
    // The last strip (rows 16 to 18) said to start 5 bytes before the file's end.
    const Image image = MakeImage(kWidth, kHeight, 3, 8, [](uint32_t x, uint32_t y, int s) { return uint16_t(x + y + s); });
    TiffLayout layout;
    layout.rowsPerStrip = 4;
    WriteTiff(Path("cut.tif"), image, layout);
    std::vector<uint8_t> file = FileBytes(Path("cut.tif"));
    ASSERT_EQ(file[0], 'I') << "the patch below reads a little-endian file";
    // Reads a little-endian number from its highest byte down: the bytes 11 01 (hex) give 0x0111,
    // which is 273, the tag of the strip offsets.
    auto word = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | file[at + size_t(i)];
        return v;
    };
    // Bytes 4 to 7 of a TIFF header hold the position of the first directory.
    const uint32_t ifd = word(4, 4);
    for (uint32_t entry = 0; entry < word(ifd, 2); ++entry) {
        // A directory starts with a 2-byte count, followed by entries of 12 bytes: tag (2), type
        // (2), number of values (4) and the value or its position (4).
        const size_t at = ifd + 2 + 12 * size_t(entry);
        if (word(at, 2) != TIFFTAG_STRIPOFFSETS) continue;
        ASSERT_EQ(word(at + 4, 4), 5u) << "five strips";
        // Five offsets do not fit in the entry's 4 bytes, so the entry holds the position of a
        // list. At 4 bytes an offset, the fifth lies 16 bytes in. The new offset leaves 5 bytes of
        // data, less than one row of 37 x 3 = 111.
        const uint32_t last = word(at + 8, 4) + 16, end = uint32_t(file.size()) - 5;
        std::memcpy(&file[last], &end, 4);
    }
    WriteBytes(Path("cut.tif"), file);
    // Opening must succeed and rows 0 to 15 must still be read; the failure belongs to the first
    // row that is missing.
    auto reader = cli::OpenRaster(Path("cut.tif"));
    std::vector<uint8_t> row(reader->Info().RowBytes());
    for (uint32_t y = 0; y < 16; ++y) reader->ReadRow(row.data());
    try {
        reader->ReadRow(row.data());
        ADD_FAILURE() << "a row past the end of the file was read";
    } catch (const std::exception& failure) {
        EXPECT_NE(std::string(failure.what()).find("truncated image data at row 16"), std::string::npos) << failure.what();
    }
    // Not read where they lie: the last strip lacks rows.
    EXPECT_FALSE(cli::OpenRaster(Path("cut.tif"))->ReadsRowsAt());
    // In one run from row 10: the rows before 16 arrive as stored, then the same failure.
    auto inRuns = cli::OpenRaster(Path("cut.tif"));
    std::vector<uint8_t> rows(inRuns->Info().RowBytes() * kHeight);
    inRuns->ReadRows(rows.data(), 10);
    try {
        // Asks for rows 10 to 18 into the start of the same buffer, over rows 0 to 9 from the
        // first call. Row 10 therefore lands at offset 0, which is why the check below subtracts
        // 10.
        inRuns->ReadRows(rows.data(), kHeight - 10);
        ADD_FAILURE() << "a row past the end of the file was read";
    } catch (const std::exception& failure) {
        EXPECT_NE(std::string(failure.what()).find("truncated image data at row 16"), std::string::npos) << failure.what();
    }
    const size_t rowBytes = inRuns->Info().RowBytes();
    for (uint32_t y = 10; y < 16; ++y) {
        for (size_t i = 0; i < rowBytes; ++i) {
            // Each pixel has three bytes, so byte 7 of a row is x = 2, s = 1.
            const auto x = uint32_t(i / 3), s = uint32_t(i % 3);
            ASSERT_EQ(rows[(y - 10) * rowBytes + i], uint8_t(x + y + s)) << "row " << y << ", byte " << i;
        }
    }
}

TEST_F(PackedTiffTest, EveryDepthGivesTheStoredPixels) {
    std::vector<Packed> cases;
    // Eight depths, two kinds and two layouts make 32 files; white-is-zero is added for one strip
    // file and one tiled file.
    for (int bits = 1; bits <= 8; ++bits)
        for (Kind kind : {Kind::Palette, Kind::Gray})
            for (bool tiled : {false, true}) cases.push_back({bits, kind, tiled});
    cases.push_back({3, Kind::WhiteIsZero, false});
    cases.push_back({6, Kind::WhiteIsZero, true});

    for (const Packed& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " +
                     (c.kind == Kind::Palette ? "palette" : c.kind == Kind::Gray ? "gray" : "white-is-zero") +
                     (c.tiled ? ", tiles" : ", strips"));
        const std::string path = Path("packed.tif");
        WritePacked(path, c);
        auto reader = cli::OpenRaster(path);
        const cli::RasterInfo& info = reader->Info();
        const int samples = c.kind == Kind::Palette ? 3 : 1;
        ASSERT_EQ(info.samples, samples);
        // Whatever the stored depth, the reader expands these files to 8 bits a sample.
        ASSERT_EQ(info.bits, 8);
        const std::vector<uint8_t> pixels = ReadAll(*reader);
        const uint32_t top = (1u << c.bits) - 1;
        // Wrong samples are counted and checked once per file, so a broken depth gives one failure
        // and not one for each pixel.
        int wrong = 0;
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                const uint32_t index = Index(x, y, c.bits);
                const uint8_t* got = &pixels[(size_t(y) * kWidth + x) * samples];
                if (c.kind == Kind::Palette) {
                    const auto rgb = Entry(index);
                    for (int s = 0; s < 3; ++s) wrong += got[s] != rgb[s] >> 8;
                } else {
                    // The nearest 8-bit level; white-is-zero turned around.
                    const uint32_t level = (index * 255 * 2 + top) / (2 * top);
                    // At 3 bits the highest index is 7, so index 3 gives (1530 + 7) / 14 = 109,
                    // the rounded value of 3 * 255 / 7. White-is-zero expects 255 - 109 = 146.
                    wrong += got[0] != (c.kind == Kind::Gray ? level : 255 - level);
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// A little-endian TIFF of one directory, made by hand for layouts that libtiff
// will not write: `fields` (SHORT or LONG values) and the tiles' offsets and
// byte counts for `tiles`.
struct Field {
    uint16_t tag, type;  // type 3 SHORT, 4 LONG
    // Held as 32 bits for both types; a SHORT is cut to its low 2 bytes when written.
    std::vector<uint32_t> values;
};

// Positions in a TIFF count from the start of the file, so the parts are laid down in the order
// that makes them known: header, tiles, long value lists and finally the directory that points to
// them.
void WriteHandMade(const std::string& path, std::vector<Field> fields, const std::vector<std::vector<uint8_t>>& tiles) {
    // The byte order mark, the number 42, and four zero bytes that get the directory's position
    // once it is known.
    std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
    };
    Field offsets{324, 4, {}}, counts{325, 4, {}};
    for (const auto& tile : tiles) {
        // The size before the tile is appended is the position where it will start.
        offsets.values.push_back(uint32_t(bytes.size()));
        counts.values.push_back(uint32_t(tile.size()));
        bytes.insert(bytes.end(), tile.begin(), tile.end());
    }
    fields.push_back(offsets);
    fields.push_back(counts);
    // TIFF wants entries in ascending tag order, and a caller may add fields in another: the
    // palette, 320, comes after 323 in the test below.
    std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
    // Values that do not fit in an entry go before the directory.
    std::vector<uint32_t> where(fields.size(), 0);
    for (size_t i = 0; i < fields.size(); ++i) {
        const int size = fields[i].type == 3 ? 2 : 4;
        // Two SHORTs or one LONG fit in the entry itself. The palette of a 2-bit file, 12 SHORTs,
        // takes 24 bytes and goes outside.
        if (fields[i].values.size() * size <= 4) continue;
        // TIFF places values and directories at even positions, hence the filler byte here and
        // before the directory.
        if (bytes.size() & 1) bytes.push_back(0);
        where[i] = uint32_t(bytes.size());
        for (uint32_t value : fields[i].values) put(value, size);
    }
    if (bytes.size() & 1) bytes.push_back(0);
    const uint32_t directory = uint32_t(bytes.size());
    for (int i = 0; i < 4; ++i) bytes[4 + i] = uint8_t(directory >> (8 * i));
    put(uint32_t(fields.size()), 2);
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field& field = fields[i];
        const int size = field.type == 3 ? 2 : 4;
        put(field.tag, 2), put(field.type, 2), put(uint32_t(field.values.size()), 4);
        // Zero stands for values kept in the entry; it cannot be a real position, since the header
        // takes the first 8 bytes.
        if (where[i] != 0) {
            put(where[i], 4);
            continue;
        }
        for (uint32_t value : field.values) put(value, size);
        // Short values sit at the front of the 4-byte field: a single SHORT is followed by two
        // zero bytes, which keeps the entry at 12 bytes.
        for (size_t pad = field.values.size() * size; pad < 4; ++pad) bytes.push_back(0);
    }
    // A next-directory position of 0 ends the chain.
    put(0, 4);
    WriteBytes(path, bytes);
}

struct OddTiles {
    int bits;
    Kind kind;
    uint32_t tileWidth, tileLength;
};

// Tiles whose rows end in padding bits: no multiple of 16 wide, as files
// should not be, but libtiff reads them.
TEST_F(PackedTiffTest, TilesOfAnyWidthGiveTheStoredPixels) {
    // Each of these rows ends in four padding bits: 20 samples of 1 bit take 3 bytes, 20 of 3 bits
    // and 12 of 5 bits take 8, and 6 of 2 bits take 2. A reader that ran on from row to row would
    // go wrong at the second row of a tile.
    const OddTiles cases[] = {{1, Kind::Gray, 20, 8}, {3, Kind::Palette, 20, 8}, {5, Kind::Gray, 12, 12}, {2, Kind::Palette, 6, 6}};
    for (const OddTiles& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits in tiles of " + std::to_string(c.tileWidth));
        std::vector<std::vector<uint8_t>> tiles;
        // Tiles are listed left to right and then down, the order in which TIFF numbers them.
        for (uint32_t ty = 0; ty < kHeight; ty += c.tileLength) {
            for (uint32_t tx = 0; tx < kWidth; tx += c.tileWidth) {
                std::vector<uint8_t> tile;
                for (uint32_t y = ty; y < ty + c.tileLength; ++y) {
                    std::vector<uint32_t> values;
                    for (uint32_t x = tx; x < tx + c.tileWidth; ++x) values.push_back(x < kWidth && y < kHeight ? Index(x, y, c.bits) : 0);
                    const std::vector<uint8_t> row = Pack(values, c.bits);  // each row padded to whole bytes
                    tile.insert(tile.end(), row.begin(), row.end());
                }
                tiles.push_back(tile);
            }
        }
        // Width, length, bits per sample, compression (1, none), photometric (3 palette, 1 black
        // is zero), samples per pixel, tile width and tile length. Without compression the packed
        // bytes go into the file unchanged.
        std::vector<Field> fields = {{256, 4, {kWidth}}, {257, 4, {kHeight}}, {258, 3, {uint32_t(c.bits)}}, {259, 3, {1}},
                                     {262, 3, {c.kind == Kind::Palette ? 3u : 1u}}, {277, 3, {1}},
                                     {322, 4, {c.tileWidth}}, {323, 4, {c.tileLength}}};
        if (c.kind == Kind::Palette) {
            Field colours{320, 3, {}};
            // A TIFF colour map is a single list with all the reds, then the greens, then the
            // blues, so the channel is the outer loop; 3 bits give 24 values.
            for (int channel = 0; channel < 3; ++channel)
                for (uint32_t i = 0; i < (1u << c.bits); ++i) colours.values.push_back(Entry(i)[channel]);
            fields.push_back(colours);
        }
        const std::string path = Path("odd.tif");
        WriteHandMade(path, fields, tiles);
        auto reader = cli::OpenRaster(path);
        const int samples = reader->Info().samples;
        const std::vector<uint8_t> pixels = ReadAll(*reader);
        const uint32_t top = (1u << c.bits) - 1;
        int wrong = 0;
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                const uint32_t index = Index(x, y, c.bits);
                const uint8_t* got = &pixels[(size_t(y) * kWidth + x) * samples];
                if (c.kind == Kind::Palette) {
                    for (int s = 0; s < 3; ++s) wrong += got[s] != Entry(index)[s] >> 8;
                } else {
                    wrong += got[0] != (index * 255 * 2 + top) / (2 * top);
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(PackedFixtureTest, ThreeBitPaletteFileGivesItsColours) {
    auto reader = cli::OpenRaster(kFixtures + "/pal3.tif");
    ASSERT_EQ(reader->Info().width, 48u);
    ASSERT_EQ(reader->Info().samples, 3);
    const std::vector<uint8_t> pixels = ReadAll(*reader);
    // The file's 16-bit palette and the indices that start its first row.
    const uint16_t red[8] = {0, 9000, 18000, 27000, 36000, 45000, 54000, 63000};
    const uint16_t green[8] = {65535, 56535, 47535, 38535, 29535, 20535, 11535, 2535};
    const uint16_t blue[8] = {0, 4000, 8000, 12000, 16000, 20000, 24000, 28000};
    const int indices[16] = {0, 2, 2, 0, 0, 0, 2, 2, 3, 1, 1, 1, 3, 3, 4, 2};
    // The 16-bit colours come out as their high bytes: index 2 has red 18000, and 18000 >> 8 is
    // 70.
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(pixels[3 * x], red[indices[x]] >> 8) << "pixel " << x;
        EXPECT_EQ(pixels[3 * x + 1], green[indices[x]] >> 8) << "pixel " << x;
        EXPECT_EQ(pixels[3 * x + 2], blue[indices[x]] >> 8) << "pixel " << x;
    }
}

TEST(PackedFixtureTest, PalettePngWithTransparencyGivesItsColoursAndAWarning) {
    auto reader = cli::OpenRaster(kFixtures + "/pal_trns.png");
    const cli::RasterInfo& info = reader->Info();
    ASSERT_EQ(info.samples, 3);
    ASSERT_EQ(info.bits, 8);
    ASSERT_EQ(info.warnings.size(), 1u);
    EXPECT_NE(info.warnings[0].find("transparency"), std::string::npos) << info.warnings[0];
    const std::vector<uint8_t> pixels = ReadAll(*reader);
    // Palette entries 0 (the transparent one), 1, 3, 4 and 5, where the first row has them.
    const int indices[8] = {0, 3, 4, 0, 1, 1, 5, 5};
    const uint8_t palette[6][3] = {{0x09, 0xf6, 0x12}, {0x19, 0xe6, 0x33}, {0x2a, 0xd5, 0x55},
                                   {0x3b, 0xc4, 0x77}, {0x4c, 0xb3, 0x98}, {0x5e, 0xa1, 0xbc}};
    // Pixels 0 and 3 use the transparent entry and must still show its stored colour, not one
    // blended with a background.
    for (int x = 0; x < 8; ++x)
        for (int s = 0; s < 3; ++s) EXPECT_EQ(pixels[3 * x + s], palette[indices[x]][s]) << "pixel " << x;
}

// A 96 x 64 PNG at 600 dpi of `colour` and `depth` whose tRNS chunk makes value 1 transparent.
std::string TransparentPng(const std::string& path, int colour, int depth) {
    FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this setjmp, which then returns nonzero and leads
    // to the throw. The null checks come first because png_jmpbuf needs a valid png.
    if (file == nullptr || png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) throw std::runtime_error("cannot write " + path);
    png_init_io(png, file);
    const uint32_t width = 96, height = 64;
    png_set_IHDR(png, info, width, height, depth, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // PNG stores pixels per metre: 600 / 0.0254 is 23622 when rounded.
    png_set_pHYs(png, info, 23622, 23622, PNG_RESOLUTION_METER);
    png_color palette[16];
    for (int i = 0; i < 16; ++i) palette[i] = {png_byte(i * 16), png_byte(255 - i * 16), png_byte(i * 5)};
    // One alpha per palette entry from the first on: entry 0 opaque, entry 1 transparent. PNG
    // takes the entries left out as opaque.
    png_byte alphas[2] = {255, 0};
    png_color_16 key{};
    key.gray = key.red = key.green = key.blue = 1;
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        // The palette array has 16 entries, so a palette file may be at most 4 bits deep. With 1
        // << depth entries set, any bit pattern in a row is a valid index.
        png_set_PLTE(png, info, palette, 1 << depth);
        png_set_tRNS(png, info, alphas, 2, nullptr);
    } else {
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    const int channels = colour == PNG_COLOR_TYPE_RGB ? 3 : 1;
    // 96 pixels take 48 bytes as 4-bit indices, 24 as 2-bit gray and 576 as 16-bit RGB.
    std::vector<png_byte> row((size_t(width) * channels * depth + 7) / 8);
    for (uint32_t y = 0; y < height; ++y) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = png_byte(i * 7 + y);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return path;
}

// Files with alpha or transparency, made in `folder`.
struct WithAlpha {
    const char* name;
    // A plain function pointer, so the file is made when the test runs and has its folder; lambdas
    // that capture nothing convert to it. It returns the path to read.
    std::string (*make)(const std::string& folder);
    int samples;
};

Image Page(int samples, int bits) {
    Image image = MakeImage(96, 64, samples, bits, [](uint32_t x, uint32_t y, int s) { return uint16_t((x * 3 + y + s * 50) & 255); });
    // The test passes no scanner resolution on the command line, so the file carries it.
    image.dpi = 600;
    return image;
}

const WithAlpha kWithAlpha[] = {
    {"palette_png_transparency", [](const std::string&) { return kFixtures + "/pal_trns.png"; }, 3},
    {"four_bit_palette_png_transparency",
     [](const std::string& folder) { return TransparentPng(folder + "/in.png", PNG_COLOR_TYPE_PALETTE, 4); }, 3},
    {"two_bit_gray_png_transparency",
     [](const std::string& folder) { return TransparentPng(folder + "/in.png", PNG_COLOR_TYPE_GRAY, 2); }, 1},
    {"rgb16_png_transparency",
     [](const std::string& folder) { return TransparentPng(folder + "/in.png", PNG_COLOR_TYPE_RGB, 16); }, 3},
    {"gray_alpha_png",
     [](const std::string& folder) {
         WritePng(folder + "/in.png", Page(1, 8), PngLayout{false, false, 0, true});
         return folder + "/in.png";
     },
     1},
    {"rgba16_png",
     [](const std::string& folder) {
         WritePng(folder + "/in.png", Page(3, 16), PngLayout{false, false, 0, true});
         return folder + "/in.png";
     },
     3},
    {"rgb_alpha_tiff",
     [](const std::string& folder) {
         WriteTiff(folder + "/in.tif", Page(3, 8), TiffLayout{COMPRESSION_LZW, false, false, 0, false, 16, true});
         return folder + "/in.tif";
     },
     3},
    {"gray_alpha_tiff_tiles",
     [](const std::string& folder) {
         WriteTiff(folder + "/in.tif", Page(1, 16), TiffLayout{COMPRESSION_NONE, true, false, 0, false, 16, true});
         return folder + "/in.tif";
     },
     1},
};

void PrintTo(const WithAlpha& input, std::ostream* out) { *out << input.name; }

class AlphaTest : public CommandTest, public ::testing::WithParamInterface<WithAlpha> {};

TEST_P(AlphaTest, IsDescreenedWithOneWarning) {
    const std::string input = GetParam().make(folder_);
    // The output takes the input's format, judged by the last four characters of its path.
    const std::string output = Path(input.substr(input.size() - 4) == ".png" ? "out.png" : "out.tif");
    const RunResult run = Descreen({input, output, "--screen", "150", "--dpi", "150"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.ErrorLines(), 1) << run.err;
    // rfind with position 0 can match only at the start, so the warning must open the error output
    // and name the input file.
    EXPECT_EQ(run.err.rfind("descreen: warning: " + input + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("dropped"), std::string::npos) << run.err;
    // The alpha is not among the samples counted: one for gray, three for colour.
    EXPECT_EQ(ReadImage(output).samples, GetParam().samples);
}

INSTANTIATE_TEST_SUITE_P(Inputs, AlphaTest, ::testing::ValuesIn(kWithAlpha),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clitest
