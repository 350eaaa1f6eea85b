// The scan files the command reads and writes, whatever their format: what
// a file holds (RasterInfo) and the two streaming interfaces that move it
// row by row, so that no more than a few rows are ever in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli {

enum class FileFormat { Tiff, Png };

const char* FormatName(FileFormat format);

// TIFF details that the output keeps.
struct TiffDetails {
    uint16_t compression = 1;  // libtiff compression code of the input
    uint16_t predictor = 1;
};

// PNG chunks that the output keeps besides the colour profile.
struct PngDetails {
    std::vector<uint8_t> exif;  // eXIf, which carries the orientation
    std::optional<int> srgbIntent;
    std::optional<double> gamma;
};

// A raster as the command sees it: rows of `width` pixels, `samples` (1 or 3)
// samples per pixel, each an unsigned byte (bits 8) or a native-order 16-bit
// word (bits 16). Files of other layouts are expanded to this by the readers.
struct RasterInfo {
    FileFormat format = FileFormat::Tiff;
    uint32_t width = 0;
    uint32_t height = 0;
    int samples = 1;
    int bits = 8;
    std::optional<double> xDpi, yDpi;  // resolution, when the file has one
    std::vector<uint8_t> iccProfile;
    uint16_t orientation = 0;  // TIFF orientation code; 0 when the file has none
    TiffDetails tiff;
    PngDetails png;
    // What the reader left out of the file's contents, one line each, for
    // the user to be told (alpha, extra samples).
    std::vector<std::string> warnings;

    size_t RowBytes() const { return size_t(width) * samples * (bits / 8); }
};

class RasterReader {
public:
    virtual ~RasterReader() = default;
    virtual const RasterInfo& Info() const = 0;
    // Reads the next row, top to bottom, into `row` (RowBytes() bytes).
    virtual void ReadRow(void* row) = 0;
};

class RasterWriter {
public:
    virtual ~RasterWriter() = default;
    // Writes the next row, top to bottom (RowBytes() bytes of the info given
    // when the writer was made).
    virtual void WriteRow(const void* row) = 0;
    // Completes the file after the last row; nothing is complete before it.
    virtual void Finish() = 0;
};

// Opens a scan file, telling the format by its first bytes.
std::unique_ptr<RasterReader> OpenRaster(const std::string& path);
// Creates `path` in the format of `info` for `info.height` rows.
std::unique_ptr<RasterWriter> CreateRaster(const std::string& path, const RasterInfo& info);
// The same through an open descriptor, which the writer takes over (and
// closes); `name` is what its messages call the file.
std::unique_ptr<RasterWriter> CreateRaster(int descriptor, const std::string& name, const RasterInfo& info);

// Format-specific openers behind the two above.
std::unique_ptr<RasterReader> OpenTiff(const std::string& path);
std::unique_ptr<RasterReader> OpenPng(const std::string& path);
std::unique_ptr<RasterWriter> CreateTiff(int descriptor, const std::string& name, const RasterInfo& info);
std::unique_ptr<RasterWriter> CreatePng(int descriptor, const std::string& name, const RasterInfo& info);

// Largest width or height the command takes from a file, far beyond any
// page a scanner makes; a header that claims more is damaged or hostile.
constexpr uint32_t kMaxSide = 1u << 20;

}  // namespace cli
