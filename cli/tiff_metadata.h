// The TIFF tags that the output keeps besides the image layout, and the
// pages of a TIFF file.
#pragma once

#include <tiffio.h>

#include "cli/raster.h"

namespace cli {

// Reads the text tags and the XMP packet of the current directory.
void ReadTiffMetadata(TIFF* tiff, RasterInfo& info);
// Writes what ReadTiffMetadata read (and the other formats' readers found)
// into the current directory.
void WriteTiffMetadata(TIFF* tiff, const RasterInfo& info);

}  // namespace cli
