// EXIF blocks (TIFF layout: a byte-order header, IFD0 and its EXIF
// sub-directory) as JPEG APP1 segments and PNG eXIf chunks hold them: the
// orientation read from them, and the entries that describe the pixels
// rewritten for the descreened image, in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace cli {

// IFD0's orientation (1 to 8), when the block has a sound one.
std::optional<uint16_t> ExifOrientation(const std::vector<uint8_t>& exif);
// A block that holds only an orientation.
std::vector<uint8_t> ExifForOrientation(uint16_t orientation);
// Sets IFD0's resolution (dots per inch) and the EXIF sub-directory's pixel
// dimensions where the block has those entries; leaves the rest as it is.
void RewriteExifForImage(std::vector<uint8_t>& exif, double dpi, uint32_t width, uint32_t height);

// Reads `bytes` bytes at `offset` of a file into `out`; false when it cannot.
using ReadAt = std::function<bool(uint64_t offset, size_t bytes, uint8_t* out)>;

// The EXIF directory at `offset` of a classic TIFF file of the given byte
// order, as an EXIF block; empty when it is damaged or larger than a JPEG
// segment holds. Pointers to further directories (interoperability) are
// left out; the maker's note is copied as it is.
std::vector<uint8_t> ExifFromTiff(const ReadAt& read, uint64_t offset, bool bigEndian);
// The EXIF block's EXIF directory laid out to stand at `offset` of a classic
// TIFF file of the given byte order, its values after it; empty when the
// block has none.
std::vector<uint8_t> ExifDirectoryForTiff(const std::vector<uint8_t>& exif, uint32_t offset, bool bigEndian);

}  // namespace cli
