// Reading JPEG scans row by row: gray stays gray, YCbCr and RGB come out as
// 8-bit RGB; CMYK is refused. The colour profile, EXIF and XMP come along,
// and the JFIF density gives the resolution.
#include <cerrno>
#include <cstring>
#include <vector>

#include <jerror.h>

#include "cli/failure.h"
#include "cli/jpeg_support.h"
#include "cli/raster.h"

namespace cli {

// Gives both the reader and the writer their error handling. It must run before the libjpeg object
// is created, because creation can already report an error through it. The returned pointer points
// into `error`, which therefore has to live as long as the libjpeg object.
jpeg_error_mgr* UseJpegError(JpegError& error) {
    jpeg_error_mgr* manager = jpeg_std_error(&error.manager);
    manager->error_exit = [](j_common_ptr common) {
        auto* self = reinterpret_cast<JpegError*>(common->err);
        (*common->err->format_message)(common, self->text);
        std::longjmp(self->jump, 1);
    };
    manager->output_message = [](j_common_ptr) {};
    // A file cut short reads as if it went on in gray: that is an error here, not a warning.
    manager->emit_message = [](j_common_ptr common, int level) {
        // Negative levels are warnings and the others are trace messages. Passing this one on to
        // error_exit works because msg_code is still set, so the text kept for the user tells of
        // the early end of the file.
        if (level < 0 && common->err->msg_code == JWRN_JPEG_EOF) common->err->error_exit(common);
    };
    return manager;
}

namespace {

// Most bytes libjpeg may hold: a progressive file is held whole, as coefficients.
constexpr uint64_t kMaxHeldBytes = uint64_t(1) << 30;

// The first call of setjmp returns 0 and the body runs. An error inside libjpeg comes back to the
// same line with 1, so the caller sees false and finds the message in `error`.
bool ReadHeaderGuarded(jpeg_decompress_struct* jpeg, JpegError& error, FILE* file) {
    if (setjmp(error.jump)) return false;
    jpeg_create_decompress(jpeg);
    jpeg->mem->max_memory_to_use = long(kMaxHeldBytes);
    jpeg_stdio_src(jpeg, file);
    // Must be asked for before the header is read, since libjpeg otherwise passes over these
    // segments. APP1 holds EXIF and XMP, APP2 the pieces of the colour profile; 0xFFFF keeps
    // segments of full length.
    jpeg_save_markers(jpeg, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(jpeg, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(jpeg, TRUE);
    return true;
}

// Runs after the header is read and the output colour space is chosen, because decompression
// starts with the settings of that moment. A file with several scans is taken in whole here, so a
// truncated one already fails on opening.
bool StartGuarded(jpeg_decompress_struct* jpeg, JpegError& error, JOCTET** icc, unsigned* iccBytes) {
    if (setjmp(error.jump)) return false;
    if (!jpeg_read_icc_profile(jpeg, icc, iccBytes)) *icc = nullptr;
    jpeg_start_decompress(jpeg);
    return true;
}

// Keeps two outcomes apart: false means libjpeg raised an error, while `*got` tells whether a row
// was really delivered. ReadRow needs both to be good.
bool ReadRowGuarded(jpeg_decompress_struct* jpeg, JpegError& error, JSAMPROW row, bool* got) {
    if (setjmp(error.jump)) return false;
    *got = jpeg_read_scanlines(jpeg, &row, 1) == 1;
    return true;
}

// The file and libjpeg's record, released together, also when the reader's constructor gives up.
struct JpegInput {
    explicit JpegInput(FILE* file) : file(file) {}
    ~JpegInput() {
        jpeg_destroy_decompress(&jpeg);
        std::fclose(file);
    }
    FILE* file;
    JpegError error;
    // Zeroed, so that the destructor can call jpeg_destroy_decompress even if creation never got
    // far: with no memory manager set it does nothing.
    jpeg_decompress_struct jpeg{};
};

// The constructor does all the checking and fills `info_`, so a reader that exists is ready for
// ReadRow. Rows come strictly from top to bottom, one a call.
class JpegReader final : public RasterReader {
public:
    JpegReader(const std::string& path, FILE* file) : path_(path), input_(file), error_(input_.error), jpeg_(input_.jpeg) {
        jpeg_.err = UseJpegError(error_);
        if (!ReadHeaderGuarded(&jpeg_, error_, input_.file)) Bad("not a readable JPEG file" + JpegErrorSuffix(error_));
        if (jpeg_.image_width == 0 || jpeg_.image_height == 0) Bad("the image has no pixels");
        if (jpeg_has_multiple_scans(&jpeg_)) {
            // Two bytes a coefficient, a coefficient a sample: the whole image at once.
            const uint64_t held = uint64_t(jpeg_.image_width) * jpeg_.image_height * uint64_t(jpeg_.num_components) * 2;
            if (held > kMaxHeldBytes)
                Bad("a progressive JPEG of " + std::to_string(jpeg_.image_width) + "x" + std::to_string(jpeg_.image_height) +
                    " is read whole, " + std::to_string(held >> 20) + " MB, more than descreen holds at once (" +
                    std::to_string(kMaxHeldBytes >> 20) + " MB); save the scan as baseline JPEG, TIFF or PNG");
        }
        switch (jpeg_.jpeg_color_space) {
            case JCS_GRAYSCALE:
                info_.samples = 1;
                break;
            case JCS_YCbCr:
            case JCS_RGB:
                jpeg_.out_color_space = JCS_RGB;
                info_.samples = 3;
                break;
            case JCS_CMYK:
            case JCS_YCCK:
                Bad("CMYK JPEG images are not supported; convert the scan to RGB or gray");
            default:
                Bad("unsupported JPEG colour space; gray or RGB only");
        }
        info_.format = FileFormat::Jpeg;
        info_.width = jpeg_.image_width;
        info_.height = jpeg_.image_height;
        info_.bits = 8;
        // JFIF density: 1 dots per inch, 2 dots per centimetre, 0 only an aspect ratio.
        if (jpeg_.saw_JFIF_marker && jpeg_.X_density > 0 && jpeg_.Y_density > 0 && jpeg_.density_unit != 0) {
            // A file with 118 dots per centimetre comes out as 118 * 2.54 = 299.72 dpi. Without a
            // usable density both values stay unset, and the caller has to get the resolution
            // elsewhere.
            const double scale = jpeg_.density_unit == 2 ? 2.54 : 1.0;
            info_.xDpi = jpeg_.X_density * scale;
            info_.yDpi = jpeg_.Y_density * scale;
        }
        for (jpeg_saved_marker_ptr marker = jpeg_.marker_list; marker != nullptr; marker = marker->next) {
            if (marker->marker != JPEG_APP0 + 1) continue;
            const uint8_t* data = marker->data;
            const size_t bytes = marker->data_length;
            // The length is compared first, so memcmp never reads past a short segment, and a
            // segment with the name alone is ignored. If a name occurs twice, the later segment
            // replaces the earlier.
            if (bytes > kExifNameBytes && std::memcmp(data, kExifName, kExifNameBytes) == 0)
                info_.meta.exif.assign(data + kExifNameBytes, data + bytes);
            else if (bytes > kXmpNameBytes && std::memcmp(data, kXmpName, kXmpNameBytes) == 0)
                info_.meta.xmp.assign(data + kXmpNameBytes, data + bytes);
        }
        JOCTET* icc = nullptr;
        unsigned iccBytes = 0;
        if (!StartGuarded(&jpeg_, error_, &icc, &iccBytes)) Bad("not a readable JPEG file" + JpegErrorSuffix(error_));
        // The profile comes in a block from malloc that belongs to the caller, hence the copy and
        // the free. A file without a profile leaves `icc` null.
        if (icc != nullptr) {
            info_.iccProfile.assign(icc, icc + iccBytes);
            free(icc);
        }
        // Callers size their row buffer from `info_`, so libjpeg must not write more samples per
        // pixel than it promises.
        if (jpeg_.output_components != info_.samples) Bad("unexpected JPEG sample layout");
    }

    const RasterInfo& Info() const override { return info_; }

    void ReadRow(void* row) override {
        if (nextRow_ >= info_.height) Bad("read past the last row");
        bool got = false;
        // The row number advances only after a good read, so the message names the row that
        // failed, counted from 0.
        if (!ReadRowGuarded(&jpeg_, error_, static_cast<JSAMPROW>(row), &got) || !got)
            Bad("unreadable or truncated image data at row " + std::to_string(nextRow_) + JpegErrorSuffix(error_));
        ++nextRow_;
    }

private:
    [[noreturn]] void Bad(const std::string& what) { Fail(path_ + ": " + what); }

    std::string path_;
    JpegInput input_;
    // These two refer into `input_`, so they must stay declared after it: members are initialised
    // in order of declaration.
    JpegError& error_;
    jpeg_decompress_struct& jpeg_;
    RasterInfo info_;
    uint32_t nextRow_ = 0;
};

}  // namespace

std::unique_ptr<RasterReader> OpenJpeg(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) Fail(path + ": " + std::strerror(errno));
    return std::make_unique<JpegReader>(path, file);
}

}  // namespace cli
