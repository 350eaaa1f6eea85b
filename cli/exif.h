// EXIF blocks (TIFF layout: a byte-order header, IFD0 and its EXIF
// sub-directory) as JPEG APP1 segments and PNG eXIf chunks hold them: the
// orientation read from them, and the entries that describe the pixels
// rewritten for the descreened image, in place.
#pragma once

#include <cstdint>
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

}  // namespace cli
