// Reading PNG scans row by row. Palette images become 8-bit RGB, gray of
// under 8 bits becomes 8-bit gray, alpha and transparency are dropped with a
// warning; 16-bit samples come in native byte order. Interlaced files cannot
// be read a row at a time and are refused.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "cli/failure.h"
#include "cli/png_metadata.h"
#include "cli/png_support.h"
#include "cli/raster.h"

namespace cli {
namespace {

// What the header says, gathered inside the guard.
struct PngHeader {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    bool hasResolution = false;
    png_uint_32 xPerMetre = 0, yPerMetre = 0;
    png_bytep icc = nullptr;
    png_uint_32 iccBytes = 0;
    png_bytep exif = nullptr;
    png_uint_32 exifBytes = 0;
    bool hasSrgb = false;
    int srgbIntent = 0;
    bool hasGamma = false;
    double gamma = 0;
    bool hasTransparency = false;  // a tRNS chunk: transparent palette entries or one transparent colour
};

// The guards: each returns false when libpng gave up.
bool ReadHeaderGuarded(png_structp png, png_infop info, PngHeader& header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, kMaxSide, kMaxSide);
    // The chunks that libpng decompresses (zTXt, iTXt, iCCP) stay within the same bound.
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_read_info(png, info);
    png_get_IHDR(png, info, &header.width, &header.height, &header.depth, &header.colour, &header.interlace, nullptr, nullptr);
    int unit = 0;
    if (png_get_pHYs(png, info, &header.xPerMetre, &header.yPerMetre, &unit) && unit == PNG_RESOLUTION_METER)
        header.hasResolution = true;
    png_charp name = nullptr;
    int compression = 0;
    png_get_iCCP(png, info, &name, &compression, &header.icc, &header.iccBytes);
    png_get_eXIf_1(png, info, &header.exifBytes, &header.exif);
    header.hasSrgb = png_get_sRGB(png, info, &header.srgbIntent) != 0;
    header.hasGamma = png_get_gAMA(png, info, &header.gamma) != 0;
    header.hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    return true;
}

bool SetTransformsGuarded(png_structp png, png_infop info, const PngHeader& header) {
    if (setjmp(png_jmpbuf(png))) return false;
    // A palette with transparent entries expands to RGBA, whose alpha is stripped
    // as that of an RGBA file. Gray and RGB files with tRNS gain no alpha here.
    if (header.colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (header.colour == PNG_COLOR_TYPE_GRAY && header.depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if ((header.colour & PNG_COLOR_MASK_ALPHA) || header.colour == PNG_COLOR_TYPE_PALETTE) png_set_strip_alpha(png);
    if (header.depth == 16) png_set_swap(png);  // network order to the host's (little-endian) order
    png_read_update_info(png, info);
    return true;
}

bool ReadRowGuarded(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
}

// libpng reserves memory for an ancillary chunk (text, profile, EXIF) by the
// length the chunk declares, before it reads a byte of it: a 95-byte file can
// ask for two gigabytes. Walk the chunk headers first and refuse a file whose
// ancillary chunk runs past the end of the file or is larger than any such
// chunk needs to be. Critical chunks are left to libpng, which reads the
// image data in pieces and reports a cut file in its own words.
void CheckChunkLengths(FILE* file, const std::string& path) {
    if (std::fseek(file, 0, SEEK_END) != 0) return;
    const long end = std::ftell(file);
    if (end < 0 || std::fseek(file, 8, SEEK_SET) != 0) return;
    uint64_t at = 8;
    unsigned char head[8];
    while (at + 12 <= uint64_t(end) && std::fread(head, 1, 8, file) == 8) {
        const uint32_t length = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        // A type of other than four letters is a damaged file that libpng names in its own words.
        if (!std::all_of(type.begin(), type.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
            break;
        if (type == "IEND") break;
        const bool ancillary = (head[4] & 0x20) != 0;
        const uint64_t after = at + 12 + uint64_t(length);
        if (ancillary && after > uint64_t(end))
            Fail(path + ": damaged PNG file: its " + type + " chunk runs past the end of the file");
        if (ancillary && length > kMaxChunkBytes)
            Fail(path + ": its " + type + " chunk takes " + std::to_string(length >> 20) +
                 " MB, more than descreen takes for one chunk (" + std::to_string(kMaxChunkBytes >> 20) + " MB)");
        if (after > uint64_t(end) || std::fseek(file, long(after), SEEK_SET) != 0) break;
        at = after;
    }
    std::fseek(file, 0, SEEK_SET);
}

class PngReader final : public RasterReader {
public:
    PngReader(const std::string& path, FILE* file) : path_(path) {
        handles_.file = file;
        CheckChunkLengths(file, path);
        handles_.png = png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message_, PngKeepError, PngDropWarning);
        if (png_ != nullptr) handles_.info = info_ptr_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ptr_ == nullptr) Fail(path + ": out of memory opening the PNG reader");
        png_init_io(png_, file);
        PngHeader header;
        if (!ReadHeaderGuarded(png_, info_ptr_, header)) Fail(path + ": not a readable PNG file" + PngErrorSuffix(message_));
        Describe(header);
        ReadPngMetadata(png_, info_ptr_, info_);
        if (!SetTransformsGuarded(png_, info_ptr_, header)) Fail(path + ": not a readable PNG file" + PngErrorSuffix(message_));
        if (png_get_rowbytes(png_, info_ptr_) != info_.RowBytes()) Fail(path + ": unexpected PNG row layout");
    }

    const RasterInfo& Info() const override { return info_; }

    void ReadRow(void* row) override {
        if (nextRow_ >= info_.height) Fail(path_ + ": read past the last row");
        if (!ReadRowGuarded(png_, static_cast<png_bytep>(row)))
            Fail(path_ + ": unreadable or truncated image data at row " + std::to_string(nextRow_) + PngErrorSuffix(message_));
        ++nextRow_;
    }

private:
    void Describe(const PngHeader& header) {
        if (header.width == 0 || header.height == 0) Fail(path_ + ": the image has no pixels");
        if (header.interlace != PNG_INTERLACE_NONE)
            Fail(path_ + ": interlaced PNG files cannot be read row by row; save the scan without interlacing");
        info_.format = FileFormat::Png;
        info_.width = header.width;
        info_.height = header.height;
        info_.samples = (header.colour & PNG_COLOR_MASK_COLOR) ? 3 : 1;
        info_.bits = header.depth == 16 ? 16 : 8;
        if (header.hasResolution) {
            // Dots per metre to dots per inch.
            if (header.xPerMetre > 0) info_.xDpi = header.xPerMetre * 0.0254;
            if (header.yPerMetre > 0) info_.yDpi = header.yPerMetre * 0.0254;
        }
        if (header.icc != nullptr) info_.iccProfile.assign(header.icc, header.icc + header.iccBytes);
        if (header.exif != nullptr) info_.png.exif.assign(header.exif, header.exif + header.exifBytes);
        if (header.hasSrgb) info_.png.srgbIntent = header.srgbIntent;
        if (header.hasGamma) info_.png.gamma = header.gamma;
        if (header.colour & PNG_COLOR_MASK_ALPHA)
            info_.warnings.push_back(path_ + ": the alpha channel is dropped; only the colours are descreened");
        else if (header.hasTransparency)
            info_.warnings.push_back(path_ + ": the transparency (tRNS) is dropped; only the colours are descreened");
    }

    std::string path_;
    PngMessage message_;  // before the handles: libpng points at it until they go
    PngHandles handles_{false};
    png_structp png_ = nullptr;
    png_infop info_ptr_ = nullptr;
    RasterInfo info_;
    uint32_t nextRow_ = 0;
};

}  // namespace

std::unique_ptr<RasterReader> OpenPng(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) Fail(path + ": " + std::strerror(errno));
    return std::make_unique<PngReader>(path, file);
}

}  // namespace cli
