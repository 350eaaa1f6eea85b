// Scan files for the command's tests, written and read with libtiff and
// libpng directly (not with the command's own readers and writers), and a
// few hand-made damaged files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace clitest {

// An image in memory: samples as 16-bit values whatever the depth.
struct Image {
    uint32_t width = 0, height = 0;
    int samples = 1;  // 1 gray, 3 RGB
    int bits = 8;     // 8 or 16
    std::vector<uint16_t> pixels;
    std::optional<double> dpi;
    std::vector<uint8_t> icc;
    uint16_t orientation = 0;  // TIFF tag; 0 when absent
    std::vector<uint8_t> exif; // PNG eXIf
    uint16_t compression = 1;  // TIFF

    uint16_t At(uint32_t x, uint32_t y, int sample) const { return pixels[(size_t(y) * width + x) * samples + sample]; }
};

// Fills an image from a function of (x, y, sample).
Image MakeImage(uint32_t width, uint32_t height, int samples, int bits,
                const std::function<uint16_t(uint32_t, uint32_t, int)>& value);

// How a TIFF stores the image.
struct TiffLayout {
    uint16_t compression = 1;  // libtiff code
    bool tiled = false;
    bool whiteIsZero = false;   // gray only
    int packedBits = 0;         // 1, 2 or 4: gray image of 0/1 values stored at that depth
    bool palette = false;       // 8-bit RGB image stored as a palette image
    uint32_t rowsPerStrip = 16;
    bool alpha = false;         // an opaque alpha sample after the colours
    bool ycbcr = false;         // JPEG only: stored as subsampled YCbCr
    bool bigEndian = false;     // the file's byte order, else the machine's
};

// How a PNG stores the image.
struct PngLayout {
    bool interlaced = false;
    bool palette = false;   // 8-bit RGB image stored with a palette
    int packedBits = 0;     // 1, 2 or 4: gray image of small values stored at that depth
    bool alpha = false;     // an opaque alpha channel
};

void WriteTiff(const std::string& path, const Image& image, const TiffLayout& layout = {});
void WritePng(const std::string& path, const Image& image, const PngLayout& layout = {});
// A TIFF in CMYK (separated).
void WriteCmykTiff(const std::string& path, uint32_t width, uint32_t height);
// A little-endian TIFF header with one strip that claims width x height 8-bit gray pixels
// and holds `dataBytes` bytes of them.
void WriteClaimingTiff(const std::string& path, uint32_t width, uint32_t height, uint32_t dataBytes);

Image ReadTiff(const std::string& path);
Image ReadPng(const std::string& path);
// Either, by the file's first bytes.
Image ReadImage(const std::string& path);

// Bytes of a file; writing bytes to one.
std::vector<uint8_t> FileBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A minimal, well-formed ICC profile header for a gray or RGB image.
std::vector<uint8_t> TestProfile(bool rgb);

}  // namespace clitest
