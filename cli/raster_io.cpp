// Opening a scan file by what it holds, not by its name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/failure.h"
#include "cli/raster.h"

namespace cli {

const char* FormatName(FileFormat format) {
    switch (format) {
        case FileFormat::Tiff: return "TIFF";
        case FileFormat::Png: return "PNG";
        case FileFormat::Jpeg: return "JPEG";
    }
    return "?";
}

std::optional<FileFormat> FormatOfName(const std::string& path) {
    const size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory, so "scans.v2/page" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    std::string extension = path.substr(dot + 1);
    // The cast matters: std::tolower is undefined for negative values, which a plain char holds
    // for non-ASCII bytes where char is signed.
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "tif" || extension == "tiff") return FileFormat::Tiff;
    if (extension == "png") return FileFormat::Png;
    if (extension == "jpg" || extension == "jpeg") return FileFormat::Jpeg;
    return std::nullopt;
}

void RasterWriter::NextPage(const RasterInfo&) { Fail("this format holds one page a file"); }

void RasterReader::ReadRows(void* rows, uint32_t count) {
    const size_t rowBytes = Info().RowBytes();
    for (uint32_t i = 0; i < count; ++i) ReadRow(static_cast<uint8_t*>(rows) + size_t(i) * rowBytes);
}

// Goes with the base ReadsRowsAt, which answers false; a reader that answers true has to override
// both.
void RasterReader::ReadRowsAt(uint32_t, uint32_t, void*) const { Fail("the file's rows cannot be read where they lie"); }

// Reads each row into one scratch buffer and drops it, which leaves the reader where count calls
// of ReadRow would.
void RasterReader::SkipRows(uint32_t count) {
    std::vector<uint8_t> row(Info().RowBytes());
    for (uint32_t i = 0; i < count; ++i) ReadRow(row.data());
}

namespace {

// The format by the file's first bytes, after the checks that the path names a non-empty file.
FileFormat Sniff(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) Fail(path + ": " + std::strerror(errno));
    if (S_ISDIR(status.st_mode)) Fail(path + ": is a directory, not a scan file");
    // Refused before fopen, because opening a named pipe for reading would block until something
    // writes to it.
    if (!S_ISREG(status.st_mode)) Fail(path + ": not a regular file");
    if (status.st_size == 0) Fail(path + ": the file is empty");

    unsigned char magic[8] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) Fail(path + ": " + std::strerror(errno));
    // A file shorter than 8 bytes is no error here; each signature test below checks got before it
    // trusts the bytes it compares.
    const size_t got = std::fread(magic, 1, sizeof magic, file);
    std::fclose(file);

    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got == 8 && std::memcmp(magic, kPng, 8) == 0) return FileFormat::Png;
    // The two names stand for byte order, "II" little-endian and "MM" big-endian. The version
    // number follows in that order, 42 for classic TIFF and 43 for BigTIFF, so 49 49 2B 00 is a
    // little-endian BigTIFF.
    const bool littleTiff = got >= 4 && magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0;
    const bool bigTiff = got >= 4 && magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43);
    if (littleTiff || bigTiff) return FileFormat::Tiff;
    if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) return FileFormat::Jpeg;
    Fail(path + ": not a TIFF, PNG or JPEG file");
}

}  // namespace

// The page number reaches only the TIFF reader; for PNG and JPEG it is ignored, not checked.
std::unique_ptr<RasterReader> OpenRaster(const std::string& path, uint32_t page) {
    switch (Sniff(path)) {
        case FileFormat::Tiff: return OpenTiff(path, page);
        case FileFormat::Png: return OpenPng(path);
        case FileFormat::Jpeg: return OpenJpeg(path);
    }
    Fail(path + ": unknown format");
}

uint32_t CountPages(const std::string& path) { return Sniff(path) == FileFormat::Tiff ? CountTiffPages(path) : 1; }

std::unique_ptr<RasterWriter> CreateRaster(const std::string& path, const RasterInfo& info) {
    // An existing file is emptied here, before the writer has looked at info, so the path must not
    // be that of a scan still being read.
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) Fail("cannot create " + path + ": " + std::strerror(errno));
    return CreateRaster(descriptor, path, info);
}

std::unique_ptr<RasterWriter> CreateRaster(int descriptor, const std::string& name, const RasterInfo& info) {
    switch (info.format) {
        case FileFormat::Tiff: return CreateTiff(descriptor, name, info);
        case FileFormat::Png: return CreatePng(descriptor, name, info);
        case FileFormat::Jpeg: return CreateJpeg(descriptor, name, info);
    }
    // The descriptor belongs to this function from the call on, so the one path that hands it to
    // no writer closes it before failing.
    close(descriptor);
    Fail("cannot write " + name + ": unknown format");
}

}  // namespace cli
