// Images of the quality benchmark: float samples on the 0 to 255 scale,
// interleaved, with PNG reading and writing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quality {

struct Image {
    int width = 0;
    int height = 0;
    int channels = 1;
    std::vector<float> v;

    Image() = default;
    Image(int w, int h, int c) : width(w), height(h), channels(c), v(static_cast<std::size_t>(w) * h * c, 0.0f) {}
    float& at(int x, int y, int c) { return v[(static_cast<std::size_t>(y) * width + x) * channels + c]; }
    float at(int x, int y, int c) const { return v[(static_cast<std::size_t>(y) * width + x) * channels + c]; }
};

// Samples as the filter reads and writes them, interleaved, rows packed: one
// byte each at 8 bits, a little-endian word at 12 bits (what a 16-bit scan
// becomes for the filter).
struct Raster {
    int width = 0;
    int height = 0;
    int channels = 1;
    std::vector<uint8_t> v;
    int bits = 8;  // 8 or 12

    int BytesPerSample() const { return bits > 8 ? 2 : 1; }
    int Top() const { return (1 << bits) - 1; }
    std::size_t RowBytes() const { return static_cast<std::size_t>(width) * channels * BytesPerSample(); }
};

// From the 0 to 255 scale to the raster's depth, rounded and clipped.
Raster ToRaster(const Image& image, int bits = 8);
// The top left width x height pixels.
Raster Crop(const Raster& raster, int width, int height);
// Back to the 0 to 255 scale.
Image ToImage(const Raster& raster);
// Gray from colour (Rec. 601 weights), or the image itself.
Image ToGray(const Image& image);

// Reads a PNG as gray or RGB (alpha dropped). Empty image on failure.
Image ReadPng(const std::string& path);
bool WritePng(const std::string& path, const Image& image);

}  // namespace quality
