/*
 * Builds images in memory, writes them as TIFF or PNG in many layouts and reads plain files back
 * for comparison. An Image holds interleaved 16-bit samples whatever its bit depth; the layout
 * argument decides how they are packed, so one Image can be written in several forms. WriteTiff
 * and WritePng prepare all rows in memory before passing the first to the library, and ReadTiff
 * and ReadPng unpack rows into the same form that MakeImage fills. WriteClaimingTiff and
 * TestProfile instead lay out their bytes by hand. Failed checks throw, and libpng errors jump to
 * a setjmp point that cleans up and throws.
 */
#include "tests/cli/test_images.h"

#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace clitest {
namespace {

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// Low byte first, to match the "II" header of WriteClaimingTiff: 0x1234 is stored as 34 12.
void Put16(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(uint8_t(value));
    bytes.push_back(uint8_t(value >> 8));
}
// The low half goes first as well, so 0x00010002 becomes 02 00 01 00.
void Put32(std::vector<uint8_t>& bytes, uint32_t value) {
    Put16(bytes, uint16_t(value));
    Put16(bytes, uint16_t(value >> 16));
}

// An error handler must not return to libpng. The jump needs a target, so the caller has to run
// setjmp on png_jmpbuf before calls that may fail.
void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Without a handler of its own, libpng would print warnings to standard error.
void PngQuiet(png_structp, png_const_charp) {}

}  // namespace

Image MakeImage(uint32_t width, uint32_t height, int samples, int bits,
                const std::function<uint16_t(uint32_t, uint32_t, int)>& value) {
    Image image;
    image.width = width;
    image.height = height;
    image.samples = samples;
    image.bits = bits;
    // Sample s of pixel (x, y) lies at (y * width + x) * samples + s. In an RGB image 10 pixels
    // wide, the green of (2, 1) is at (10 + 2) * 3 + 1 = 37. The size_t cast comes first so that
    // the product is not cut to 32 bits.
    image.pixels.resize(size_t(width) * height * samples);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int s = 0; s < samples; ++s) image.pixels[(size_t(y) * width + x) * samples + s] = value(x, y, s);
    return image;
}

void WriteTiff(const std::string& path, const Image& image, const TiffLayout& layout) {
    // In libtiff's mode string "b" asks for big-endian byte order; it does not mean binary as it
    // does for fopen.
    TIFF* tiff = TIFFOpen(path.c_str(), layout.bigEndian ? "wb" : "w");
    Check(tiff != nullptr, "cannot create " + path);
    // A packedBits of 0 means the image's own depth.
    const int bits = layout.packedBits ? layout.packedBits : image.bits;
    // A palette image stores one index per pixel however many samples the Image has, and no alpha.
    const int samples = layout.palette ? 1 : image.samples + (layout.alpha ? 1 : 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    uint16_t photometric = image.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    // Later lines win when several options are set. Only the tag changes: with whiteIsZero the
    // sample values are written as they are, not inverted.
    if (layout.whiteIsZero) photometric = PHOTOMETRIC_MINISWHITE;
    if (layout.palette) photometric = PHOTOMETRIC_PALETTE;
    if (layout.ycbcr) photometric = PHOTOMETRIC_YCBCR;
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    // The compression comes before the JPEG settings, as libtiff knows those tags only once the
    // JPEG codec is chosen.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    if (layout.compression == COMPRESSION_JPEG) TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 95);
    if (layout.ycbcr) TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);  // libjpeg converts the RGB rows
    if (layout.alpha) {
        const uint16_t kinds[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), kinds);
    }
    if (image.dpi) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(*image.dpi));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(*image.dpi));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (!image.icc.empty()) TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(image.icc.size()), image.icc.data());
    // An orientation of 0 means that the tag is left out.
    if (image.orientation) TIFFSetField(tiff, TIFFTAG_ORIENTATION, image.orientation);

    // Palette: the image's distinct colours, in order of appearance (at most 256).
    std::vector<uint32_t> colours;
    auto colourIndex = [&](uint32_t x, uint32_t y) {
        // Each channel gets 8 bits, so (1, 2, 3) becomes 0x010203. The image needs three samples
        // of 8 bits, or the channels would run into one another.
        const uint32_t rgb = uint32_t(image.At(x, y, 0)) << 16 | uint32_t(image.At(x, y, 1)) << 8 | image.At(x, y, 2);
        for (size_t i = 0; i < colours.size(); ++i)
            if (colours[i] == rgb) return uint8_t(i);
        // An index is one byte, so the 257th distinct colour throws.
        Check(colours.size() < 256, "too many colours for a palette");
        colours.push_back(rgb);
        return uint8_t(colours.size() - 1);
    };
    const size_t bytesPerSample = bits == 16 ? 2 : 1;
    // Packed rows hold one sample per pixel and are rounded up to whole bytes: 10 pixels of 1 bit
    // take (10 + 7) / 8 = 2 bytes.
    const size_t rowBytes = bits < 8 ? (size_t(image.width) * bits + 7) / 8 : size_t(image.width) * samples * bytesPerSample;
    const uint16_t opaque = bits == 16 ? 65535 : 255;
    // All rows are built before the first is written, because the palette is complete only after
    // the last pixel and a tile needs data from 16 rows. They start as zeros, which the packing
    // below relies on when it ORs samples in.
    std::vector<std::vector<uint8_t>> rows(image.height, std::vector<uint8_t>(rowBytes, 0));
    for (uint32_t y = 0; y < image.height; ++y) {
        uint8_t* row = rows[y].data();
        for (uint32_t x = 0; x < image.width; ++x) {
            if (layout.palette) {
                // One whole byte per pixel, so a palette goes with 8 bits.
                row[x] = colourIndex(x, y);
            } else if (bits < 8) {
                // The mask keeps a value too large for the depth from spilling into its
                // neighbours.
                const uint32_t value = image.At(x, y, 0) & ((1u << bits) - 1);
                const size_t bit = size_t(x) * bits;
                // The first pixel takes the highest bits. With 2 bits, pixel 5 starts at bit 10,
                // which is byte 1 with a shift of 8 - 2 - 2 = 4. Depths of 1, 2 and 4 divide a
                // byte evenly, so no sample crosses into the next one.
                row[bit / 8] |= uint8_t(value << (8 - bits - bit % 8));
            } else {
                for (int s = 0; s < samples; ++s) {
                    // The sample past the image's own is the alpha, written as fully opaque
                    // everywhere.
                    const uint16_t value = s < image.samples ? image.At(x, y, s) : opaque;
                    // The value is copied in the machine's byte order; libtiff swaps it when the
                    // file's order differs.
                    if (bits == 16) std::memcpy(row + (size_t(x) * samples + s) * 2, &value, 2);
                    else row[size_t(x) * samples + s] = uint8_t(value);
                }
            }
        }
    }
    if (layout.palette) {
        // A colour map for 8-bit indices has 256 entries per channel, so those without a colour
        // stay black.
        std::vector<uint16_t> red(256), green(256), blue(256);
        for (size_t i = 0; i < colours.size(); ++i) {
            // Map entries have 16 bits. Multiplying by 257 spreads 0 to 255 over the full range:
            // 255 becomes 65535 and 128 becomes 32896.
            red[i] = uint16_t(((colours[i] >> 16) & 255) * 257);
            green[i] = uint16_t(((colours[i] >> 8) & 255) * 257);
            blue[i] = uint16_t((colours[i] & 255) * 257);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    if (layout.tiled) {
        const uint32_t tile = 16;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
        const size_t tileRowBytes = bits < 8 ? (tile * bits + 7) / 8 : tile * samples * bytesPerSample;
        std::vector<uint8_t> buffer(tileRowBytes * tile);
        for (uint32_t ty = 0; ty < image.height; ty += tile) {
            for (uint32_t tx = 0; tx < image.width; tx += tile) {
                // Tiles are written at full size even at the right and bottom edges, so the buffer
                // is cleared to keep the previous tile's data out of the padding.
                std::fill(buffer.begin(), buffer.end(), 0);
                // tx is a multiple of 16, so a tile starts on a whole byte at packed depths too.
                const size_t offset = bits < 8 ? size_t(tx) * bits / 8 : size_t(tx) * samples * bytesPerSample;
                for (uint32_t line = 0; line < tile && ty + line < image.height; ++line) {
                    // The last tile of a row may be cut short: with 40 gray 8-bit pixels, the tile
                    // at 32 has min(16, 40 - 32) = 8 bytes to copy.
                    const size_t bytes = std::min(tileRowBytes, rowBytes - offset);
                    std::memcpy(&buffer[line * tileRowBytes], rows[ty + line].data() + offset, bytes);
                }
                Check(TIFFWriteTile(tiff, buffer.data(), tx, ty, 0, 0) >= 0, "cannot write tile");
            }
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
        for (uint32_t y = 0; y < image.height; ++y) Check(TIFFWriteScanline(tiff, rows[y].data(), y, 0) >= 0, "cannot write row");
    }
    // TIFFClose also writes the directory with the tags set above.
    TIFFClose(tiff);
}

void WriteCmykTiff(const std::string& path, uint32_t width, uint32_t height) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    Check(tiff != nullptr, "cannot create " + path);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 600.0f);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 600.0f);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // One row, with every ink sample at 100, serves for the whole image. ReadTiff refuses such a
    // file, since it accepts only RGB and black-is-zero gray.
    std::vector<uint8_t> row(size_t(width) * 4, 100);
    for (uint32_t y = 0; y < height; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
    TIFFClose(tiff);
}

// Width and height go only into the tags, while the file carries exactly dataBytes bytes of
// samples. The claimed size can therefore be far larger than the data without the file growing.
void WriteClaimingTiff(const std::string& path, uint32_t width, uint32_t height, uint32_t dataBytes) {
    // Header, then the data, then one IFD of ten entries.
    std::vector<uint8_t> bytes = {'I', 'I', 42, 0};
    // An IFD must begin at an even offset, so odd data gets a padding byte: 5 data bytes end at 13
    // and the IFD starts at 14.
    const uint32_t dataOffset = 8, ifdOffset = dataOffset + dataBytes + (dataBytes & 1);
    Put32(bytes, ifdOffset);
    // The 8 header bytes already there stay, and the data and any padding are filled with 128.
    bytes.resize(ifdOffset, 128);
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // The IFD takes 2 bytes for its count, 12 for each of ten entries and 4 for the next offset,
    // 126 in all. The resolution follows directly; a rational takes 8 bytes and does not fit in an
    // entry, so both resolution entries point to this one.
    const uint32_t resolutionOffset = ifdOffset + 2 + 10 * 12 + 4;
    // TIFF wants entries in ascending tag order. Adding one means changing the count written below
    // and the 10 in resolutionOffset too.
    const Entry entries[] = {
        {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
        {273, 4, 1, dataOffset}, {278, 4, 1, height}, {279, 4, 1, dataBytes}, {282, 5, 1, resolutionOffset},
        {283, 5, 1, resolutionOffset}};
    Put16(bytes, 10);
    for (const Entry& entry : entries) {
        Put16(bytes, entry.tag);
        Put16(bytes, entry.type);
        Put32(bytes, entry.count);
        // A 16-bit value sits in the first two bytes of the four-byte field, and the rest is
        // filled with zero.
        if (entry.type == 3) {
            Put16(bytes, uint16_t(entry.value));
            Put16(bytes, 0);
        } else {
            Put32(bytes, entry.value);
        }
    }
    // An offset of zero ends the chain of directories.
    Put32(bytes, 0);
    Put32(bytes, 600);  // 600/1 dpi
    Put32(bytes, 1);
    WriteBytes(path, bytes);
}

void WritePng(const std::string& path, const Image& image, const PngLayout& layout) {
    FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr, "cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
    png_infop info = png_create_info_struct(png);
    const int depth = layout.packedBits ? layout.packedBits : image.bits;
    int colour = image.samples == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    // A palette takes precedence over alpha, here and in the sample count below.
    if (layout.palette) colour = PNG_COLOR_TYPE_PALETTE;
    else if (layout.alpha) colour |= PNG_COLOR_MASK_ALPHA;
    const int samples = layout.palette ? 1 : image.samples + (layout.alpha ? 1 : 0);
    const uint16_t opaque = depth == 16 ? 65535 : 255;
    // Palette: the image's distinct colours, in order of appearance.
    std::vector<png_color> colours;
    auto colourIndex = [&](uint32_t x, uint32_t y) {
        const png_color colour{uint8_t(image.At(x, y, 0)), uint8_t(image.At(x, y, 1)), uint8_t(image.At(x, y, 2))};
        for (size_t i = 0; i < colours.size(); ++i)
            if (colours[i].red == colour.red && colours[i].green == colour.green && colours[i].blue == colour.blue) return uint8_t(i);
        Check(colours.size() < 256, "too many colours for a palette");
        colours.push_back(colour);
        return uint8_t(colours.size() - 1);
    };
    // The product is in bits and rounded up to bytes: 10 RGB pixels of 8 bits take 30 bytes, 10
    // gray pixels of 1 bit take 2.
    std::vector<std::vector<uint8_t>> rows(image.height, std::vector<uint8_t>((size_t(image.width) * samples * depth + 7) / 8, 0));
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            if (layout.palette) {
                rows[y][x] = colourIndex(x, y);
            } else if (depth < 8) {
                const size_t bit = size_t(x) * depth;
                // The same packing as in WriteTiff, highest bits first.
                rows[y][bit / 8] |= uint8_t((image.At(x, y, 0) & ((1 << depth) - 1)) << (8 - depth - bit % 8));
            } else {
                for (int s = 0; s < samples; ++s) {
                    const uint16_t value = s < image.samples ? image.At(x, y, s) : opaque;
                    const size_t i = size_t(x) * samples + s;
                    if (depth == 16) {
                        rows[y][2 * i] = uint8_t(value >> 8);  // PNG samples are big-endian
                        rows[y][2 * i + 1] = uint8_t(value);
                    } else {
                        rows[y][i] = uint8_t(value);
                    }
                }
            }
        }
    }
    // The vectors are all built before this point, so a jump back here skips no destructor and the
    // throw releases them. Keep new objects that own memory above this line.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        throw std::runtime_error("cannot write " + path);
    }
    png_init_io(png, file);
    // The header is set first, since libpng checks the palette against its colour type and depth.
    png_set_IHDR(png, info, image.width, image.height, depth, colour,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout.palette) png_set_PLTE(png, info, colours.data(), int(colours.size()));
    if (image.dpi) {
        // PNG stores whole pixels per metre, so the resolution is rounded: 600 dpi is 23622.05 and
        // stored as 23622, which ReadPng turns into 599.9988. Comparisons need a tolerance.
        const auto perMetre = png_uint_32(*image.dpi / 0.0254 + 0.5);
        png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
    }
    if (!image.icc.empty()) png_set_iCCP(png, info, "test", 0, image.icc.data(), png_uint_32(image.icc.size()));
    if (!image.exif.empty()) png_set_eXIf_1(png, info, png_uint_32(image.exif.size()), const_cast<png_bytep>(image.exif.data()));
    png_write_info(png, info);
    // For an interlaced file libpng wants the full set of rows once for each of its 7 passes and
    // picks the pixels of the pass itself.
    const int passes = layout.interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < image.height; ++y) png_write_row(png, rows[y].data());
    png_write_end(png, nullptr);  // the chunks went before the image
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

Image ReadTiff(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    Check(tiff != nullptr, "cannot open " + path);
    Image image;
    uint16_t bits = 0, samples = 0, photometric = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &image.height);
    // The Defaulted calls supply the TIFF standard's default when a tag is missing, which is 1 for
    // bits, samples and compression alike.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &image.compression);
    // Other kinds, such as palette or inverted gray, would need converting before their samples
    // could be compared, so they are refused.
    Check(photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_MINISBLACK, "unexpected photometric");
    image.bits = bits;
    image.samples = samples;
    float xRes = 0, yRes = 0;
    uint16_t unit = 0;
    // The dpi is set only when both axes agree and the unit is given as inches; a missing unit tag
    // leaves it unset.
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xRes) && TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yRes) &&
        TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit) && unit == RESUNIT_INCH && xRes == yRes)
        image.dpi = xRes;
    uint32_t iccBytes = 0;
    void* icc = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccBytes, &icc))
        image.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccBytes);
    TIFFGetField(tiff, TIFFTAG_ORIENTATION, &image.orientation);
    std::vector<uint8_t> row(TIFFScanlineSize(tiff));
    image.pixels.resize(size_t(image.width) * image.height * samples);
    for (uint32_t y = 0; y < image.height; ++y) {
        // libtiff reads scanlines only from files in strips, so a tiled file throws here.
        Check(TIFFReadScanline(tiff, row.data(), y, 0) >= 0, "cannot read " + path);
        for (size_t i = 0; i < size_t(image.width) * samples; ++i) {
            uint16_t value = row[i];
            // For 16 bits the single byte read above is replaced by the pair at 2 * i, which
            // libtiff has already put in the machine's byte order. Fewer than 8 bits are not
            // unpacked.
            if (bits == 16) std::memcpy(&value, &row[2 * i], 2);
            image.pixels[size_t(y) * image.width * samples + i] = value;
        }
    }
    TIFFClose(tiff);
    return image;
}

Image ReadPng(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    Check(file != nullptr, "cannot open " + path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
    png_infop info = png_create_info_struct(png);
    Image image;
    // Declared ahead of setjmp, so that the throw after a jump releases the row and the image.
    std::vector<uint8_t> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        throw std::runtime_error("cannot read " + path);
    }
    png_init_io(png, file);
    png_read_info(png, info);
    int depth = 0, colour = 0;
    png_get_IHDR(png, info, &image.width, &image.height, &depth, &colour, nullptr, nullptr, nullptr);
    // Palette and alpha files are refused; the loop below counts on one or three samples per
    // pixel.
    Check(colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_RGB, "unexpected PNG colour type");
    image.bits = depth;
    image.samples = colour == PNG_COLOR_TYPE_RGB ? 3 : 1;
    png_uint_32 xPerMetre = 0, yPerMetre = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &xPerMetre, &yPerMetre, &unit) && unit == PNG_RESOLUTION_METER && xPerMetre == yPerMetre)
        image.dpi = xPerMetre * 0.0254;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileBytes = 0;
    // libpng hands out the unpacked profile but keeps ownership, so it is copied before the read
    // struct is destroyed, as is the EXIF block.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileBytes)) image.icc.assign(profile, profile + profileBytes);
    png_bytep exif = nullptr;
    png_uint_32 exifBytes = 0;
    if (png_get_eXIf_1(png, info, &exifBytes, &exif)) image.exif.assign(exif, exif + exifBytes);
    row.resize(png_get_rowbytes(png, info));
    image.pixels.resize(size_t(image.width) * image.height * image.samples);
    for (uint32_t y = 0; y < image.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (size_t i = 0; i < size_t(image.width) * image.samples; ++i) {
            // PNG stores the high byte first, so the bytes 12 34 give 0x1234 on any machine.
            const uint16_t value = depth == 16 ? uint16_t(row[2 * i] << 8 | row[2 * i + 1]) : row[i];
            image.pixels[size_t(y) * image.width * image.samples + i] = value;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return image;
}

Image ReadImage(const std::string& path) {
    const std::vector<uint8_t> bytes = FileBytes(path);
    // The second byte of a PNG file is 'P', while a TIFF begins with "II" or "MM". Whatever is not
    // a PNG goes to ReadTiff, which throws if libtiff cannot open it.
    return bytes.size() > 4 && bytes[1] == 'P' ? ReadPng(path) : ReadTiff(path);
}

std::vector<uint8_t> FileBytes(const std::string& path) {
    // A file that cannot be opened gives an empty vector instead of an exception; Sniff and
    // ReadImage rely on the size to notice.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Opening replaces whatever the file held before.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> TestProfile(bool rgb) {
    // The header, a table of two tags, the media white point and a private
    // tag of noise (libpng refuses an iCCP chunk under 92 bytes, and a
    // profile of zeros would compress below that).
    std::vector<uint8_t> profile(240, 0);
    auto put = [&](size_t at, const char* text) { std::memcpy(&profile[at], text, 4); };
    auto put32 = [&](size_t at, uint32_t value) {
        // The highest byte goes first: 0x02100000 is stored as 02 10 00 00.
        for (int i = 0; i < 4; ++i) profile[at + i] = uint8_t(value >> (24 - 8 * i));  // ICC numbers are big-endian
    };
    auto putD50 = [&](size_t at) {
        // The numbers are fixed point with 16 fraction bits, so 0x00010000 is 1.0.
        put32(at, 0x0000F6D6);
        put32(at + 4, 0x00010000);
        put32(at + 8, 0x0000D32D);
    };
    // The size field has to equal the real length, so it is taken from the vector.
    put32(0, uint32_t(profile.size()));
    put32(8, 0x02100000);
    put(12, "mntr");
    put(16, rgb ? "RGB " : "GRAY");
    put(20, "XYZ ");
    put(36, "acsp");
    putD50(68);
    put(80, "test");
    // The 128-byte header is followed by the tag count and two 12-byte entries, at 132 and 144.
    // Each gives a name, an offset and a size: 156 + 20 = 176 is where the second tag starts, and
    // 176 + 64 = 240 is the end of the profile. Moving a tag means changing its entry as well.
    put32(128, 2);
    put(132, "wtpt");
    put32(136, 156);
    put32(140, 20);
    put(144, "zzzz");
    put32(148, 176);
    put32(152, 64);
    put(156, "XYZ ");
    // The values start 8 bytes into the tag, after its type name and four zero bytes.
    putD50(164);
    uint32_t noise = 1;
    for (size_t at = 176; at < profile.size(); ++at) {
        // The seed is fixed, so every call gives the same bytes, and unsigned arithmetic wraps by
        // definition. Bits 16 to 23 are used because the low bits of such a generator repeat
        // quickly; the first step gives 1103527590, whose byte is 198.
        noise = noise * 1103515245u + 12345u;
        profile[at] = uint8_t(noise >> 16);
    }
    return profile;
}

}  // namespace clitest
