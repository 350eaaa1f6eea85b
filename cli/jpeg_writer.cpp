// Writing JPEG rows as they come, at the quality the RasterInfo names, with
// the resolution as JFIF density and the colour profile, EXIF and XMP it
// carries. JPEG holds 8-bit samples: 16-bit rows are rounded to 8 bits.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/failure.h"
#include "cli/jpeg_support.h"
#include "cli/raster.h"

namespace cli {
namespace {

// An APP1 segment holds at most 65533 bytes after its length.
constexpr size_t kMaxMarkerBytes = 65533;

// The order is fixed by libjpeg: the defaults depend on the input colour space, quality and
// density change those defaults, and extra markers may only be written between jpeg_start_compress
// and the first row.
bool StartGuarded(jpeg_compress_struct* jpeg, JpegError& error, FILE* file, const RasterInfo& info) {
    if (setjmp(error.jump)) return false;
    jpeg_create_compress(jpeg);
    jpeg_stdio_dest(jpeg, file);
    jpeg->image_width = info.width;
    jpeg->image_height = info.height;
    jpeg->input_components = info.samples;
    jpeg->in_color_space = info.samples == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(jpeg);
    jpeg_set_quality(jpeg, info.jpegQuality, TRUE);
    jpeg->write_JFIF_header = TRUE;
    // The density fields have 16 bits, so a resolution outside 1 to 65535 on either axis is left
    // out and the defaults stay. Inside that range 299.72 + 0.5 is cut to 300, and 65535 still
    // fits after rounding.
    if (info.xDpi && info.yDpi && *info.xDpi >= 1 && *info.xDpi <= 65535 && *info.yDpi >= 1 && *info.yDpi <= 65535) {
        jpeg->density_unit = 1;  // dots per inch
        jpeg->X_density = UINT16(*info.xDpi + 0.5);
        jpeg->Y_density = UINT16(*info.yDpi + 0.5);
    }
    jpeg_start_compress(jpeg, TRUE);
    const Metadata& meta = info.meta;
    // The name counts towards the segment, which leaves 65533 - 6 = 65527 bytes for EXIF. A larger
    // block is dropped without an error, and the image is written all the same.
    if (!meta.exif.empty() && meta.exif.size() + kExifNameBytes <= kMaxMarkerBytes) {
        std::vector<JOCTET> segment(kExifName, kExifName + kExifNameBytes);
        segment.insert(segment.end(), meta.exif.begin(), meta.exif.end());
        jpeg_write_marker(jpeg, JPEG_APP0 + 1, segment.data(), unsigned(segment.size()));
    }
    // The same rule with the longer name: at most 65533 - 29 = 65504 bytes of XMP.
    if (!meta.xmp.empty() && meta.xmp.size() + kXmpNameBytes <= kMaxMarkerBytes) {
        std::vector<JOCTET> segment(kXmpName, kXmpName + kXmpNameBytes);
        segment.insert(segment.end(), meta.xmp.begin(), meta.xmp.end());
        jpeg_write_marker(jpeg, JPEG_APP0 + 1, segment.data(), unsigned(segment.size()));
    }
    // Needs no size check like the two above, as libjpeg splits a long profile over several APP2
    // segments.
    if (!info.iccProfile.empty()) jpeg_write_icc_profile(jpeg, info.iccProfile.data(), unsigned(info.iccProfile.size()));
    return true;
}

bool WriteRowGuarded(jpeg_compress_struct* jpeg, JpegError& error, JSAMPROW row) {
    if (setjmp(error.jump)) return false;
    jpeg_write_scanlines(jpeg, &row, 1);
    return true;
}

// Writes what libjpeg still holds and the end marker. It raises an error if rows are missing,
// which Finish rules out beforehand.
bool FinishGuarded(jpeg_compress_struct* jpeg, JpegError& error) {
    if (setjmp(error.jump)) return false;
    jpeg_finish_compress(jpeg);
    return true;
}

// The file and libjpeg's record, released together, also when the writer's constructor gives up.
struct JpegOutput {
    ~JpegOutput() {
        jpeg_destroy_compress(&jpeg);
        // The file is null after Finish has taken it over, or when fdopen failed. Otherwise a
        // writer given up halfway closes it here.
        if (file != nullptr) std::fclose(file);
    }
    FILE* file = nullptr;
    JpegError error;
    // Zeroed for the case that fdopen fails: the destructor then runs on a record that was never
    // created, and libjpeg leaves it alone.
    jpeg_compress_struct jpeg{};
};

// Use is the constructor, then WriteRow exactly `height` times, then Finish. Only Finish completes
// the JPEG stream and reports errors on closing; destroying the writer without it leaves an
// incomplete file.
class JpegWriter final : public RasterWriter {
public:
    JpegWriter(int descriptor, const std::string& path, const RasterInfo& info)
        : path_(path), info_(info), row_(size_t(info.width) * info.samples) {
        output_.file = fdopen(descriptor, "wb");
        if (output_.file == nullptr) {
            // Saved first, because close may change errno. The descriptor is closed by hand only
            // on this path; once fdopen succeeds it belongs to the stream.
            const int error = errno;
            close(descriptor);
            Fail("cannot create " + path + ": " + std::strerror(error));
        }
        output_.jpeg.err = UseJpegError(output_.error);
        if (!StartGuarded(&output_.jpeg, output_.error, output_.file, info_))
            Fail("cannot write " + path + JpegErrorSuffix(output_.error));
    }

    void WriteRow(const void* row) override {
        if (nextRow_ >= info_.height) Fail(path_ + ": write past the last row");
        if (info_.bits == 16) {
            // 0..65535 onto 0..255, to nearest: v * 255 / 65535 rounded is (v * 255 + 32767) / 65535.
            const auto* words = static_cast<const uint16_t*>(row);
            // For example 32767 gives 127 and 32768 gives 128. The largest sum, 65535 * 255 +
            // 32767 = 16744192, fits well in 32 bits, and it divides to 255.
            for (size_t i = 0; i < row_.size(); ++i) row_[i] = uint8_t((uint32_t(words[i]) * 255u + 32767u) / 65535u);
        } else {
            // Copied because libjpeg takes a pointer to writable samples, while the caller's row
            // is const.
            std::memcpy(row_.data(), row, row_.size());
        }
        if (!WriteRowGuarded(&output_.jpeg, output_.error, row_.data())) Fail("cannot write " + path_ + JpegErrorSuffix(output_.error));
        ++nextRow_;
    }

    void Finish() override {
        if (nextRow_ != info_.height) Fail(path_ + ": only " + std::to_string(nextRow_) + " rows were written");
        if (!FinishGuarded(&output_.jpeg, output_.error)) Fail("cannot write " + path_ + JpegErrorSuffix(output_.error));
        FILE* file = output_.file;
        // Cleared before the close, so that the destructor does not close the stream a second
        // time, even when the Fail below throws.
        output_.file = nullptr;
        const bool failed = std::ferror(file) != 0;
        if (std::fclose(file) != 0 || failed) Fail("cannot write " + path_ + ": " + std::strerror(errno));
    }

private:
    std::string path_;
    RasterInfo info_;
    JpegOutput output_;
    std::vector<JSAMPLE> row_;
    uint32_t nextRow_ = 0;
};

}  // namespace

std::unique_ptr<RasterWriter> CreateJpeg(int descriptor, const std::string& name, const RasterInfo& info) {
    return std::make_unique<JpegWriter>(descriptor, name, info);
}

}  // namespace cli
