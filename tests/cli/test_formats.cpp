/*
 * Makes scan files with chosen pixels, resolution and metadata, and takes such things back out of
 * files so that tests can compare them. No state is kept between calls: each reader or writer
 * opens the path itself and closes it when done. A failed Check throws std::runtime_error, while
 * errors inside libjpeg and libpng come back by longjmp to a setjmp point that frees the handle,
 * closes the file and then throws. The functions that read TIFF metadata look at the first
 * directory, where libtiff stands after opening.
 */
#include "tests/cli/test_formats.h"

#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace clitest {
namespace {

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// libjpeg knows only the address of `manager`. As the first member it shares its address with the
// whole struct, which is what lets JpegFail cast back and reach `jump`, so it has to stay first.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// error_exit must not return to libjpeg, and the library's own handler would end the test program.
// The jump lands in the setjmp of the function now using the library.
void JpegFail(j_common_ptr common) { std::longjmp(reinterpret_cast<JpegFailure*>(common->err)->jump, 1); }

}  // namespace

void WriteJpeg(const std::string& path, const Image& image, int quality, const std::vector<uint8_t>& xmp) {
    FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr, "cannot create " + path);
    jpeg_compress_struct jpeg{};
    JpegFailure failure;
    // The error manager and the jump point are set before jpeg_create_compress, because that call
    // can already report an error.
    jpeg.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = JpegFail;
    if (setjmp(failure.jump)) {
        jpeg_destroy_compress(&jpeg);
        std::fclose(file);
        throw std::runtime_error("cannot write " + path);
    }
    jpeg_create_compress(&jpeg);
    jpeg_stdio_dest(&jpeg, file);
    jpeg.image_width = image.width;
    jpeg.image_height = image.height;
    jpeg.input_components = image.samples;
    jpeg.in_color_space = image.samples == 4 ? JCS_CMYK : image.samples == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // jpeg_set_defaults picks the file's colour space from in_color_space, so that field has to be
    // filled in first; quality and density come after, or the defaults would replace them.
    jpeg_set_defaults(&jpeg);
    jpeg_set_quality(&jpeg, quality, TRUE);
    if (image.dpi) {
        // Unit 1 means dots per inch. The density is a whole number, so the cast drops a fraction:
        // 299.9 is stored as 299.
        jpeg.density_unit = 1;
        jpeg.X_density = jpeg.Y_density = UINT16(*image.dpi);
    }
    jpeg_start_compress(&jpeg, TRUE);
    // libjpeg takes extra markers only between jpeg_start_compress and the first scanline, so
    // EXIF, XMP and the ICC profile are all written here.
    if (!image.exif.empty()) {
        std::vector<JOCTET> segment = {'E', 'x', 'i', 'f', 0, 0};
        segment.insert(segment.end(), image.exif.begin(), image.exif.end());
        jpeg_write_marker(&jpeg, JPEG_APP0 + 1, segment.data(), unsigned(segment.size()));
    }
    if (!xmp.empty()) {
        const char name[] = "http://ns.adobe.com/xap/1.0/";
        // sizeof counts the closing zero, which belongs to the signature: 28 characters and the
        // zero make 29 bytes. One marker holds at most 65533 bytes and nothing is split here, so a
        // packet over 65504 bytes ends in the exception above.
        std::vector<JOCTET> segment(name, name + sizeof name);
        segment.insert(segment.end(), xmp.begin(), xmp.end());
        jpeg_write_marker(&jpeg, JPEG_APP0 + 1, segment.data(), unsigned(segment.size()));
    }
    if (!image.icc.empty()) jpeg_write_icc_profile(&jpeg, image.icc.data(), unsigned(image.icc.size()));
    std::vector<JSAMPLE> row(size_t(image.width) * image.samples);
    for (uint32_t y = 0; y < image.height; ++y) {
        // The cast keeps the low 8 bits, so samples should lie in 0 to 255; 0x1234 would be
        // written as 0x34.
        for (size_t i = 0; i < row.size(); ++i) row[i] = JSAMPLE(image.pixels[size_t(y) * row.size() + i]);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&jpeg, rows, 1);
    }
    jpeg_finish_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
    std::fclose(file);
}

namespace {

// Reads a JPEG; `markers` gets the APP1 segments.
Image ReadJpegWithMarkers(const std::string& path, std::vector<std::vector<uint8_t>>& markers) {
    FILE* file = std::fopen(path.c_str(), "rb");
    Check(file != nullptr, "cannot open " + path);
    jpeg_decompress_struct jpeg{};
    JpegFailure failure;
    jpeg.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = JpegFail;
    Image image;
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&jpeg);
        std::fclose(file);
        throw std::runtime_error("cannot read " + path);
    }
    jpeg_create_decompress(&jpeg);
    jpeg_stdio_src(&jpeg, file);
    // Markers have to be requested before jpeg_read_header, which otherwise skips them. APP2 is
    // needed as well, since jpeg_read_icc_profile puts the profile together from those segments.
    jpeg_save_markers(&jpeg, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&jpeg, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&jpeg, TRUE);
    for (jpeg_saved_marker_ptr m = jpeg.marker_list; m != nullptr; m = m->next)
        if (m->marker == JPEG_APP0 + 1) markers.emplace_back(m->data, m->data + m->data_length);
    JOCTET* icc = nullptr;
    unsigned iccBytes = 0;
    if (jpeg_read_icc_profile(&jpeg, &icc, &iccBytes)) {
        image.icc.assign(icc, icc + iccBytes);
        // The profile comes in a malloc'd buffer that belongs to the caller.
        free(icc);
    }
    // The literal's five characters and its own closing zero are the six signature bytes that
    // WriteJpeg puts in front. They are cut off here, and with several EXIF segments the last one
    // wins.
    for (const auto& marker : markers)
        if (marker.size() > 6 && std::memcmp(marker.data(), "Exif\0", 6) == 0) image.exif.assign(marker.begin() + 6, marker.end());
    // A density in another unit, or one that differs between the axes, leaves image.dpi as it was.
    if (jpeg.density_unit == 1 && jpeg.X_density == jpeg.Y_density) image.dpi = jpeg.X_density;
    jpeg_start_decompress(&jpeg);
    // The output size and component count are settled by jpeg_start_decompress, so they are read
    // only after it.
    image.width = jpeg.output_width;
    image.height = jpeg.output_height;
    image.samples = jpeg.output_components;
    image.bits = 8;
    std::vector<JSAMPLE> row(size_t(image.width) * image.samples);
    image.pixels.reserve(row.size() * image.height);
    while (jpeg.output_scanline < jpeg.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&jpeg, rows, 1);
        image.pixels.insert(image.pixels.end(), row.begin(), row.end());
    }
    jpeg_finish_decompress(&jpeg);
    jpeg_destroy_decompress(&jpeg);
    std::fclose(file);
    return image;
}

}  // namespace

Image ReadJpeg(const std::string& path) {
    std::vector<std::vector<uint8_t>> markers;
    return ReadJpegWithMarkers(path, markers);
}

std::vector<uint8_t> ReadJpegXmp(const std::string& path) {
    std::vector<std::vector<uint8_t>> markers;
    ReadJpegWithMarkers(path, markers);
    const char name[] = "http://ns.adobe.com/xap/1.0/";
    // The comparison includes the signature's closing zero. The first matching segment is returned
    // without its 29 signature bytes; EXIF segments, which share the APP1 marker, do not match.
    for (const auto& marker : markers)
        if (marker.size() > sizeof name && std::memcmp(marker.data(), name, sizeof name) == 0)
            return std::vector<uint8_t>(marker.begin() + sizeof name, marker.end());
    return {};
}

void WriteTiffPages(const std::string& path, const std::vector<Image>& pages, const std::map<int, std::string>& text) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    Check(tiff != nullptr, "cannot create " + path);
    for (const Image& image : pages) {
        // TIFFWriteDirectory ends a page and starts an empty directory, so every tag has to be set
        // again for each image.
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(image.bits));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(image.samples));
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, image.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        // A page of 40 rows gets strips of 16, 16 and 8 rows.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16u);
        if (image.dpi) {
            TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(*image.dpi));
            TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(*image.dpi));
            TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        // TIFFSetField is variadic and reads its argument by the tag's own type, so `text` may
        // name only tags that hold text.
        for (const auto& [tag, value] : text) TIFFSetField(tiff, ttag_t(tag), value.c_str());
        const size_t rowSamples = size_t(image.width) * image.samples;
        // Only 8 and 16 bits work here, as fewer than 8 would give a row of no bytes.
        std::vector<uint8_t> row(rowSamples * (image.bits / 8));
        for (uint32_t y = 0; y < image.height; ++y) {
            for (size_t i = 0; i < rowSamples; ++i) {
                const uint16_t value = image.pixels[size_t(y) * rowSamples + i];
                // Samples go in the machine's byte order, which libtiff expects. Sample 3 of a
                // 16-bit row takes bytes 6 and 7.
                if (image.bits == 16) std::memcpy(&row[2 * i], &value, 2);
                else row[i] = uint8_t(value);
            }
            Check(TIFFWriteScanline(tiff, row.data(), y, 0) >= 0, "cannot write " + path);
        }
        Check(TIFFWriteDirectory(tiff) == 1, "cannot write " + path);
    }
    TIFFClose(tiff);
}

std::vector<Image> ReadTiffPages(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    Check(tiff != nullptr, "cannot open " + path);
    // The pages are counted on a handle of its own; the loop then opens the file afresh for every
    // page.
    const tdir_t count = TIFFNumberOfDirectories(tiff);
    TIFFClose(tiff);
    std::vector<Image> pages;
    for (tdir_t page = 0; page < count; ++page) {
        // ReadTiff reads the first directory: copy each page into a file of its own.
        TIFF* in = TIFFOpen(path.c_str(), "r");
        Check(in != nullptr && TIFFSetDirectory(in, page), "cannot open page of " + path);
        uint32_t width = 0, height = 0;
        float xRes = 0;
        Image image;
        TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
        // The horizontal resolution is taken as it stands, without looking at the unit or the
        // vertical one. Beyond this and the size, nothing of the page is put in the Image.
        if (TIFFGetField(in, TIFFTAG_XRESOLUTION, &xRes)) image.dpi = xRes;
        image.width = width;
        image.height = height;
        TIFFClose(in);
        pages.push_back(image);
    }
    return pages;
}

std::string TiffText(const std::string& path, int tag) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    Check(tiff != nullptr, "cannot open " + path);
    const char* value = nullptr;
    std::string text;
    // The string belongs to the handle, so it is copied before TIFFClose. `tag` must name a text
    // tag, because libtiff writes through the pointer by the tag's type.
    if (TIFFGetField(tiff, ttag_t(tag), &value) && value != nullptr) text = value;
    TIFFClose(tiff);
    return text;
}

std::vector<uint8_t> TiffXmp(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    Check(tiff != nullptr, "cannot open " + path);
    uint32_t bytes = 0;
    const uint8_t* xmp = nullptr;
    std::vector<uint8_t> packet;
    // The packet is given as a length and a pointer into libtiff's memory, and is copied for the
    // same reason as in TiffText.
    if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &bytes, &xmp) && xmp != nullptr) packet.assign(xmp, xmp + bytes);
    TIFFClose(tiff);
    return packet;
}

void WriteTiffWithExif(const std::string& path, const Image& image, const std::string& dateTimeOriginal) {
    WriteTiffPages(path, {image});
#if defined(__SANITIZE_ADDRESS__)
    // libtiff 4.5 loses a few bytes to every custom directory it writes.
    __lsan::ScopedDisabler libtiffLeaks;
#endif
    // Add the EXIF directory as libtiff's own custom-directory example does.
    TIFF* tiff = TIFFOpen(path.c_str(), "r+");
    Check(tiff != nullptr, "cannot open " + path);
    // This returns 0 on success, unlike the calls below, which return 1. It makes the EXIF
    // directory the current one, so the fields that follow go there and not into the image's
    // directory.
    Check(TIFFCreateEXIFDirectory(tiff) == 0, "cannot make an EXIF directory");
    TIFFSetField(tiff, EXIFTAG_DATETIMEORIGINAL, dateTimeOriginal.c_str());
    const uint16_t iso[1] = {400};
    // This tag takes a count and an array, even for a single value.
    TIFFSetField(tiff, EXIFTAG_ISOSPEEDRATINGS, uint16_t(1), iso);
    TIFFSetField(tiff, EXIFTAG_EXPOSURETIME, 0.125);
    uint64_t offset = 0;
    // Writing the directory yields its place in the file, which the image's directory must point
    // to; hence the return to directory 0 before the offset is set.
    Check(TIFFWriteCustomDirectory(tiff, &offset) == 1, "cannot write the EXIF directory");
    Check(TIFFSetDirectory(tiff, 0) == 1, "cannot go back to the image");
    TIFFSetField(tiff, TIFFTAG_EXIFIFD, offset);
    Check(TIFFRewriteDirectory(tiff) == 1, "cannot rewrite the image directory");
    TIFFClose(tiff);
}

std::string TiffExif(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    Check(tiff != nullptr, "cannot open " + path);
    uint64_t offset = 0;
    std::string text;
    // On success the handle stands on the EXIF directory, and the reads below depend on that.
    if (TIFFGetField(tiff, TIFFTAG_EXIFIFD, &offset) && TIFFReadEXIFDirectory(tiff, offset)) {
        const char* date = nullptr;
        uint16_t count = 0;
        uint16_t* iso = nullptr;
        double exposure = 0;
        TIFFGetField(tiff, EXIFTAG_DATETIMEORIGINAL, &date);
        TIFFGetField(tiff, EXIFTAG_ISOSPEEDRATINGS, &count, &iso);
        // libtiff hands rationals out as float or double, as its field table says.
        if (TIFFFieldSetGetSize(TIFFFieldWithTag(tiff, EXIFTAG_EXPOSURETIME)) == 4) {
            // libtiff writes through the pointer with the width it chose, so a pointer to the
            // other type would be filled by half or overrun.
            float single = 0;
            TIFFGetField(tiff, EXIFTAG_EXPOSURETIME, &single);
            exposure = single;
        } else {
            TIFFGetField(tiff, EXIFTAG_EXPOSURETIME, &exposure);
        }
        // A missing date or ISO speed leaves its part empty, and a missing exposure reads as zero.
        // An ISO of 400 and an exposure of 0.125 give "date|400|0.125000".
        text = std::string(date ? date : "") + "|" + (count == 1 ? std::to_string(iso[0]) : "") + "|" + std::to_string(exposure);
    }
    TIFFClose(tiff);
    return text;
}

std::map<std::string, std::string> PngText(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    Check(file != nullptr, "cannot open " + path);
    // With no handlers given, libpng prints its message and jumps to the setjmp point below.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::map<std::string, std::string> texts;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        throw std::runtime_error("cannot read " + path);
    }
    png_init_io(png, file);
    // Reading stops where the image data begins, so text chunks placed after the pixels are not
    // seen.
    png_read_info(png, info);
    png_textp text = nullptr;
    int count = 0;
    png_get_text(png, info, &text, &count);
    for (int i = 0; i < count; ++i) {
        // libpng keeps the length of an iTXt chunk in a field of its own; tEXt and zTXt have lower
        // compression values and use text_length. If a keyword occurs twice, the later text
        // replaces the earlier.
        const size_t bytes = text[i].compression >= PNG_ITXT_COMPRESSION_NONE ? text[i].itxt_length : text[i].text_length;
        texts[text[i].key] = std::string(text[i].text, bytes);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return texts;
}

std::string Sniff(const std::string& path) {
    const std::vector<uint8_t> bytes = FileBytes(path);
    // FileBytes returns nothing for a file it cannot open, so a missing file also gives "".
    if (bytes.size() < 4) return "";
    if (bytes[0] == 0x89 && bytes[1] == 'P') return "png";
    if (bytes[0] == 0xFF && bytes[1] == 0xD8) return "jpeg";
    if ((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M')) return "tiff";
    return "";
}

}  // namespace clitest
