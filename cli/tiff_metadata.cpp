/*
 * Moves descriptive tags between TIFF files and Metadata, and adds EXIF data to finished files.
 * One table drives both the reading and the writing of text tags, so an entry added there works in
 * both directions. EXIF bypasses libtiff's directory handling: it is read with pread at the offset
 * the tag gives, and written by patching the file afterwards. That patching only fills in EXIF
 * entries that the page directories already have; it creates none.
 */
#include "cli/tiff_metadata.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/exif.h"
#include "cli/failure.h"
#include "cli/tiff_messages.h"

namespace cli {
namespace {

struct TextTag {
    ttag_t tag;
    std::string Metadata::*field;
};

const TextTag kTextTags[] = {
    {TIFFTAG_ARTIST, &Metadata::artist},          {TIFFTAG_COPYRIGHT, &Metadata::copyright},
    {TIFFTAG_DATETIME, &Metadata::dateTime},      {TIFFTAG_IMAGEDESCRIPTION, &Metadata::description},
    {TIFFTAG_MAKE, &Metadata::make},              {TIFFTAG_MODEL, &Metadata::model},
};

}  // namespace

void ReadTiffMetadata(TIFF* tiff, RasterInfo& info) {
    for (const TextTag& text : kTextTags) {
        const char* value = nullptr;
        // An absent tag leaves the field as it was; a present one is copied out of libtiff's
        // memory.
        if (TIFFGetField(tiff, text.tag, &value) && value != nullptr) info.meta.*text.field = value;
    }
    uint32_t xmpBytes = 0;
    const uint8_t* xmp = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &xmpBytes, &xmp) && xmp != nullptr) info.meta.xmp.assign(xmp, xmp + xmpBytes);
    // The EXIF directory, read from the file as it is (libtiff would make it the current directory).
    uint64_t exifOffset = 0;
    if (!TIFFIsBigTIFF(tiff) && TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exifOffset) && exifOffset != 0) {
        const int descriptor = TIFFFileno(tiff);
        const ReadAt read = [descriptor](uint64_t offset, size_t bytes, uint8_t* out) {
            // pread leaves the shared file position alone, and a short read counts as a failure.
            return pread(descriptor, out, bytes, off_t(offset)) == ssize_t(bytes);
        };
        info.meta.exif = ExifFromTiff(read, exifOffset, TIFFIsBigEndian(tiff));
    }
}

void WriteTiffMetadata(TIFF* tiff, const RasterInfo& info) {
    for (const TextTag& text : kTextTags) {
        const std::string& value = info.meta.*text.field;
        if (!value.empty()) TIFFSetField(tiff, text.tag, value.c_str());
    }
    // TIFFSetField is variadic, so the count must be passed as exactly the 32-bit type that
    // libtiff takes out.
    if (!info.meta.xmp.empty()) TIFFSetField(tiff, TIFFTAG_XMLPACKET, uint32_t(info.meta.xmp.size()), info.meta.xmp.data());
    TIFFSetField(tiff, TIFFTAG_SOFTWARE, info.software.c_str());
}

namespace {

bool ReadAll(int descriptor, uint64_t offset, size_t bytes, uint8_t* out) {
    return pread(descriptor, out, bytes, off_t(offset)) == ssize_t(bytes);
}

bool WriteAll(int descriptor, uint64_t offset, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t put = pwrite(descriptor, bytes, count, off_t(offset));
        if (put < 0 && errno == EINTR) continue;
        // A write of 0 bytes is a failure too, or the loop might never end.
        if (put <= 0) return false;
        bytes += put, offset += uint64_t(put), count -= size_t(put);
    }
    return true;
}

}  // namespace

bool AppendExifDirectories(int descriptor, const std::vector<std::vector<uint8_t>>& exifByPage) {
    uint8_t header[8];
    if (!ReadAll(descriptor, 0, 8, header)) return false;
    const bool big = header[0] == 'M';
    // Reads in the file's byte order: 2A 00 in a little-endian file and 00 2A in a big-endian one
    // both give 42.
    auto integer = [big](const uint8_t* bytes, int width) {
        uint32_t value = 0;
        for (int i = 0; i < width; ++i) value = value << 8 | bytes[big ? i : width - 1 - i];
        return value;
    };
    auto put = [big](uint8_t* bytes, int width, uint32_t value) {
        for (int i = 0; i < width; ++i) bytes[big ? width - 1 - i : i] = uint8_t(value >> (8 * i));
    };
    errno = EINVAL;  // what a file unlike libtiff's classic TIFF is
    if (integer(header + 2, 2) != 42) return false;
    uint32_t directory = integer(header + 4, 4);
    for (size_t page = 0; page < exifByPage.size() && directory != 0; ++page) {
        uint8_t count[2];
        if (!ReadAll(descriptor, directory, 2, count)) return false;
        const uint32_t entries = integer(count, 2);
        // Each entry takes 12 bytes, and the 4 after the last hold the next directory's offset: 10
        // entries make 124 bytes.
        std::vector<uint8_t> fields(size_t(entries) * 12 + 4);
        if (!ReadAll(descriptor, directory + 2, fields.size(), fields.data())) return false;
        for (uint32_t i = 0; i < entries && !exifByPage[page].empty(); ++i) {
            uint8_t* field = &fields[size_t(i) * 12];
            if (integer(field, 2) != TIFFTAG_EXIFIFD) continue;
            struct stat status {};
            if (fstat(descriptor, &status) != 0) return false;
            // Directories start at even offsets: a size of 1001 gives 1002, while 1000 stays. The
            // size is taken anew for each page because the previous block made the file longer.
            const uint32_t at = uint32_t((uint64_t(status.st_size) + 1) & ~uint64_t(1));
            const std::vector<uint8_t> exif = ExifDirectoryForTiff(exifByPage[page], at, big);
            // Leaves this page's entry untouched and goes on to the next page.
            if (exif.empty() || uint64_t(at) + exif.size() > 0xFFFFFFFFu) break;
            // The block goes in before the entry that points to it, so a failed write leaves the
            // old entry in place.
            if (!WriteAll(descriptor, at, exif.data(), exif.size())) return false;
            put(field + 2, 2, 13);  // IFD
            put(field + 4, 4, 1);
            put(field + 8, 4, at);
            // Only this entry is rewritten; entry 3 lies at directory + 38.
            if (!WriteAll(descriptor, directory + 2 + uint64_t(i) * 12, field, 12)) return false;
        }
        // An offset of 0 marks the last page and ends the walk, even if blocks remain in
        // exifByPage.
        directory = integer(&fields[size_t(entries) * 12], 4);
    }
    return true;
}

uint32_t CountTiffPages(const std::string& path) {
    ResetTiffMessages();
    TIFF* tiff = TIFFOpen(path.c_str(), "rm");
    if (tiff == nullptr) Fail(path + ": not a readable TIFF file" + TiffErrorSuffix());
    const tdir_t pages = TIFFNumberOfDirectories(tiff);
    TIFFClose(tiff);
    return pages == 0 ? 1 : uint32_t(pages);
}

}  // namespace cli
