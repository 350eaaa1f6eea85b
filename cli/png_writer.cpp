// Writing PNG rows as they come, with the resolution, colour profile, text
// chunks and the eXIf, sRGB and gAMA chunks that the RasterInfo carries.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "cli/failure.h"
#include "cli/png_metadata.h"
#include "cli/png_support.h"
#include "cli/raster.h"

namespace cli {
namespace {

// ": the system's reason" for a failed write, when it gave one.
std::string Cause(int error) { return error != 0 ? ": " + std::string(std::strerror(error)) : std::string(); }

bool WriteHeaderGuarded(png_structp png, png_infop info, FILE* file, const RasterInfo& raster) {
    // setjmp returns 0 when first called; an error in any libpng call below lands here again with
    // 1, and the caller reads the reason from its PngMessage.
    if (setjmp(png_jmpbuf(png))) return false;
    // A colour profile that libpng finds inconsistent is left out, not fatal.
    png_set_benign_errors(png, 1);
    png_init_io(png, file);
    png_set_IHDR(png, info, raster.width, raster.height, raster.bits,
                 raster.samples == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Written only when both resolutions are known. For example 300 dpi gives 300 / 0.0254 =
    // 11811.02, stored as 11811 dots per metre.
    if (raster.xDpi && raster.yDpi) {
        // Dots per inch to dots per metre, rounded.
        png_set_pHYs(png, info, png_uint_32(std::lround(*raster.xDpi / 0.0254)),
                     png_uint_32(std::lround(*raster.yDpi / 0.0254)), PNG_RESOLUTION_METER);
    }
    if (!raster.iccProfile.empty())
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, raster.iccProfile.data(),
                     png_uint_32(raster.iccProfile.size()));
    else if (raster.png.srgbIntent)
        png_set_sRGB(png, info, *raster.png.srgbIntent);
    if (raster.png.gamma && raster.iccProfile.empty()) png_set_gAMA(png, info, *raster.png.gamma);
    if (!raster.meta.exif.empty())
        png_set_eXIf_1(png, info, png_uint_32(raster.meta.exif.size()), const_cast<png_bytep>(raster.meta.exif.data()));
    SetPngText(png, info, raster);
    png_write_info(png, info);
    // Comes after png_write_info because it transforms the rows, not the header. Samples of 8 bits
    // have no byte order to change.
    if (raster.bits == 16) png_set_swap(png);  // the host's (little-endian) order to network order
    return true;
}

bool WriteRowGuarded(png_structp png, png_const_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_row(png, row);
    return true;
}

bool WriteEndGuarded(png_structp png) {
    if (setjmp(png_jmpbuf(png))) return false;
    // Every chunk went before the image: none is written again after it.
    png_write_end(png, nullptr);
    return true;
}

// The constructor writes everything before the image, then WriteRow must be called once per row
// from the top, and Finish once at the end. A writer destroyed without Finish still releases its
// handles, but the file lacks its end and no error is reported.
class PngWriter final : public RasterWriter {
public:
    PngWriter(int descriptor, const std::string& path, const RasterInfo& info) : path_(path), info_(info) {
        handles_.file = fdopen(descriptor, "wb");
        if (handles_.file == nullptr) {
            // errno is saved first because close may overwrite it. The descriptor is closed by
            // hand only here; once fdopen succeeds, closing the FILE closes it too.
            const int error = errno;
            close(descriptor);
            Fail("cannot create " + path + ": " + std::strerror(error));
        }
        handles_.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message_, PngKeepError, PngDropWarning);
        if (handles_.png != nullptr) handles_.info = png_create_info_struct(handles_.png);
        // Failing here leaks nothing: handles_ is already a complete member, so its destructor
        // runs although the writer's does not.
        if (handles_.png == nullptr || handles_.info == nullptr) Fail("out of memory opening the PNG writer");
        // Cleared so that Cause adds a system reason only if this attempt set one; libpng can also
        // give up without any system error.
        errno = 0;
        if (!WriteHeaderGuarded(handles_.png, handles_.info, handles_.file, info_)) {
            const int error = errno;
            Fail("cannot write " + path + Cause(error) + PngErrorSuffix(message_));
        }
    }

    void WriteRow(const void* row) override {
        if (nextRow_ >= info_.height) Fail(path_ + ": write past the last row");
        errno = 0;
        if (!WriteRowGuarded(handles_.png, static_cast<png_const_bytep>(row))) {
            const int error = errno;
            Fail("cannot write " + path_ + Cause(error) + PngErrorSuffix(message_));
        }
        ++nextRow_;
    }

    void Finish() override {
        // Too few rows would leave incomplete image data, so the count must match the height
        // exactly.
        if (nextRow_ != info_.height) Fail(path_ + ": only " + std::to_string(nextRow_) + " rows were written");
        errno = 0;
        if (!WriteEndGuarded(handles_.png)) {
            const int error = errno;
            Fail("cannot write " + path_ + Cause(error) + PngErrorSuffix(message_));
        }
        FILE* file = handles_.file;
        // Ownership leaves the handles before fclose, otherwise the destructor would close the
        // same FILE again.
        handles_.file = nullptr;
        // Must be asked before fclose, which ends the stream. fclose also flushes buffered bytes,
        // so a full disk may show up only there.
        const bool failed = std::ferror(file) != 0;
        int error = errno;
        if (std::fclose(file) != 0 || failed) {
            // An earlier stream error keeps the errno saved above; otherwise the failure is
            // fclose's own and its errno counts.
            if (!failed) error = errno;
            Fail("cannot write " + path_ + Cause(error));
        }
    }

private:
    std::string path_;
    RasterInfo info_;
    // Declared before handles_, so it is destroyed after them; libpng holds a pointer to it until
    // then.
    PngMessage message_;
    PngHandles handles_{true};
    uint32_t nextRow_ = 0;
};

}  // namespace

// The writer takes over the descriptor, so the caller must not close it afterwards; the name
// serves only for messages.
std::unique_ptr<RasterWriter> CreatePng(int descriptor, const std::string& name, const RasterInfo& info) {
    return std::make_unique<PngWriter>(descriptor, name, info);
}

}  // namespace cli
