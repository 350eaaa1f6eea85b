/*
 * Converts between float images on the 0 to 255 scale and packed integer rasters of 8 or 12 bits,
 * and reads and writes PNG files through libpng's simplified interface. Both PNG functions go by
 * way of an 8-bit Raster, so the scaling, rounding and byte order live in ToRaster and ToImage
 * alone. A failed read gives an empty image and a failed write gives false.
 */
#include "image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quality {

Raster ToRaster(const Image& image, int bits) {
    Raster raster{image.width, image.height, image.channels, {}, bits};
    raster.v.resize(image.v.size() * raster.BytesPerSample());
    const long top = raster.Top();
    const double scale = top / 255.0;
    for (std::size_t i = 0; i < image.v.size(); ++i) {
        // Rounds first and clips after, so overshoot from a sharpening filter cannot wrap. At 12
        // bits a sample of 100 becomes 1605.9, then 1606, stored as the bytes 0x46 and 0x06.
        const long value = std::clamp(std::lround(image.v[i] * scale), 0l, top);
        if (bits > 8) {
            raster.v[2 * i] = static_cast<uint8_t>(value);
            raster.v[2 * i + 1] = static_cast<uint8_t>(value >> 8);
        } else {
            raster.v[i] = static_cast<uint8_t>(value);
        }
    }
    return raster;
}

// The requested size must not exceed the raster's: the rows are copied without a bounds check.
Raster Crop(const Raster& raster, int width, int height) {
    Raster out{width, height, raster.channels, {}, raster.bits};
    const std::size_t rowBytes = out.RowBytes();
    for (int y = 0; y < height; ++y) {
        const auto* row = raster.v.data() + static_cast<std::size_t>(y) * raster.RowBytes();
        out.v.insert(out.v.end(), row, row + rowBytes);
    }
    return out;
}

Image ToImage(const Raster& raster) {
    Image image(raster.width, raster.height, raster.channels);
    if (raster.bits > 8) {
        const float scale = 255.0f / raster.Top();
        for (std::size_t i = 0; i < image.v.size(); ++i) {
            image.v[i] = static_cast<float>(raster.v[2 * i] | raster.v[2 * i + 1] << 8) * scale;
        }
    } else {
        for (std::size_t i = 0; i < raster.v.size(); ++i) image.v[i] = raster.v[i];
    }
    return image;
}

Image ToGray(const Image& image) {
    if (image.channels == 1) return image;
    Image gray(image.width, image.height, 1);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // The weights sum to 1, so a neutral pixel keeps its level. Any image that is not
            // single-channel must have at least three channels.
            gray.at(x, y, 0) = 0.299f * image.at(x, y, 0) + 0.587f * image.at(x, y, 1) + 0.114f * image.at(x, y, 2);
        }
    }
    return gray;
}

Image ReadPng(const std::string& path) {
    png_image png;
    // libpng requires the structure cleared and its version set before the first call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
    const bool colour = (png.format & PNG_FORMAT_FLAG_COLOR) != 0;
    // Setting the format between the two read calls makes libpng convert to it, so palette and
    // 16-bit files also arrive as 8-bit gray or RGB.
    png.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(png));
    // A row stride of 0 means packed rows, which is the layout Raster uses.
    if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr)) {
        png_image_free(&png);
        return {};
    }
    Raster raster{static_cast<int>(png.width), static_cast<int>(png.height), colour ? 3 : 1, std::move(bytes)};
    return ToImage(raster);
}

bool WritePng(const std::string& path, const Image& image) {
    // The default depth of 8 bits matches the formats chosen below; samples outside 0 to 255 are
    // clipped here.
    const Raster raster = ToRaster(image);
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = image.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    return png_image_write_to_file(&png, path.c_str(), 0, raster.v.data(), 0, nullptr) != 0;
}

}  // namespace quality
