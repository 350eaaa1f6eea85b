// Opening a scan file by what it holds, not by its name.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/failure.h"
#include "cli/raster.h"

namespace cli {

const char* FormatName(FileFormat format) { return format == FileFormat::Tiff ? "TIFF" : "PNG"; }

std::unique_ptr<RasterReader> OpenRaster(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) Fail(path + ": " + std::strerror(errno));
    if (S_ISDIR(status.st_mode)) Fail(path + ": is a directory, not a scan file");
    if (!S_ISREG(status.st_mode)) Fail(path + ": not a regular file");
    if (status.st_size == 0) Fail(path + ": the file is empty");

    unsigned char magic[8] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) Fail(path + ": " + std::strerror(errno));
    const size_t got = std::fread(magic, 1, sizeof magic, file);
    std::fclose(file);

    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got == 8 && std::memcmp(magic, kPng, 8) == 0) return OpenPng(path);
    const bool littleTiff = got >= 4 && magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0;
    const bool bigTiff = got >= 4 && magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43);
    if (littleTiff || bigTiff) return OpenTiff(path);
    Fail(path + ": not a TIFF or PNG file");
}

std::unique_ptr<RasterWriter> CreateRaster(const std::string& path, const RasterInfo& info) {
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) Fail("cannot create " + path + ": " + std::strerror(errno));
    return CreateRaster(descriptor, path, info);
}

std::unique_ptr<RasterWriter> CreateRaster(int descriptor, const std::string& name, const RasterInfo& info) {
    return info.format == FileFormat::Tiff ? CreateTiff(descriptor, name, info) : CreatePng(descriptor, name, info);
}

}  // namespace cli
