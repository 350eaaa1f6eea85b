// Makes the fuzz targets' seed corpus: small scan files of every layout the
// readers meet (and some they refuse), and host programs for the exports
// target that reach every path. Deterministic: the same files every run.
//
//   fuzz_make_seeds SCAN_DIR EXPORTS_DIR
#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Main fills both directories before any writer runs; WriteTiff and WritePng build their paths
// from the first, Program from the second.
std::string scanDir, exportsDir;

// Every failure ends here, so no writer returns an error code. Files written before the failure
// stay on disk, and the exit status of 1 tells the caller that the corpus is incomplete.
[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "fuzz_make_seeds: %s\n", what.c_str());
    std::exit(1);
}

// A smooth pattern with an edge, so that predictors and run lengths have
// something to work on; `top` is the largest sample.
uint32_t Sample(uint32_t x, uint32_t y, uint32_t s, uint32_t top) {
    // The step of 40 starts at x = 10, and the second modulo wraps the sum back under 256. For x =
    // 10, y = 0, s = 0: 370 % 256 = 114, plus 40 gives 154. Scaled to top = 3 that is 462 / 255 =
    // 1, and to top = 65535 it is 39578. The largest value, 255, maps exactly to top, so a sample
    // always fits its depth.
    const uint32_t v = (x * 37 + y * 23 + s * 71) % 256 + (x > 9 ? 40 : 0);
    return (v % 256) * top / 255;
}

// Packs `bits`-bit samples of one row from the high bit down.
std::vector<uint8_t> Row(uint32_t width, uint32_t samples, uint32_t bits, uint32_t y, bool bigEndianWords = false) {
    // Depths of 16 and more share one top. This keeps the shift below 32 bits, and for 32-bit
    // samples 65535 is the divisor that turns the value into a float from 0 to 1.
    const uint32_t top = bits >= 16 ? 65535 : (1u << bits) - 1;
    // The size is rounded up to whole bytes, so 20 one-bit samples take 3 bytes. The vector starts
    // zeroed, which the narrow path needs: it only sets bits and never clears any, and unused bits
    // at the end stay 0.
    std::vector<uint8_t> row((size_t(width) * samples * bits + 7) / 8);
    size_t bit = 0;
    for (uint32_t x = 0; x < width; ++x) {
        for (uint32_t s = 0; s < samples; ++s, bit += bits) {
            const uint32_t v = Sample(x, y, s, top);
            if (bits == 32) {
                const float f = float(v) / 65535.0f;  // floating-point samples
                std::memcpy(&row[bit / 8], &f, 4);
            } else if (bits == 16) {
                const uint16_t w = uint16_t(v);
                // libtiff takes 16-bit samples in the machine's own byte order and swaps them
                // itself if the file differs, while PNG rows must arrive high byte first. WritePng
                // therefore asks for this branch and WriteTiff does not.
                if (bigEndianWords) {
                    row[bit / 8] = uint8_t(w >> 8), row[bit / 8 + 1] = uint8_t(w);
                } else {
                    std::memcpy(&row[bit / 8], &w, 2);
                }
            } else if (bits == 8) {
                row[bit / 8] = uint8_t(v);
            } else {
                // Narrow samples may straddle two bytes (3, 5, 6 and 7 bits).
                for (uint32_t b = 0; b < bits; ++b) {
                    const size_t at = bit + b;
                    // Bits go in from the sample's highest down. With 3-bit samples the third one
                    // starts at bit 6, so the value 5 (101) sets mask 0x02 in byte 0 and mask 0x80
                    // in byte 1.
                    if ((v >> (bits - 1 - b)) & 1) row[at / 8] |= uint8_t(0x80 >> (at % 8));
                }
            }
        }
    }
    return row;
}

// One seed file's layout. The defaults give an uncompressed 8-bit gray image whose 18 rows fall
// into strips of 7, 7 and 4, so a short last strip is covered unless a seed changes it. Scans
// overrides only what sets a seed apart.
struct Tiff {
    const char* name;
    uint32_t width = 24, height = 18;
    uint16_t samples = 1, bits = 8;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    // Zero leaves the tag out. A nonzero value needs a compression whose codec knows the predictor
    // tag, such as LZW or Deflate.
    uint16_t predictor = 0;
    uint32_t rowsPerStrip = 7;
    // Zero means strips. TIFF wants tile sides in multiples of 16, which also makes every tile
    // start on a byte boundary at any sample depth.
    uint32_t tile = 0;  // tile side when tiled
    uint16_t extra = 0;  // extra samples (alpha), counted in samples
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    // The mode string goes straight to TIFFOpen: "w" uses the machine's byte order, "wb" forces
    // big-endian (the b does not mean binary here), and "w8" writes BigTIFF.
    const char* mode = "w";
    uint16_t pages = 1;
    uint16_t unit = RESUNIT_INCH;
    // At zero, SetTags leaves out both resolutions and the unit, giving a file that does not state
    // its resolution.
    float resolution = 300;
    uint16_t orientation = 0;
    bool icc = false;
};

// Sets the tags of the current directory. The order matters: compression comes before the
// predictor and JPEG tags, because the codec registers those; samples per pixel come before the
// extra samples, which are checked against them; and bits per sample come before the colour map,
// whose length follows from them.
void SetTags(TIFF* tiff, const Tiff& layout) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planar);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
    if (layout.predictor) TIFFSetField(tiff, TIFFTAG_PREDICTOR, layout.predictor);
    if (layout.compression == COMPRESSION_JPEG) {
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 75);
        // With this mode libtiff takes full RGB rows and does the YCbCr conversion and subsampling
        // itself, so Row's three samples per pixel can be passed on unchanged.
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (layout.extra) {
        // The array has a single entry and libtiff reads as many as the count says, so a layout's
        // extra must not exceed 1 unless this list grows too.
        const uint16_t kinds[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, layout.extra, kinds);
    }
    if (layout.resolution > 0) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, layout.resolution);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, layout.resolution);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, layout.unit);
    }
    if (layout.orientation) TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
    if (layout.icc) {
        static const uint8_t profile[16] = {0, 0, 0, 16, 'd', 's', 'c', 'r', 2, 0x10, 0, 0, 'm', 'n', 't', 'r'};
        // The count travels through variable arguments, where nothing converts it, so it is cast
        // to the 32-bit type that libtiff reads for this tag.
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(sizeof profile), profile);
    }
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        // libtiff reads exactly two to the power of the bit depth entries from each of the three
        // arrays, 8 for 3-bit samples. Red rises evenly to 65535 and green is its complement, so
        // entry 1 of 8 has red 9362 and green 56173.
        const size_t entries = size_t(1) << layout.bits;
        std::vector<uint16_t> red(entries), green(entries), blue(entries);
        for (size_t i = 0; i < entries; ++i) {
            red[i] = uint16_t(i * 65535 / (entries - 1));
            green[i] = uint16_t(65535 - red[i]);
            blue[i] = uint16_t((i * 40503) & 0xffff);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    if (layout.tile) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.tile);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
    }
}

// Opens the file, then tags, fills and closes one directory per page. Tiled layouts must keep
// their samples interleaved, since the tile branch writes plane 0 only.
void WriteTiff(const Tiff& layout) {
    const std::string path = scanDir + "/" + layout.name;
    TIFF* tiff = TIFFOpen(path.c_str(), layout.mode);
    if (tiff == nullptr) Die("cannot write " + path);
    const bool separate = layout.planar == PLANARCONFIG_SEPARATE;
    // With separate planes each row holds one sample per pixel and the planes are written one
    // after another; otherwise a row carries all samples together.
    const uint32_t rowSamples = separate ? 1 : layout.samples;
    for (uint16_t page = 0; page < layout.pages; ++page) {
        // TIFFWriteDirectory starts a fresh directory after each page, so every tag has to be set
        // again.
        SetTags(tiff, layout);
        if (layout.pages > 1) {
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page, layout.pages);
        }
        if (layout.tile) {
            const tmsize_t tileBytes = TIFFTileSize(tiff);
            const size_t tileRow = size_t(layout.tile) * rowSamples * layout.bits / 8;
            for (uint32_t y = 0; y < layout.height; y += layout.tile) {
                for (uint32_t x = 0; x < layout.width; x += layout.tile) {
                    // A new zeroed buffer for each tile means the parts beyond the image's right
                    // and bottom edges are written as zeros, not as leftovers of the tile before.
                    std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
                    for (uint32_t line = 0; line < layout.tile && y + line < layout.height; ++line) {
                        const std::vector<uint8_t> row = Row(layout.width, rowSamples, layout.bits, y + line);
                        const size_t offset = size_t(x) * rowSamples * layout.bits / 8;
                        // The last column of tiles takes only what the row still has. For a
                        // 33-pixel RGB row with 16-pixel tiles, a tile row is 48 bytes, but at x =
                        // 32 the offset is 96 of 99 bytes and just 3 are copied.
                        const size_t count = std::min(tileRow, row.size() - offset);
                        std::memcpy(&tile[line * tileRow], &row[offset], count);
                    }
                    if (TIFFWriteTile(tiff, tile.data(), x, y, 0, 0) < 0) Die("tile of " + path);
                }
            }
        } else {
            // Planes are written whole, one after another, with rows in ascending order, because
            // compressed strips can only be filled sequentially.
            for (uint16_t plane = 0; plane < (separate ? layout.samples : 1); ++plane) {
                for (uint32_t y = 0; y < layout.height; ++y) {
                    // The shifts by plane and page make the contents differ, so a mixed-up plane
                    // or page shows in the samples. The row is built anew each time because
                    // libtiff may swap its bytes in place while writing.
                    std::vector<uint8_t> row = Row(layout.width, rowSamples, layout.bits, y + plane * 5 + page * 3);
                    if (TIFFWriteScanline(tiff, row.data(), y, plane) < 0) Die("row of " + path);
                }
            }
        }
        if (!TIFFWriteDirectory(tiff)) Die("directory of " + path);
    }
    TIFFClose(tiff);
}

struct Png {
    const char* name;
    uint32_t width = 24, height = 18;
    int colour = PNG_COLOR_TYPE_GRAY;
    int depth = 8;
    bool interlace = false;
    // On a palette this gives part of the entries an alpha; otherwise it names one gray level as
    // transparent, so it does not suit the colour types that already have an alpha channel.
    bool transparency = false;  // tRNS on a palette or a gray image
    bool physical = true;       // pHYs at 300 dpi
    bool extras = false;        // sRGB, gAMA and eXIf
};

// Samples per pixel as Row needs them. A palette image falls under the default, since its pixels
// are single indices.
int Channels(int colour) {
    switch (colour) {
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        default: return 1;
    }
}

void WritePng(const Png& layout) {
    const std::string path = scanDir + "/" + layout.name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) Die("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The null checks must stay in front, because png_jmpbuf reaches into the write struct.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) Die("libpng failed on " + path);
    png_init_io(png, file);
    // The header comes first: libpng checks the palette and the transparency against the colour
    // type and depth given here.
    png_set_IHDR(png, info, layout.width, layout.height, layout.depth, layout.colour,
                 layout.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (layout.colour == PNG_COLOR_TYPE_PALETTE) {
        const int entries = 1 << layout.depth;
        std::vector<png_color> palette(entries);
        for (int i = 0; i < entries; ++i)
            palette[i] = png_color{uint8_t(i * 255 / (entries - 1)), uint8_t(255 - i * 255 / (entries - 1)), uint8_t(i * 97)};
        png_set_PLTE(png, info, palette.data(), entries);
        if (layout.transparency) {
            // The list may be shorter than the palette, and colours past its end are opaque. At
            // depth 2 there are 4 colours and 3 alpha entries, so the last colour stays opaque.
            std::vector<png_byte> alpha(entries / 2 + 1, 128);
            png_set_tRNS(png, info, alpha.data(), int(alpha.size()), nullptr);
        }
    } else if (layout.transparency) {
        png_color_16 key{};
        // Pixels whose sample equals 1 become transparent. The key is compared at the image's own
        // depth and must fit in it.
        key.gray = 1;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    // 300 dots per inch divided by 0.0254 metres per inch is 11811 per metre, rounded.
    if (layout.physical) png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
    if (layout.extras) {
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
        png_set_gAMA(png, info, 1.0 / 2.2);
        static png_byte exif[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
        png_set_eXIf_1(png, info, sizeof exif, exif);
    }
    png_write_info(png, info);
    // For Adam7 libpng answers 7 passes and expects the whole image in each of them, picking the
    // pixels that belong to the pass. That is why the row loop below runs once per pass with the
    // same full rows.
    const int passes = layout.interlace ? png_set_interlace_handling(png) : 1;
    const uint32_t samples = uint32_t(Channels(layout.colour));
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < layout.height; ++y) {
            std::vector<uint8_t> row = Row(layout.width, samples, uint32_t(layout.depth), y, true);
            png_write_row(png, row.data());
        }
    }
    // The closing chunks still go through the open file, so the file is closed only after this
    // call and the cleanup.
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Collects all layouts first and writes them afterwards, TIFFs and then PNGs. A new seed needs
// only another entry and a name of its own, as a repeated name would overwrite the earlier file.
void Scans() {
    std::vector<Tiff> tiffs;
    // The returned reference points into the vector and is good only until the next add, which may
    // move the elements. Each layout is therefore finished before another one is begun.
    auto add = [&](const char* name) -> Tiff& {
        tiffs.push_back(Tiff{});
        tiffs.back().name = name;
        return tiffs.back();
    };
    add("gray8.tif");
    add("gray8_lzw_predictor.tif").compression = COMPRESSION_LZW, tiffs.back().predictor = PREDICTOR_HORIZONTAL;
    add("gray8_deflate.tif").compression = COMPRESSION_ADOBE_DEFLATE;
    {
        Tiff& t = add("gray8_white_packbits.tif");
        t.compression = COMPRESSION_PACKBITS, t.photometric = PHOTOMETRIC_MINISWHITE;
    }
    add("gray16_lzw.tif").bits = 16, tiffs.back().compression = COMPRESSION_LZW;
    {
        Tiff& t = add("rgb8_cm.tif");
        // 118.11 dots per centimetre times 2.54 is 300 dpi, the same resolution as the default but
        // in the other unit.
        t.samples = 3, t.photometric = PHOTOMETRIC_RGB, t.unit = RESUNIT_CENTIMETER, t.resolution = 118.11f;
    }
    {
        Tiff& t = add("rgb8_deflate_predictor.tif");
        t.samples = 3, t.photometric = PHOTOMETRIC_RGB, t.compression = COMPRESSION_ADOBE_DEFLATE;
        t.predictor = PREDICTOR_HORIZONTAL;
    }
    {
        Tiff& t = add("rgb16_packbits.tif");
        t.samples = 3, t.bits = 16, t.photometric = PHOTOMETRIC_RGB, t.compression = COMPRESSION_PACKBITS;
    }
    {
        Tiff& t = add("rgba8_alpha.tif");
        // 18 rows per strip is the full height, so the whole image lies in one strip.
        t.samples = 4, t.extra = 1, t.photometric = PHOTOMETRIC_RGB, t.rowsPerStrip = 18;
    }
    {
        Tiff& t = add("gray8_alpha_lzw.tif");
        t.samples = 2, t.extra = 1, t.compression = COMPRESSION_LZW;
    }
    {
        Tiff& t = add("tiled_gray8.tif");
        // 40 by 24 pixels need three tiles across and two down, with the last column and the last
        // row only half filled.
        t.width = 40, t.height = 24, t.tile = 16;
    }
    {
        Tiff& t = add("tiled_rgb8_lzw.tif");
        t.width = 33, t.height = 20, t.tile = 16, t.samples = 3, t.photometric = PHOTOMETRIC_RGB;
        t.compression = COMPRESSION_LZW;
    }
    {
        Tiff& t = add("tiled_gray16_deflate.tif");
        // 17 lines leave a single image line in the second row of tiles; the other 15 are padding.
        t.width = 20, t.height = 17, t.tile = 16, t.bits = 16, t.compression = COMPRESSION_ADOBE_DEFLATE;
    }
    {
        Tiff& t = add("bilevel_white_packbits.tif");
        t.bits = 1, t.photometric = PHOTOMETRIC_MINISWHITE, t.compression = COMPRESSION_PACKBITS;
    }
    {
        Tiff& t = add("bilevel_g4.tif");
        t.bits = 1, t.photometric = PHOTOMETRIC_MINISWHITE, t.compression = COMPRESSION_CCITTFAX4;
        t.rowsPerStrip = 18;
    }
    add("gray2.tif").bits = 2;
    add("gray4_lzw.tif").bits = 4, tiffs.back().compression = COMPRESSION_LZW;
    for (const auto& [name, bits] : {std::pair{"palette1.tif", 1}, {"palette2.tif", 2}, {"palette3.tif", 3},
                                     {"palette4.tif", 4}, {"palette5.tif", 5}, {"palette6_lzw.tif", 6},
                                     {"palette7.tif", 7}, {"palette8_lzw.tif", 8}}) {
        Tiff& t = add(name);
        t.bits = uint16_t(bits), t.photometric = PHOTOMETRIC_PALETTE;
        // Two of the depths are compressed, so indices that straddle bytes (6 bits) and whole-byte
        // ones (8 bits) both also pass through a decoder.
        if (bits == 6 || bits == 8) t.compression = COMPRESSION_LZW;
    }
    {
        Tiff& t = add("cmyk8_refused.tif");
        t.samples = 4, t.photometric = PHOTOMETRIC_SEPARATED;
    }
    {
        Tiff& t = add("rgb8_planar_refused.tif");
        t.samples = 3, t.photometric = PHOTOMETRIC_RGB, t.planar = PLANARCONFIG_SEPARATE;
    }
    {
        Tiff& t = add("float32_refused.tif");
        t.bits = 32, t.sampleFormat = SAMPLEFORMAT_IEEEFP;
    }
    add("multipage_gray8.tif").pages = 3;
    {
        Tiff& t = add("big_endian_rgb16.tif");
        t.mode = "wb", t.samples = 3, t.bits = 16, t.photometric = PHOTOMETRIC_RGB;
    }
    {
        Tiff& t = add("bigtiff_gray8_lzw.tif");
        t.mode = "w8", t.compression = COMPRESSION_LZW;
    }
    {
        Tiff& t = add("rgb8_oriented_icc.tif");
        t.samples = 3, t.photometric = PHOTOMETRIC_RGB, t.orientation = ORIENTATION_LEFTBOT, t.icc = true;
        t.resolution = 0;
    }
    // libtiff can be built without JPEG, and writing this seed would then end the whole run, so it
    // is left out and the corpus is one file smaller.
    if (TIFFIsCODECConfigured(COMPRESSION_JPEG)) {
        Tiff& t = add("ycbcr_jpeg.tif");
        t.width = 32, t.height = 16, t.samples = 3, t.photometric = PHOTOMETRIC_YCBCR, t.compression = COMPRESSION_JPEG;
        // JPEG strips must hold whole blocks, 16 rows with the default chroma subsampling; the
        // default of 7 rows would be rejected.
        t.rowsPerStrip = 16;
    }
    for (const Tiff& layout : tiffs) WriteTiff(layout);

    std::vector<Png> pngs;
    // As with the TIFFs, the reference lasts only until the next call.
    auto png = [&](const char* name, int colour, int depth) -> Png& {
        pngs.push_back(Png{});
        pngs.back().name = name, pngs.back().colour = colour, pngs.back().depth = depth;
        return pngs.back();
    };
    png("gray8.png", PNG_COLOR_TYPE_GRAY, 8);
    png("gray16.png", PNG_COLOR_TYPE_GRAY, 16).extras = true;
    png("gray1.png", PNG_COLOR_TYPE_GRAY, 1);
    png("gray2.png", PNG_COLOR_TYPE_GRAY, 2).physical = false;
    png("gray4_trns.png", PNG_COLOR_TYPE_GRAY, 4).transparency = true;
    png("rgb8.png", PNG_COLOR_TYPE_RGB, 8).extras = true;
    png("rgb16.png", PNG_COLOR_TYPE_RGB, 16);
    png("palette8.png", PNG_COLOR_TYPE_PALETTE, 8);
    png("palette4.png", PNG_COLOR_TYPE_PALETTE, 4);
    png("palette2_trns.png", PNG_COLOR_TYPE_PALETTE, 2).transparency = true;
    png("gray_alpha8.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8);
    png("rgba8.png", PNG_COLOR_TYPE_RGB_ALPHA, 8);
    png("rgba16.png", PNG_COLOR_TYPE_RGB_ALPHA, 16);
    png("interlaced_refused.png", PNG_COLOR_TYPE_RGB, 8).interlace = true;
    for (const Png& layout : pngs) WritePng(layout);
}

// Host programs for the exports target, in its encoding: the index of the
// closing clean job, then operations (0 plan, 2 negotiate, 3 start, 4 one
// band, 5 all bands, 6 finish, 7 a clean job), each followed by its bytes.
void Program(const char* name, const std::vector<uint8_t>& bytes) {
    const std::string path = exportsDir + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    // Short writes count as failures too, so a truncated program does not pass for a good seed.
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) Die("cannot write " + path);
    std::fclose(file);
}

// Writes the seeds for the exports target. The bytes index that target's own tables, so a change
// to the order or length of those tables silently changes what these programs ask for.
void Exports() {
    // A shaped plan: kind 1, then indices into the target's tables of
    // scanner resolutions, rulings, outputs, the method, the pixel type
    // (11, 12, 13, 21, 22, 23), and width and lines less one.
    struct Shaped {
        const char* name;
        // Width and lines are stored less one, so 49 and 39 stand for 50 by 40. Pixel is an index
        // as well: 0 selects type 11 and 3 selects 21.
        uint8_t scanner, ruling, output, method, pixel, width, lines;
    };
    // Scanner resolutions: 1 50 75 100 150 200 300 333 400 599 600 601 1000 1200 2400 65535;
    // rulings: 1 2 65 85 100 120 133 134 150 175 300 600;
    // outputs: 1 72 100 120 133 134 150 175 200 201 300 333 400 600 1200 2400.
    const Shaped shaped[] = {
        {"direct_reduce_m1_gray8", 10, 4, 2, 1, 0, 49, 39},      // 600/100/100
        {"direct_same_m2_rgb8", 6, 8, 6, 2, 3, 39, 29},          // 300/150/150
        {"direct_enlarge_m1_gray10", 3, 3, 3, 1, 1, 20, 14},     // 100/85/120
        {"direct_third_m2_rgb12", 12, 10, 4, 2, 5, 60, 30},      // 1000/175/133
        {"blur_reduce_m2_gray12", 13, 6, 10, 2, 2, 29, 24},      // 1200/133/300
        {"blur_m1_rgb10", 10, 8, 8, 1, 4, 29, 19},               // 600/150/200
        {"blur_enlarge_m2_rgb8", 6, 4, 13, 2, 3, 16, 12},        // 300/100/600
        {"blur_enlarge_m1_gray8", 6, 4, 12, 1, 0, 18, 22},       // 300/100/400
        {"blur_large_enlarge_m2_gray8", 2, 9, 14, 2, 0, 30, 30}, // 75/175/1200
        {"blur_reduce_m1_rgb8", 14, 4, 10, 1, 3, 40, 40},        // 2400/100/300
    };
    // One program per row, identical but for the plan's seven bytes. The first row's indices 10, 4
    // and 2 pick 600, 100 and 100 from the lists above.
    for (const Shaped& job : shaped) {
        // Plan, start with exact strides, run every band, finish; close with clean job 4.
        Program((std::string(job.name) + ".bin").c_str(),
                {4, 0, 1, job.scanner, job.ruling, job.output, job.method, job.pixel, job.width, job.lines,
                 3, 1, 0, 0, 2, 5, 6});
    }
    // A raw request (600/133/300, method 2, RGB 8, 40x30), started with raw strides 240 and 120.
    Program("raw_request_raw_strides.bin", {1, 0, 0, 0x58, 0x02, 0x85, 0x00, 0x2c, 0x01, 0x02, 0x00, 0x15, 0x00,
                                            40, 0, 0, 0, 30, 0, 0, 0, 3, 0, 240, 0, 0, 0, 120, 0, 0, 0, 1, 5, 6});
    // Negotiated taller bands on both paths, then the bands, one of them altered.
    Program("negotiate_blur_altered_band.bin",
            {5, 0, 1, 10, 6, 10, 2, 0, 60, 60, 2, 1, 40, 3, 1, 0, 0, 3, 4, 0, 4, 7, 0x10, 0, 0, 0, 2, 5, 6});
    // The shaped plan reads as 600/100/100, method 1, pixel type 21, 81 wide and 91 lines. The
    // negotiation after it carries 60 and 80 as 32-bit little-endian words, low byte first, and is
    // followed by a start, all bands and the finish.
    Program("negotiate_direct_raw.bin",
            {2, 0, 1, 10, 4, 2, 1, 3, 80, 90, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60, 0, 0, 0, 80, 0, 0, 0, 3, 1, 0, 0, 1, 5, 6});
    // Out of order: bands and a start without a plan, a second start, a plan with null records.
    Program("out_of_order.bin", {3, 4, 0, 3, 1, 0, 0, 0, 0, 0x41, 10, 4, 2, 1, 0, 20, 20, 3, 1, 0, 0, 0, 3, 1, 0, 0, 0,
                                 4, 0, 5, 6, 4, 0, 5});
    // Strides short of a row, then a clean job in the middle, then a job left unfinished.
    Program("short_strides.bin", {6, 0, 1, 6, 8, 6, 2, 3, 39, 29, 3, 1, 0xf0, 0xf0, 1, 4, 0, 7, 2,
                                  0, 1, 13, 6, 10, 2, 2, 29, 24, 3, 1, 0, 0, 0, 4, 0, 4, 0});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) Die("usage: fuzz_make_seeds SCAN_DIR EXPORTS_DIR");
    scanDir = argv[1];
    exportsDir = argv[2];
    // Silences libtiff's warnings about unusual layouts; its error handler stays in place, so the
    // reason for a failed write is still printed.
    TIFFSetWarningHandler(nullptr);
    Scans();
    Exports();
    return 0;
}
