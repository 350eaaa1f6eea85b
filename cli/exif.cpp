#include "cli/exif.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

namespace {

// One directory entry, its value in little-endian order, element by element.
struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;
};

constexpr uint16_t kInteroperabilityPointer = 0xA005;
// The largest EXIF block kept: what one JPEG APP1 segment holds after its name.
constexpr size_t kMaxExifBytes = 65527;

// Bytes of one element of a TIFF field type; 0 for an unknown type.
size_t ElementBytes(uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
        case 3: case 8: return 2;                  // SHORT, SSHORT
        case 4: case 9: case 11: case 13: return 4;  // LONG, SLONG, FLOAT, IFD
        case 5: case 10: case 12: return 8;          // RATIONAL, SRATIONAL, DOUBLE
        default: return 0;
    }
}

// The width of the integers an element is made of (rationals are two longs).
size_t SwapUnit(uint16_t type) { return type == 5 || type == 10 ? 4 : ElementBytes(type); }

// Turns each unit of `value` around (between big- and little-endian).
void Swap(std::vector<uint8_t>& value, uint16_t type) {
    const size_t unit = SwapUnit(type);
    if (unit < 2) return;
    for (size_t at = 0; at + unit <= value.size(); at += unit) std::reverse(value.begin() + at, value.begin() + at + unit);
}

uint32_t Integer(const uint8_t* bytes, int width, bool big) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | bytes[big ? i : width - 1 - i];
    return value;
}

void PutInteger(uint8_t* bytes, int width, uint32_t value, bool big) {
    for (int i = 0; i < width; ++i) bytes[big ? width - 1 - i : i] = uint8_t(value >> (8 * i));
}

// The entries of the directory at `offset`; nullopt when it is damaged.
std::optional<std::vector<Entry>> ReadDirectory(const ReadAt& read, uint64_t offset, bool big) {
    uint8_t head[2];
    if (!read(offset, 2, head)) return std::nullopt;
    const uint32_t count = Integer(head, 2, big);
    std::vector<uint8_t> raw(size_t(count) * 12);
    if (count == 0 || count > 1000 || !read(offset + 2, raw.size(), raw.data())) return std::nullopt;
    std::vector<Entry> entries;
    size_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* field = &raw[size_t(i) * 12];
        Entry entry{uint16_t(Integer(field, 2, big)), uint16_t(Integer(field + 2, 2, big)), Integer(field + 4, 4, big), {}};
        const size_t element = ElementBytes(entry.type);
        if (element == 0 || entry.tag == kInteroperabilityPointer) continue;
        const uint64_t bytes = uint64_t(element) * entry.count;
        total += bytes;
        if (bytes > kMaxExifBytes || total > kMaxExifBytes) return std::nullopt;
        entry.value.resize(size_t(bytes));
        if (bytes <= 4) std::memcpy(entry.value.data(), field + 8, size_t(bytes));
        else if (!read(Integer(field + 8, 4, big), size_t(bytes), entry.value.data())) return std::nullopt;
        if (big) Swap(entry.value, entry.type);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The directory of `entries` standing at `offset`, its values after it (each at an even offset).
std::vector<uint8_t> WriteDirectory(const std::vector<Entry>& entries, uint32_t offset, bool big) {
    const size_t head = 2 + 12 * entries.size() + 4;
    std::vector<uint8_t> out(head);
    PutInteger(out.data(), 2, uint32_t(entries.size()), big);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        uint8_t* field = &out[2 + 12 * i];
        PutInteger(field, 2, entry.tag, big);
        PutInteger(field + 2, 2, entry.type, big);
        PutInteger(field + 4, 4, entry.count, big);
        std::vector<uint8_t> value = entry.value;
        if (big) Swap(value, entry.type);
        if (value.size() <= 4) {
            std::memcpy(field + 8, value.data(), value.size());
            continue;
        }
        if (out.size() % 2) out.push_back(0);
        const size_t at = out.size();
        out.insert(out.end(), value.begin(), value.end());
        // `field` may have moved with the insert.
        PutInteger(&out[2 + 12 * i + 8], 4, uint32_t(offset + at), big);
    }
    return out;  // the next-directory offset stays 0
}

ReadAt FromBytes(const std::vector<uint8_t>& bytes) {
    return [&bytes](uint64_t offset, size_t count, uint8_t* out) {
        if (offset > bytes.size() || count > bytes.size() - offset) return false;
        std::memcpy(out, bytes.data() + offset, count);
        return true;
    };
}

}  // namespace

std::vector<uint8_t> ExifFromTiff(const ReadAt& read, uint64_t offset, bool bigEndian) {
    const std::optional<std::vector<Entry>> entries = ReadDirectory(read, offset, bigEndian);
    if (!entries || entries->empty()) return {};
    // Header, IFD0 with the one pointer to the EXIF directory at 26, then that directory.
    std::vector<uint8_t> block = {uint8_t(bigEndian ? 'M' : 'I'), uint8_t(bigEndian ? 'M' : 'I'), 0, 0, 0, 0, 0, 0};
    PutInteger(&block[2], 2, 42, bigEndian);
    PutInteger(&block[4], 4, 8, bigEndian);
    const std::vector<Entry> pointer = {Entry{kExifPointer, kLong, 1, {26, 0, 0, 0}}};
    const std::vector<uint8_t> ifd0 = WriteDirectory(pointer, 8, bigEndian);
    block.insert(block.end(), ifd0.begin(), ifd0.end());
    const std::vector<uint8_t> exif = WriteDirectory(*entries, 26, bigEndian);
    block.insert(block.end(), exif.begin(), exif.end());
    if (block.size() > kMaxExifBytes) return {};
    return block;
}

std::vector<uint8_t> ExifDirectoryForTiff(const std::vector<uint8_t>& exif, uint32_t offset, bool bigEndian) {
    std::vector<uint8_t> copy = exif;
    Block block(copy);
    if (!block.Sound()) return {};
    uint32_t directory = 0;
    block.Entries(block.FirstDirectory(), [&](size_t entry, uint16_t tag, uint16_t, uint32_t count) {
        if (tag == kExifPointer && count == 1) directory = block.Get(entry + 8, 4);
    });
    if (directory == 0) return {};
    const std::optional<std::vector<Entry>> entries = ReadDirectory(FromBytes(exif), directory, exif[0] == 'M');
    if (!entries || entries->empty()) return {};
    return WriteDirectory(*entries, offset, bigEndian);
}

}  // namespace cli
