// Reading TIFF scans row by row: strips through libtiff's scanline reader,
// tiles one row of tiles at a time. Gray and RGB at 8 and 16 bits come
// through as they are; 1-, 2- and 4-bit gray becomes 8-bit gray, palette
// images 8-bit RGB, white-is-zero gray is turned to black-is-zero, and extra
// samples (alpha) are dropped.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cli/failure.h"
#include "cli/raster.h"
#include "cli/tiff_messages.h"

namespace cli {
namespace {

std::optional<double> DotsPerInch(float value, uint16_t unit) {
    if (!std::isfinite(value) || value <= 0.0f) return std::nullopt;
    if (unit == RESUNIT_INCH) return double(value);
    if (unit == RESUNIT_CENTIMETER) return double(value) * 2.54;
    return std::nullopt;  // no absolute unit: the file has no resolution
}

class TiffReader final : public RasterReader {
public:
    // Takes the open file over; it is closed also when Describe refuses it.
    TiffReader(const std::string& path, TIFF* tiff) : path_(path), file_(tiff, TIFFClose), tiff_(tiff) { Describe(); }

    const RasterInfo& Info() const override { return info_; }

    void ReadRow(void* row) override {
        if (nextRow_ >= info_.height) Fail(path_ + ": read past the last row");
        const uint8_t* raw = tiled_ ? TileRow(nextRow_) : StripRow(nextRow_);
        Expand(raw, row);
        ++nextRow_;
    }

private:
    [[noreturn]] void Bad(const std::string& what) { Fail(path_ + ": " + what); }

    void Describe() {
        uint32_t width = 0, height = 0;
        uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
        TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLEFORMAT, &format);
        if (!TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric)) Bad("the file does not say its colour model");
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &info_.tiff.compression);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_PREDICTOR, &info_.tiff.predictor);

        if (width == 0 || height == 0) Bad("the image has no pixels (" + std::to_string(width) + "x" + std::to_string(height) + ")");
        if (width > kMaxSide || height > kMaxSide)
            Bad("the image claims " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels, more than descreen takes (" + std::to_string(kMaxSide) + " a side)");
        if (format != SAMPLEFORMAT_UINT) Bad("floating-point and signed samples are not supported");
        if (photometric == PHOTOMETRIC_SEPARATED) Bad("CMYK (separated) images are not supported; convert the scan to RGB or gray");
        if (samples > 1 && planar != PLANARCONFIG_CONTIG) Bad("separate colour planes are not supported");

        uint16_t extraCount = 0;
        uint16_t* extraKinds = nullptr;
        TIFFGetField(tiff_, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
        const int colours = int(samples) - int(extraCount);

        info_.format = FileFormat::Tiff;
        info_.width = width;
        info_.height = height;
        fileSamples_ = samples;
        fileBits_ = bits;
        switch (photometric) {
            case PHOTOMETRIC_MINISWHITE:
            case PHOTOMETRIC_MINISBLACK:
                if (colours != 1) Bad("a gray image with " + std::to_string(colours) + " colour samples");
                if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
                    Bad(std::to_string(bits) + "-bit gray samples are not supported");
                if (bits < 8 && samples != 1) Bad("gray samples of under 8 bits with extra samples are not supported");
                info_.samples = 1;
                info_.bits = bits == 16 ? 16 : 8;
                invert_ = photometric == PHOTOMETRIC_MINISWHITE;
                break;
            case PHOTOMETRIC_YCBCR:
                if (info_.tiff.compression != COMPRESSION_JPEG) Bad("YCbCr images are supported only JPEG-compressed");
                // libjpeg turns the samples back into RGB.
                TIFFSetField(tiff_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
                [[fallthrough]];
            case PHOTOMETRIC_RGB:
                if (colours != 3) Bad("an RGB image with " + std::to_string(colours) + " colour samples");
                if (bits != 8 && bits != 16) Bad(std::to_string(bits) + "-bit RGB samples are not supported");
                info_.samples = 3;
                info_.bits = bits;
                break;
            case PHOTOMETRIC_PALETTE: {
                if (samples != 1 || bits > 8) Bad("palette images must have one sample of at most 8 bits");
                uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
                if (!TIFFGetField(tiff_, TIFFTAG_COLORMAP, &red, &green, &blue)) Bad("a palette image without its palette");
                BuildPalette(red, green, blue);
                info_.samples = 3;
                info_.bits = 8;
                break;
            }
            default:
                Bad("unsupported colour model (photometric " + std::to_string(photometric) + "); gray or RGB only");
        }

        float xRes = 0, yRes = 0;
        uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_RESOLUTIONUNIT, &unit);
        if (TIFFGetField(tiff_, TIFFTAG_XRESOLUTION, &xRes)) info_.xDpi = DotsPerInch(xRes, unit);
        if (TIFFGetField(tiff_, TIFFTAG_YRESOLUTION, &yRes)) info_.yDpi = DotsPerInch(yRes, unit);

        uint32_t iccBytes = 0;
        void* icc = nullptr;
        if (TIFFGetField(tiff_, TIFFTAG_ICCPROFILE, &iccBytes, &icc) && icc != nullptr)
            info_.iccProfile.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccBytes);
        uint16_t orientation = 0;
        if (TIFFGetField(tiff_, TIFFTAG_ORIENTATION, &orientation)) info_.orientation = orientation;

        tiled_ = TIFFIsTiled(tiff_);
        if (tiled_) {
            TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth_);
            TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileLength_);
            const tmsize_t tileRowBytes = TIFFTileRowSize(tiff_);
            if (tileWidth_ == 0 || tileLength_ == 0 || tileLength_ > kMaxSide || tileRowBytes <= 0)
                Bad("damaged tile layout" + TiffErrorSuffix());
            tilesAcross_ = (width + tileWidth_ - 1) / tileWidth_;
            tileRowBytes_ = size_t(tileRowBytes);
            rawRowBytes_ = tileRowBytes_ * tilesAcross_;
            tile_.resize(size_t(TIFFTileSize(tiff_)));
            raw_.resize(rawRowBytes_ * tileLength_);
        } else {
            const tmsize_t rowBytes = TIFFScanlineSize(tiff_);
            if (rowBytes <= 0) Bad("damaged image layout" + TiffErrorSuffix());
            rawRowBytes_ = size_t(rowBytes);
            raw_.resize(rawRowBytes_);
        }
        if (rawRowBytes_ * 8 < size_t(width) * samples * bits) Bad("damaged image layout");
    }

    void BuildPalette(const uint16_t* red, const uint16_t* green, const uint16_t* blue) {
        const size_t entries = size_t(1) << fileBits_;
        // Some writers store 8-bit palette entries; 16-bit ones all above 255 are the rule.
        bool eightBit = true;
        for (size_t i = 0; i < entries; ++i) eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
        const int shift = eightBit ? 0 : 8;
        palette_.resize(entries * 3);
        for (size_t i = 0; i < entries; ++i) {
            palette_[3 * i] = uint8_t(red[i] >> shift);
            palette_[3 * i + 1] = uint8_t(green[i] >> shift);
            palette_[3 * i + 2] = uint8_t(blue[i] >> shift);
        }
    }

    const uint8_t* StripRow(uint32_t row) {
        if (TIFFReadScanline(tiff_, raw_.data(), row, 0) < 0)
            Bad("unreadable or truncated image data at row " + std::to_string(row) + TiffErrorSuffix());
        return raw_.data();
    }

    // Reads the row of tiles holding `row` when the row is the first of it.
    const uint8_t* TileRow(uint32_t row) {
        const uint32_t inTile = row % tileLength_;
        if (inTile == 0) {
            for (uint32_t across = 0; across < tilesAcross_; ++across) {
                if (TIFFReadTile(tiff_, tile_.data(), across * tileWidth_, row, 0, 0) < 0)
                    Bad("unreadable or truncated tile at row " + std::to_string(row) + TiffErrorSuffix());
                for (uint32_t line = 0; line < tileLength_; ++line)
                    std::memcpy(&raw_[line * rawRowBytes_ + across * tileRowBytes_], &tile_[line * tileRowBytes_], tileRowBytes_);
            }
        }
        return &raw_[inTile * rawRowBytes_];
    }

    // Turns one row of the file's layout into the RasterInfo layout.
    void Expand(const uint8_t* raw, void* row) const {
        const uint32_t width = info_.width;
        if (!palette_.empty() || fileBits_ < 8) {
            auto* out = static_cast<uint8_t*>(row);
            const uint32_t maxValue = (1u << fileBits_) - 1;
            for (uint32_t x = 0; x < width; ++x) {
                const size_t bit = size_t(x) * fileBits_;
                // Samples narrower than a byte are packed from the high bit down.
                const uint32_t value = fileBits_ == 8 ? raw[x] : (raw[bit / 8] >> (8 - fileBits_ - bit % 8)) & maxValue;
                if (!palette_.empty()) {
                    std::memcpy(out + 3 * size_t(x), &palette_[3 * size_t(value)], 3);
                } else {
                    const uint8_t level = uint8_t(value * 255 / maxValue);
                    out[x] = invert_ ? uint8_t(255 - level) : level;
                }
            }
            return;
        }
        if (fileBits_ == 8) {
            Pick(static_cast<const uint8_t*>(raw), static_cast<uint8_t*>(row), uint8_t(255));
        } else {
            Pick(reinterpret_cast<const uint16_t*>(raw), static_cast<uint16_t*>(row), uint16_t(65535));
        }
    }

    // Keeps the colour samples of each pixel, turning white-is-zero around.
    template <typename Sample>
    void Pick(const Sample* in, Sample* out, Sample top) const {
        const int keep = info_.samples;
        const uint32_t width = info_.width;
        if (keep == fileSamples_ && !invert_) {
            std::memcpy(out, in, size_t(width) * keep * sizeof(Sample));
            return;
        }
        for (uint32_t x = 0; x < width; ++x) {
            for (int s = 0; s < keep; ++s) {
                const Sample v = in[size_t(x) * fileSamples_ + s];
                out[size_t(x) * keep + s] = invert_ ? Sample(top - v) : v;
            }
        }
    }

    std::string path_;
    std::unique_ptr<TIFF, void (*)(TIFF*)> file_;
    TIFF* tiff_;
    RasterInfo info_;
    int fileSamples_ = 1;
    int fileBits_ = 8;
    bool invert_ = false;
    std::vector<uint8_t> palette_;  // RGB triples by index
    bool tiled_ = false;
    uint32_t tileWidth_ = 0, tileLength_ = 0, tilesAcross_ = 0;
    size_t tileRowBytes_ = 0, rawRowBytes_ = 0;
    std::vector<uint8_t> tile_;
    std::vector<uint8_t> raw_;  // one row, or one row of tiles
    uint32_t nextRow_ = 0;
};

}  // namespace

std::unique_ptr<RasterReader> OpenTiff(const std::string& path) {
    ResetTiffMessages();
    // "m": read with read(2), not a memory map, so that the pages of a large
    // scan do not pile up in resident memory.
    TIFF* tiff = TIFFOpen(path.c_str(), "rm");
    if (tiff == nullptr) Fail(path + ": not a readable TIFF file" + TiffErrorSuffix());
    return std::make_unique<TiffReader>(path, tiff);
}

}  // namespace cli
