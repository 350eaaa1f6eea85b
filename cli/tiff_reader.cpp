// Reading TIFF scans row by row: strips through libtiff's scanline reader,
// tiles one row of tiles at a time. Gray and RGB at 8 and 16 bits come
// through as they are; gray of 1 to 7 bits becomes 8-bit gray, palette
// images of 1 to 8 bits 8-bit RGB, white-is-zero gray is turned to
// black-is-zero, and extra samples (alpha) are dropped with a warning.
//
// Every size the header implies is checked before anything is allocated,
// and the buffers are made only when the first row is read: a file refused
// by the reader or by the job's plan costs no memory for its image data.
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/failure.h"
#include "cli/raster.h"
#include "cli/tiff_messages.h"
#include "cli/tiff_metadata.h"
#include "cli/tiff_strips.h"

namespace cli {
namespace {

// Most bytes of image data the reader holds at once (one row, or one row of
// tiles), and the most that libtiff may allocate in one piece for it.
constexpr uint64_t kMaxHeldBytes = uint64_t(1) << 30;
// Tiles may reach past the image: up to its side rounded up to the 16 pixels
// that tile sides come in, or up to this side, which covers the tile sizes
// writers use for small images. Larger ones only serve to make us allocate.
constexpr uint32_t kLargestSpareTile = 4096;
// The largest decoded strip that strips are decoded apart for: a few of
// them are held at once.
constexpr uint64_t kMostDecodedStrip = uint64_t(8) << 20;
// About the most that the strips decoded side by side hold at once.
constexpr uint64_t kDecodedBytes = uint64_t(24) << 20;

bool TileSideFits(uint32_t tile, uint32_t side) {
    const uint32_t rounded = (side + 15) / 16 * 16;  // side <= kMaxSide: no overflow
    return tile <= std::max(rounded, kLargestSpareTile);
}

std::string Megabytes(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

// The `bits`-bit sample (1 to 8) at bit `bit` of a row, packed from the high
// bit down; a sample of 3, 5, 6 or 7 bits may straddle two bytes.
uint32_t PackedSample(const uint8_t* raw, size_t bit, int bits) {
    const int skip = int(bit % 8);  // bits of the first byte before the sample
    uint32_t window = uint32_t(raw[bit / 8]) << 8;
    // Only a straddling sample reads the next byte, which then lies inside the row.
    if (skip + bits > 8) window |= raw[bit / 8 + 1];
    return (window >> (16 - skip - bits)) & ((1u << bits) - 1);
}

std::optional<double> DotsPerInch(float value, uint16_t unit) {
    if (!std::isfinite(value) || value <= 0.0f) return std::nullopt;
    if (unit == RESUNIT_INCH) return double(value);
    if (unit == RESUNIT_CENTIMETER) return double(value) * 2.54;
    return std::nullopt;  // no absolute unit: the file has no resolution
}

class TiffReader final : public RasterReader {
public:
    // Takes the open file over; it is closed also when Describe refuses it.
    TiffReader(const std::string& path, uint32_t page, TIFF* tiff)
        : path_(path), page_(page), file_(tiff, TIFFClose), tiff_(tiff) {
        Describe();
    }

    // Compressed strips of at most kMostDecodedStrip bytes, more than one,
    // are decoded a few at a time side by side, each strip on a handle of
    // its own onto the file.
    void SetDecodeThreads(unsigned threads) override {
        uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip = std::min(rowsPerStrip, info_.height);
        const bool apart = threads > 1 && !tiled_ && !direct_ && info_.tiff.compression != COMPRESSION_JPEG &&
                           rowsPerStrip > 0 && TIFFNumberOfStrips(tiff_) > 1 &&
                           uint64_t(rowsPerStrip) * rowBytes_ <= kMostDecodedStrip && nextRow_ == 0;
        if (!apart) return;
        stripRows_ = rowsPerStrip;
        // Each decoder holds its strip decoded and libtiff's copy of it as stored.
        const uint64_t perDecoder = 2 * uint64_t(rowsPerStrip) * rowBytes_;
        const auto count = unsigned(std::clamp<uint64_t>(kDecodedBytes / perDecoder, 2, threads));
        decoders_.resize(count);
        decodeThreads_ = std::make_unique<TaskThreads>(count);
    }

    const RasterInfo& Info() const override { return info_; }

    void ReadRow(void* row) override {
        if (nextRow_ >= info_.height) Fail(path_ + ": read past the last row");
        if (direct_ && AsStored()) {
            // The row as it lies in the file is the row wanted: read straight into it.
            CheckFirstStrip(nextRow_);
            DirectRow(nextRow_, static_cast<uint8_t*>(row));
            ++nextRow_;
            return;
        }
        const uint8_t* raw = tiled_ ? TileRow(nextRow_) : !decoders_.empty() ? DecodedRow(nextRow_) : StripRow(nextRow_);
        Expand(raw, row);
        ++nextRow_;
    }

    // Uncompressed rows as stored are read a strip's run at a time, straight
    // into the caller's rows.
    void ReadRows(void* rows, uint32_t count) override {
        if (!(direct_ && AsStored())) {
            RasterReader::ReadRows(rows, count);
            return;
        }
        auto* into = static_cast<uint8_t*>(rows);
        while (count > 0) {
            if (nextRow_ >= info_.height) Fail(path_ + ": read past the last row");
            CheckFirstStrip(nextRow_);
            const uint32_t run = std::min({count, rowsPerStrip_ - nextRow_ % rowsPerStrip_, info_.height - nextRow_});
            const uint32_t got = DirectRows(nextRow_, run, into);
            nextRow_ += got;
            into += size_t(got) * rowBytes_;
            count -= got;
            // A run the strip cannot give whole is read row by row, for the
            // message that names the row that fails.
            if (got < run) {
                DirectRow(nextRow_, into);
                ++nextRow_;
                into += rowBytes_;
                --count;
            }
        }
    }

    // Every strip must hold its rows whole within the file, checked here once
    // against the file's size; a file that fails is read in order, which
    // names the first row it lacks.
    bool ReadsRowsAt() override {
        if (rowsAtChecked_) return !stripAt_.empty();
        rowsAtChecked_ = true;
        if (!direct_ || !AsStored() || info_.height == 0) return false;
        struct stat file {};
        if (fstat(TIFFFileno(tiff_), &file) != 0 || file.st_size <= 0) return false;
        const auto size = uint64_t(file.st_size);
        const uint32_t strips = (info_.height - 1) / rowsPerStrip_ + 1;
        std::vector<uint64_t> at(strips);
        for (uint32_t s = 0; s < strips; ++s) {
            const uint32_t top = s * rowsPerStrip_;
            const uint64_t bytes = uint64_t(std::min(rowsPerStrip_, info_.height - top)) * rowBytes_;
            int error = 0;
            const uint32_t strip = TIFFComputeStrip(tiff_, top, 0);
            const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff_, strip, &error);
            const uint64_t stored = error ? 0 : TIFFGetStrileByteCountWithErr(tiff_, strip, &error);
            if (error || stored < bytes || offset > size || size - offset < bytes) return false;
            at[s] = offset;
        }
        stripAt_ = std::move(at);
        return true;
    }

    void ReadRowsAt(uint32_t row, uint32_t count, void* rows) const override {
        if (stripAt_.empty() || count > info_.height || row > info_.height - count) Fail(path_ + ": read past the last row");
        auto* into = static_cast<uint8_t*>(rows);
        while (count > 0) {
            const uint32_t inStrip = row % rowsPerStrip_;
            const uint32_t run = std::min(count, rowsPerStrip_ - inStrip);
            const uint64_t at = stripAt_[row / rowsPerStrip_] + uint64_t(inStrip) * rowBytes_;
            const size_t bytes = size_t(run) * rowBytes_;
            size_t got = 0;
            while (got < bytes) {
                const ssize_t read = pread(TIFFFileno(tiff_), into + got, bytes - got, off_t(at + got));
                if (read < 0 && errno == EINTR) continue;
                if (read <= 0)
                    Bad("unreadable or truncated image data at row " + std::to_string(row + got / rowBytes_) +
                        (read < 0 ? std::string(": ") + std::strerror(errno) : std::string()));
                got += size_t(read);
            }
            if (fileBits_ == 16 && TIFFIsByteSwapped(tiff_)) {
                for (size_t i = 0; i + 1 < bytes; i += 2) std::swap(into[i], into[i + 1]);
            }
            into += bytes;
            row += run;
            count -= run;
        }
    }

    // Strips before the one of the row wanted are left undecoded: libtiff's
    // scanline reader starts a later strip at its first row. Within a strip
    // most codecs cannot seek, so the rows before the one wanted are decoded.
    // Tiles are read when a row of them is first needed.
    void SkipRows(uint32_t count) override {
        if (count > info_.height - nextRow_) Fail(path_ + ": read past the last row");
        const uint32_t target = nextRow_ + count;
        if (tiled_ || direct_ || !decoders_.empty()) {
            nextRow_ = target;
            return;
        }
        uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        if (rowsPerStrip > 0) {
            const uint32_t stripStart = target - target % rowsPerStrip;
            if (stripStart > nextRow_) nextRow_ = stripStart;
        }
        while (nextRow_ < target) StripRow(nextRow_++);
    }

private:
    [[noreturn]] void Bad(const std::string& what) const { Fail(path_ + ": " + what); }

    // A strip decoded apart: its index, its rows, and libtiff's complaint
    // when it could not be decoded.
    struct Decoder {
        std::unique_ptr<TIFF, void (*)(TIFF*)> handle{nullptr, TIFFClose};
        bool opened = false;
        uint32_t strip = UINT32_MAX;
        bool decoded = false;
        std::vector<uint8_t> rows;
        std::string error;
    };

    static int KeepDecoderError(TIFF*, void* user, const char*, const char* format, va_list args) {
        char text[400];
        std::vsnprintf(text, sizeof text, format, args);
        static_cast<Decoder*>(user)->error = text;
        return 1;
    }
    static int DropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

    // Decodes `strip` on the decoder's own handle, opened on first use.
    void DecodeStrip(Decoder& decoder, uint32_t strip) {
        decoder.strip = strip;
        decoder.decoded = false;
        decoder.error.clear();
        if (!decoder.opened) {
            decoder.opened = true;
            std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
            if (options == nullptr) return;
            TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(kMaxHeldBytes));
            TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepDecoderError, &decoder);
            TIFFOpenOptionsSetWarningHandlerExtR(options.get(), DropWarning, &decoder);
            TIFF* handle = TIFFOpenExt(path_.c_str(), "rm", options.get());
            if (handle != nullptr && page_ > 0 && !TIFFSetDirectory(handle, tdir_t(page_))) {
                TIFFClose(handle);
                handle = nullptr;
            }
            decoder.handle.reset(handle);
        }
        if (decoder.handle == nullptr || !StoredInFile(strip)) return;
        const uint32_t top = strip * stripRows_;
        const size_t bytes = size_t(std::min(stripRows_, info_.height - top)) * rowBytes_;
        decoder.rows.resize(bytes);
        decoder.decoded = TIFFReadEncodedStrip(decoder.handle.get(), strip, decoder.rows.data(), tmsize_t(bytes)) ==
                          tmsize_t(bytes);
    }

    // Row `row` from the strips decoded apart: when its strip is not among
    // them, it and the strips after it, one to a decoder, side by side.
    const uint8_t* DecodedRow(uint32_t row) {
        const uint32_t strip = row / stripRows_;
        const auto count = uint32_t(decoders_.size());
        Decoder* held = &decoders_[strip % count];
        if (held->strip != strip) {
            const uint32_t strips = TIFFNumberOfStrips(tiff_);
            const uint32_t batch = std::min(count, strips - strip);
            // Each strip goes to the decoder of its index, so a strip stays where the row asks for it.
            decodeThreads_->Run(batch, [&](uint32_t k) { DecodeStrip(decoders_[(strip + k) % count], strip + k); });
        }
        if (!held->decoded)
            Bad("unreadable or truncated image data at row " + std::to_string(row) +
                (held->error.empty() ? std::string() : " (" + held->error + ")"));
        return held->rows.data() + size_t(row - strip * stripRows_) * rowBytes_;
    }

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
                if (bits == 0 || (bits > 8 && bits != 16)) Bad(std::to_string(bits) + "-bit gray samples are not supported");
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
                if (samples != 1 || bits == 0 || bits > 8) Bad("palette images must have one sample of 1 to 8 bits");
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
        ReadTiffMetadata(tiff_, info_);

        if (extraCount > 0) {
            const bool alpha = std::any_of(extraKinds, extraKinds + extraCount,
                                           [](uint16_t kind) { return kind != EXTRASAMPLE_UNSPECIFIED; });
            info_.warnings.push_back(path_ + (alpha ? ": the alpha channel is dropped; only the colours are descreened"
                                                    : ": " + std::to_string(extraCount) + " extra samples per pixel are dropped"));
        }

        // Bits of one row as the file packs it; with at most 2^20 pixels of
        // 65535 samples of 16 bits it cannot overflow.
        const uint64_t rowBits = uint64_t(width) * samples * bits;
        tiled_ = TIFFIsTiled(tiff_);
        if (tiled_) DescribeTiles(rowBits);
        else DescribeStrips(rowBits);
    }

    void DescribeTiles(uint64_t rowBits) {
        const uint32_t width = info_.width, height = info_.height;
        TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth_);
        TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileLength_);
        const std::string tiles = std::to_string(tileWidth_) + "x" + std::to_string(tileLength_);
        if (tileWidth_ == 0 || tileLength_ == 0) Bad("damaged tile layout (tiles of " + tiles + " pixels)");
        if (!TileSideFits(tileWidth_, width) || !TileSideFits(tileLength_, height))
            Bad("damaged tile layout: tiles of " + tiles + " pixels for an image of " + std::to_string(width) + "x" +
                std::to_string(height));
        const uint64_t tileRowBytes = TIFFTileRowSize64(tiff_);
        tilesAcross_ = (width + tileWidth_ - 1) / tileWidth_;
        // The tiles across cover the row; their rows must hold the samples.
        if (tileRowBytes == 0 || tileRowBytes * 8 * tilesAcross_ < rowBits) Bad("damaged tile layout" + TiffErrorSuffix());
        // Held at once: the row of tiles (down to the image's last row) and one row put together from it.
        const uint64_t rowBytes = tileRowBytes * tilesAcross_;
        CheckHeld(rowBytes * (std::min(tileLength_, height) + 1), "a row of " + tiles + " tiles");
        tileRowBytes_ = size_t(tileRowBytes);
        rowBytes_ = size_t(rowBytes);
    }

    void DescribeStrips(uint64_t rowBits) {
        const uint64_t rowBytes = TIFFScanlineSize64(tiff_);
        if (rowBytes == 0 || rowBytes * 8 < rowBits) Bad("damaged image layout" + TiffErrorSuffix());
        CheckHeld(rowBytes, "one row");
        rowBytes_ = size_t(rowBytes);
        // Uncompressed strips of whole bytes are read row by row where they
        // lie, without libtiff's buffer of a whole strip.
        uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        direct_ = info_.tiff.compression == COMPRESSION_NONE && (fileBits_ == 8 || fileBits_ == 16) && rowsPerStrip > 0;
        rowsPerStrip_ = rowsPerStrip;
    }

    // Row `row` of an uncompressed strip, read from the file as it lies into
    // `into` (rowBytes_ long); 16-bit samples in the other byte order are
    // turned around.
    void DirectRow(uint32_t row, uint8_t* into) {
        const uint32_t strip = TIFFComputeStrip(tiff_, row, 0);
        const uint64_t inStrip = row % rowsPerStrip_;
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff_, strip, &error);
        const uint64_t count = error ? 0 : TIFFGetStrileByteCountWithErr(tiff_, strip, &error);
        const std::string truncated = "unreadable or truncated image data at row " + std::to_string(row);
        if (error || count / rowBytes_ <= inStrip) Bad(truncated);
        const uint64_t at = offset + inStrip * rowBytes_;
        if (at < offset || at > uint64_t(INT64_MAX) - rowBytes_) Bad(truncated);
        size_t got = 0;
        while (got < rowBytes_) {
            const ssize_t read = pread(TIFFFileno(tiff_), into + got, rowBytes_ - got, off_t(at + got));
            if (read < 0 && errno == EINTR) continue;
            if (read <= 0) Bad(truncated + (read < 0 ? std::string(": ") + std::strerror(errno) : std::string()));
            got += size_t(read);
        }
        if (fileBits_ == 16 && TIFFIsByteSwapped(tiff_)) {
            // The caller's row may lie at any byte: the words are turned around in place, bytewise.
            for (size_t i = 0; i + 1 < rowBytes_; i += 2) std::swap(into[i], into[i + 1]);
        }
    }

    // Rows [row, row + count) of one uncompressed strip in one read, into
    // `into`; the rows read whole, which are all of them unless the strip
    // or the file ends before (then DirectRow names the failure).
    uint32_t DirectRows(uint32_t row, uint32_t count, uint8_t* into) {
        const uint32_t strip = TIFFComputeStrip(tiff_, row, 0);
        const uint64_t inStrip = row % rowsPerStrip_;
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff_, strip, &error);
        const uint64_t stored = error ? 0 : TIFFGetStrileByteCountWithErr(tiff_, strip, &error);
        if (error || stored / rowBytes_ < inStrip + count) return 0;
        const uint64_t at = offset + inStrip * rowBytes_;
        const uint64_t bytes = uint64_t(count) * rowBytes_;
        if (at < offset || at > uint64_t(INT64_MAX) - bytes) return 0;
        uint64_t got = 0;
        while (got < bytes) {
            const ssize_t read = pread(TIFFFileno(tiff_), into + got, size_t(bytes - got), off_t(at + got));
            if (read < 0 && errno == EINTR) continue;
            if (read <= 0) break;
            got += uint64_t(read);
        }
        const auto whole = uint32_t(got / rowBytes_);
        if (fileBits_ == 16 && TIFFIsByteSwapped(tiff_)) {
            for (size_t i = 0; i + 1 < size_t(whole) * rowBytes_; i += 2) std::swap(into[i], into[i + 1]);
        }
        return whole;
    }

    void CheckHeld(uint64_t bytes, const std::string& what) {
        if (bytes > kMaxHeldBytes)
            Bad(what + " takes " + Megabytes(bytes) + ", more than descreen holds at once (" +
                Megabytes(kMaxHeldBytes) + ")");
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

    // The row buffer can be large: it is made once the first strip is known to be in the file.
    void CheckFirstStrip(uint32_t row) {
        if (firstStripChecked_) return;
        if (!StoredInFile(TIFFComputeStrip(tiff_, row, 0))) Bad("damaged file: the first strip has no data in the file");
        firstStripChecked_ = true;
    }

    // Whether a row as the file stores it is the row the reader gives.
    bool AsStored() const { return palette_.empty() && fileBits_ >= 8 && info_.samples == fileSamples_ && !invert_; }

    const uint8_t* StripRow(uint32_t row) {
        CheckFirstStrip(row);
        if (row_.empty()) row_.resize(rowBytes_);
        if (direct_) {
            DirectRow(row, row_.data());
            return row_.data();
        }
        if (TIFFReadScanline(tiff_, row_.data(), row, 0) < 0)
            Bad("unreadable or truncated image data at row " + std::to_string(row) + TiffErrorSuffix());
        return row_.data();
    }

    // Puts `row` together from the row of tiles holding it, reading that when
    // it is not the row of tiles in hand.
    const uint8_t* TileRow(uint32_t row) {
        const uint32_t inTile = row % tileLength_;
        if (tilesTop_ != row - inTile) ReadTiles(row - inTile);
        if (row_.empty()) row_.resize(rowBytes_);
        for (uint32_t across = 0; across < tilesAcross_; ++across)
            std::memcpy(&row_[size_t(across) * tileRowBytes_], &tiles_[across][size_t(inTile) * tileRowBytes_], tileRowBytes_);
        return row_.data();
    }

    // Decodes the tiles whose first row is `top`, only as far down as the
    // image reaches. Each tile's buffer is made when it is first decoded, so
    // a file whose data is missing fails having allocated one tile.
    void ReadTiles(uint32_t top) {
        const size_t bytes = size_t(std::min(tileLength_, info_.height - top)) * tileRowBytes_;
        tiles_.resize(tilesAcross_);
        for (uint32_t across = 0; across < tilesAcross_; ++across) {
            const uint32_t index = TIFFComputeTile(tiff_, across * tileWidth_, top, 0, 0);
            // A tile's buffer can be a gigabyte: it is made only for a tile
            // whose data is present in the file.
            if (!StoredInFile(index)) Bad("damaged file: tile " + std::to_string(index) + " has no data in the file");
            std::vector<uint8_t>& tile = tiles_[across];
            if (tile.size() < bytes) tile.resize(bytes);
            if (TIFFReadEncodedTile(tiff_, index, tile.data(), tmsize_t(bytes)) < 0)
                Bad("unreadable or truncated tile at row " + std::to_string(top) + TiffErrorSuffix());
        }
        tilesTop_ = top;
    }

    // Whether the tile or strip `index` has bytes, all of them inside the file.
    bool StoredInFile(uint32_t index) const {
        int error = 0;
        const uint64_t count = TIFFGetStrileByteCountWithErr(tiff_, index, &error);
        if (error || count == 0) return false;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff_, index, &error);
        struct stat file {};
        if (error || fstat(TIFFFileno(tiff_), &file) != 0) return false;
        const uint64_t size = uint64_t(file.st_size);
        return offset <= size && count <= size - offset;
    }

    // Turns one row of the file's layout into the RasterInfo layout.
    void Expand(const uint8_t* raw, void* row) const {
        const uint32_t width = info_.width;
        if (!palette_.empty() || fileBits_ < 8) {
            auto* out = static_cast<uint8_t*>(row);
            const uint32_t maxValue = (1u << fileBits_) - 1;
            for (uint32_t x = 0; x < width; ++x) {
                // A palette has an entry for every value of its depth.
                const uint32_t value = fileBits_ == 8 ? raw[x] : PackedSample(raw, SampleBit(x), fileBits_);
                if (!palette_.empty()) {
                    std::memcpy(out + 3 * size_t(x), &palette_[3 * size_t(value)], 3);
                } else {
                    const uint8_t level = uint8_t((value * 255 + maxValue / 2) / maxValue);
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

    // Where packed sample `x` starts in a row. Each row of a tile fills whole
    // bytes: in tiles whose width is not a multiple of 8 / bits (no multiple
    // of 16, which files should have), the samples of the next tile start
    // after the padding bits.
    size_t SampleBit(uint32_t x) const {
        if (!tiled_) return size_t(x) * fileBits_;
        return size_t(x / tileWidth_) * tileRowBytes_ * 8 + size_t(x % tileWidth_) * fileBits_;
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
    uint32_t page_;
    std::unique_ptr<TIFF, void (*)(TIFF*)> file_;
    TIFF* tiff_;
    RasterInfo info_;
    int fileSamples_ = 1;
    int fileBits_ = 8;
    bool invert_ = false;
    std::vector<uint8_t> palette_;  // RGB triples by index
    bool tiled_ = false;
    bool direct_ = false;          // uncompressed strips, read where they lie
    bool firstStripChecked_ = false;
    uint32_t rowsPerStrip_ = 0;
    // Where each strip's rows start in the file, once ReadsRowsAt found them all whole.
    std::vector<uint64_t> stripAt_;
    bool rowsAtChecked_ = false;
    uint32_t tileWidth_ = 0, tileLength_ = 0, tilesAcross_ = 0;
    size_t tileRowBytes_ = 0;
    size_t rowBytes_ = 0;  // one row in the file's layout (tiles across: their whole width)
    std::vector<uint8_t> row_;
    std::vector<std::vector<uint8_t>> tiles_;  // the row of tiles in hand, left to right
    // Strips decoded side by side (decoders_ not empty), stripRows_ rows each.
    std::vector<Decoder> decoders_;
    std::unique_ptr<TaskThreads> decodeThreads_;
    uint32_t stripRows_ = 0;
    uint32_t nextRow_ = 0;
    uint32_t tilesTop_ = UINT32_MAX;  // first row of the row of tiles in tiles_
};

}  // namespace

std::unique_ptr<RasterReader> OpenTiff(const std::string& path, uint32_t page) {
    ResetTiffMessages();
    // "m": read with read(2), not a memory map, so that the pages of a large
    // scan do not pile up in resident memory.
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (options == nullptr) throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(kMaxHeldBytes));
    TIFF* tiff = TIFFOpenExt(path.c_str(), "rm", options.get());
    if (tiff == nullptr) Fail(path + ": not a readable TIFF file" + TiffErrorSuffix());
    if (page > 0 && !TIFFSetDirectory(tiff, tdir_t(page))) {
        TIFFClose(tiff);
        Fail(path + ": page " + std::to_string(page + 1) + " is unreadable" + TiffErrorSuffix());
    }
    return std::make_unique<TiffReader>(path, page, tiff);
}

}  // namespace cli
