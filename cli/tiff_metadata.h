// The TIFF tags that the output keeps besides the image layout, and the
// pages of a TIFF file.
#pragma once

#include <tiffio.h>

#include <vector>

#include "cli/raster.h"

namespace cli {

// Reads the text tags and the XMP packet of the current directory.
void ReadTiffMetadata(TIFF* tiff, RasterInfo& info);
// Writes what ReadTiffMetadata read (and the other formats' readers found)
// into the current directory.
void WriteTiffMetadata(TIFF* tiff, const RasterInfo& info);

// Writes each page's EXIF directory (from its EXIF block; empty for none) at
// the end of the complete classic TIFF open at `descriptor`, and points the
// page's EXIF tag at it. False, with errno set, when the file cannot be
// written or is not as libtiff leaves it.
bool AppendExifDirectories(int descriptor, const std::vector<std::vector<uint8_t>>& exifByPage);

}  // namespace cli
