// Writing TIFF rows as they come, in strips of libtiff's default size, one
// directory a page. The output takes the compression that the RasterInfo
// names when it is lossless (or JPEG for 8-bit samples) and libtiff has it,
// LZW otherwise; it carries the colour profile, the orientation, the
// resolution and the metadata that the RasterInfo gives.
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/failure.h"
#include "cli/raster.h"
#include "cli/tiff_messages.h"
#include "cli/exif.h"
#include "cli/tiff_metadata.h"
#include "cli/tiff_strips.h"

namespace cli {
namespace {

uint16_t OutputCompression(uint16_t input, int bits) {
    switch (input) {
        case COMPRESSION_NONE:
        case COMPRESSION_LZW:
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
        case COMPRESSION_PACKBITS:
        case COMPRESSION_ZSTD:
        case COMPRESSION_LZMA:
            if (TIFFIsCODECConfigured(input)) return input;
            break;
        case COMPRESSION_JPEG:
            if (bits == 8 && TIFFIsCODECConfigured(input)) return input;
            break;
        default:
            break;
    }
    return COMPRESSION_LZW;
}

// ": the system's reason" for a failed write, when it gave one.
std::string Cause(int error) { return error != 0 ? ": " + std::string(std::strerror(error)) : std::string(); }

bool TakesPredictor(uint16_t compression) {
    return compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
           compression == COMPRESSION_DEFLATE || compression == COMPRESSION_ZSTD || compression == COMPRESSION_LZMA;
}

class TiffWriter final : public RasterWriter {
public:
    TiffWriter(int descriptor, const std::string& path, const RasterInfo& info)
        : path_(path), info_(info), row_(info.RowBytes()) {
        ResetTiffMessages();
        // BigTIFF once the pixels alone come near the 4 GiB that classic TIFF can address.
        const double bytes = double(info.RowBytes()) * info.height * info.pagesInFile;
        bigTiff_ = bytes > 3.5e9;
        // The EXIF directories go in after libtiff has closed its descriptor: this one stays.
        kept_ = dup(descriptor);
        tiff_ = TIFFFdOpen(descriptor, path.c_str(), bigTiff_ ? "w8" : "w");
        if (tiff_ == nullptr || kept_ < 0) {
            // libtiff closes the descriptor only once it has opened it.
            if (tiff_ == nullptr) close(descriptor);
            Fail("cannot create " + path + TiffErrorSuffix());
        }
        SetFields();
    }

    ~TiffWriter() override {
        if (tiff_ != nullptr) TIFFClose(tiff_);
        if (kept_ >= 0) close(kept_);
    }

    void WriteRow(const void* row) override {
        if (nextRow_ >= info_.height) Fail(path_ + ": write past the last row");
        if (strips_) {
            // Held until a batch of strips is complete, then compressed side by side.
            const auto* bytes = static_cast<const uint8_t*>(row);
            pending_.insert(pending_.end(), bytes, bytes + row_.size());
            ++nextRow_;
            if (pending_.size() >= row_.size() * rowsPerStrip_ * strips_->batch || nextRow_ == info_.height) CompressPending();
            return;
        }
        // The predictor differences the row in place: libtiff gets a copy.
        std::memcpy(row_.data(), row, row_.size());
        errno = 0;
        if (TIFFWriteScanline(tiff_, row_.data(), nextRow_, 0) < 0) {
            const int error = errno;
            Fail("cannot write " + path_ + Cause(error) + TiffErrorSuffix());
        }
        ++nextRow_;
    }

    void NextPage(const RasterInfo& info) override {
        if (nextRow_ != info_.height) Fail(path_ + ": only " + std::to_string(nextRow_) + " rows were written");
        CompressPending();
        if (!TIFFWriteDirectory(tiff_)) Fail("cannot write " + path_ + TiffErrorSuffix());
        info_ = info;
        row_.resize(info.RowBytes());
        nextRow_ = 0;
        ++page_;
        SetFields();
    }

    void Finish() override {
        if (nextRow_ != info_.height) Fail(path_ + ": only " + std::to_string(nextRow_) + " rows were written");
        CompressPending();
        errno = 0;
        const bool flushed = TIFFFlush(tiff_) == 1;
        const int error = errno;
        TIFFClose(tiff_);
        tiff_ = nullptr;
        if (!flushed) Fail("cannot write " + path_ + Cause(error) + TiffErrorSuffix());
        if (!exifByPage_.empty() && !AppendExifDirectories(kept_, exifByPage_))
            Fail("cannot write " + path_ + Cause(errno));
    }

private:
    // The strips of the rows held, compressed side by side and written in order.
    void CompressPending() {
        if (!strips_ || pending_.empty()) return;
        const size_t rowBytes = row_.size();
        const auto rows = uint32_t(pending_.size() / rowBytes);
        const uint32_t count = (rows + rowsPerStrip_ - 1) / rowsPerStrip_;
        std::vector<std::vector<uint8_t>>& made = strips_->made;
        std::vector<std::string>& errors = strips_->errors;
        made.resize(count);
        errors.assign(count, std::string());
        std::vector<char> done(count, 0);
        strips_->threads.Run(count, [&](uint32_t k) {
            const uint32_t first = k * rowsPerStrip_;
            done[k] = CompressStrip(strips_->format, pending_.data() + size_t(first) * rowBytes, rowBytes,
                                    std::min(rowsPerStrip_, rows - first), made[k], errors[k]);
        });
        for (uint32_t k = 0; k < count; ++k) {
            if (!done[k]) Fail("cannot write " + path_ + " (" + errors[k] + ")");
            errno = 0;
            if (TIFFWriteRawStrip(tiff_, nextStrip_ + k, made[k].data(), tmsize_t(made[k].size())) < 0) {
                const int error = errno;
                Fail("cannot write " + path_ + Cause(error) + TiffErrorSuffix());
            }
        }
        nextStrip_ += count;
        pending_.clear();
    }

    void SetFields() {
        const RasterInfo& info = info_;
        const uint16_t compression = OutputCompression(info.tiff.compression, info.bits);
        TIFFSetField(tiff_, TIFFTAG_SUBFILETYPE, info.pagesInFile > 1 ? FILETYPE_PAGE : 0);
        TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, info.width);
        TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, info.height);
        TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, uint16_t(info.bits));
        TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, uint16_t(info.samples));
        TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, info.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff_, TIFFTAG_COMPRESSION, compression);
        if (compression == COMPRESSION_JPEG) TIFFSetField(tiff_, TIFFTAG_JPEGQUALITY, info.jpegQuality);
        if (TakesPredictor(compression)) {
            // Horizontal differencing shrinks continuous tone; the input's own choice stands when it had this codec.
            const bool keepInput = compression == info.tiff.compression && info.tiff.predictor == PREDICTOR_NONE;
            TIFFSetField(tiff_, TIFFTAG_PREDICTOR, keepInput ? PREDICTOR_NONE : PREDICTOR_HORIZONTAL);
        }
        rowsPerStrip_ = std::max<uint32_t>(1, TIFFDefaultStripSize(tiff_, 0));
        TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, rowsPerStrip_);
        // Lossless strips are compressed apart, on the writer's threads; they
        // come out as the file's codec would make them.
        nextStrip_ = 0;
        pending_.clear();
        if (info.writerThreads > 1 && CompressesStripsApart(compression)) {
            uint16_t predictor = 0;
            TIFFGetField(tiff_, TIFFTAG_PREDICTOR, &predictor);
            const StripFormat format{info.width, uint16_t(info.bits), uint16_t(info.samples),
                                     uint16_t(info.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK), compression,
                                     TakesPredictor(compression) ? predictor : uint16_t(0)};
            if (!strips_ || strips_->threadCount != info.writerThreads) strips_ = std::make_unique<Strips>(info.writerThreads);
            strips_->format = format;
        } else {
            strips_.reset();
        }
        if (info.xDpi && info.yDpi) {
            TIFFSetField(tiff_, TIFFTAG_XRESOLUTION, float(*info.xDpi));
            TIFFSetField(tiff_, TIFFTAG_YRESOLUTION, float(*info.yDpi));
            TIFFSetField(tiff_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        if (info.orientation != 0) TIFFSetField(tiff_, TIFFTAG_ORIENTATION, info.orientation);
        if (!info.iccProfile.empty())
            TIFFSetField(tiff_, TIFFTAG_ICCPROFILE, uint32_t(info.iccProfile.size()), info.iccProfile.data());
        WriteTiffMetadata(tiff_, info);
        // An EXIF directory is written after the file (classic TIFF only); its tag holds a stand-in until then.
        std::vector<uint8_t> exif = bigTiff_ ? std::vector<uint8_t>() : ExifDirectoryForTiff(info.meta.exif, 0, false);
        // Going back into the file needs it open for reading too, which a file written where it is may not be.
        if (!exif.empty() && (fcntl(kept_, F_GETFL) & O_ACCMODE) != O_RDWR) {
            std::fprintf(stderr, "descreen: warning: %s: the EXIF directory is left out, as the file cannot be read back\n",
                         path_.c_str());
            exif.clear();
        }
        if (!exif.empty()) {
            TIFFSetField(tiff_, TIFFTAG_EXIFIFD, uint64_t(8));
            exifByPage_.resize(page_ + 1);
            exifByPage_[page_] = info.meta.exif;
        }
    }

    std::string path_;
    bool bigTiff_ = false;
    int kept_ = -1;
    uint32_t page_ = 0;
    std::vector<std::vector<uint8_t>> exifByPage_;  // the EXIF block of each page, empty for none
    RasterInfo info_;
    TIFF* tiff_ = nullptr;
    std::vector<uint8_t> row_;
    uint32_t nextRow_ = 0;
    uint32_t rowsPerStrip_ = 1;
    // Strips compressed side by side: the threads, the codec, and a batch's
    // strips as they come out.
    struct Strips {
        explicit Strips(unsigned count) : threadCount(count), batch(16 * count), threads(count) {}
        unsigned threadCount;
        size_t batch;  // strips a batch holds
        TaskThreads threads;
        StripFormat format{};
        std::vector<std::vector<uint8_t>> made;
        std::vector<std::string> errors;
    };
    std::unique_ptr<Strips> strips_;
    std::vector<uint8_t> pending_;  // rows held for the next batch
    uint32_t nextStrip_ = 0;
};

}  // namespace

std::unique_ptr<RasterWriter> CreateTiff(int descriptor, const std::string& name, const RasterInfo& info) {
    return std::make_unique<TiffWriter>(descriptor, name, info);
}

}  // namespace cli
