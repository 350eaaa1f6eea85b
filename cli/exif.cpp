#include "cli/exif.h"

#include <cmath>

namespace cli {
namespace {

constexpr uint16_t kOrientation = 0x0112, kXResolution = 0x011A, kYResolution = 0x011B, kResolutionUnit = 0x0128;
constexpr uint16_t kExifPointer = 0x8769, kPixelXDimension = 0xA002, kPixelYDimension = 0xA003;
constexpr uint16_t kShort = 3, kLong = 4, kRational = 5;

// Reads and writes the block's integers in its byte order; every access is
// bounds-checked, since the block comes from the file as it is.
class Block {
public:
    explicit Block(std::vector<uint8_t>& bytes) : bytes_(bytes) {
        sound_ = bytes.size() >= 8 && ((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M'));
        big_ = sound_ && bytes[0] == 'M';
        sound_ = sound_ && Get(2, 2) == 42;
    }
    bool Sound() const { return sound_; }
    bool Has(size_t at, size_t bytes) const { return at <= bytes_.size() && bytes <= bytes_.size() - at; }
    uint32_t Get(size_t at, int bytes) const {
        if (!Has(at, size_t(bytes))) return 0;
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            const uint32_t byte = bytes_[at + (big_ ? i : bytes - 1 - i)];
            value = value << 8 | byte;
        }
        return value;
    }
    void Put(size_t at, int bytes, uint32_t value) {
        if (!Has(at, size_t(bytes))) return;
        for (int i = 0; i < bytes; ++i) bytes_[at + (big_ ? bytes - 1 - i : i)] = uint8_t(value >> (8 * i));
    }

    // Calls `visit(entryOffset, tag, type, count)` for each entry of the directory at `ifd`.
    template <typename Visit>
    void Entries(uint32_t ifd, Visit visit) {
        if (!Has(ifd, 2)) return;
        const uint32_t count = Get(ifd, 2);
        for (uint32_t i = 0; i < count && Has(ifd + 2 + 12 * size_t(i), 12); ++i) {
            const size_t entry = ifd + 2 + 12 * size_t(i);
            visit(entry, uint16_t(Get(entry, 2)), uint16_t(Get(entry + 2, 2)), Get(entry + 4, 4));
        }
    }

    uint32_t FirstDirectory() const { return Get(4, 4); }

private:
    std::vector<uint8_t>& bytes_;
    bool sound_ = false, big_ = false;
};

}  // namespace

std::optional<uint16_t> ExifOrientation(const std::vector<uint8_t>& exif) {
    std::vector<uint8_t> copy = exif;
    Block block(copy);
    if (!block.Sound()) return std::nullopt;
    std::optional<uint16_t> orientation;
    block.Entries(block.FirstDirectory(), [&](size_t entry, uint16_t tag, uint16_t type, uint32_t count) {
        if (tag != kOrientation || type != kShort || count != 1) return;
        const uint32_t value = block.Get(entry + 8, 2);
        if (value >= 1 && value <= 8) orientation = uint16_t(value);
    });
    return orientation;
}

std::vector<uint8_t> ExifForOrientation(uint16_t orientation) {
    // Big-endian header, IFD0 at 8 with one SHORT entry, no next directory.
    return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, kShort, 0, 0, 0, 1,
            uint8_t(orientation >> 8), uint8_t(orientation), 0, 0, 0, 0, 0, 0};
}

void RewriteExifForImage(std::vector<uint8_t>& exif, double dpi, uint32_t width, uint32_t height) {
    Block block(exif);
    if (!block.Sound()) return;
    uint32_t exifDirectory = 0;
    // Resolutions as whole dots per inch over 1, or hundredths for a fraction.
    const bool whole = std::fabs(dpi - std::round(dpi)) < 1e-6;
    const uint32_t numerator = uint32_t(std::lround(whole ? dpi : dpi * 100)), denominator = whole ? 1 : 100;
    block.Entries(block.FirstDirectory(), [&](size_t entry, uint16_t tag, uint16_t type, uint32_t count) {
        if ((tag == kXResolution || tag == kYResolution) && type == kRational && count == 1) {
            const uint32_t at = block.Get(entry + 8, 4);
            block.Put(at, 4, numerator);
            block.Put(at + 4, 4, denominator);
        } else if (tag == kResolutionUnit && type == kShort && count == 1) {
            block.Put(entry + 8, 2, 2);  // inches
        } else if (tag == kExifPointer && count == 1) {
            exifDirectory = block.Get(entry + 8, 4);
        }
    });
    if (exifDirectory == 0) return;
    block.Entries(exifDirectory, [&](size_t entry, uint16_t tag, uint16_t type, uint32_t count) {
        if ((tag != kPixelXDimension && tag != kPixelYDimension) || count != 1) return;
        const uint32_t value = tag == kPixelXDimension ? width : height;
        if (type == kShort && value <= 65535) block.Put(entry + 8, 2, value);
        else if (type == kLong) block.Put(entry + 8, 4, value);
    });
}

}  // namespace cli
