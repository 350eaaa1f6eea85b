// PNG text chunks and the metadata they carry: Author, Copyright,
// Description and Creation Time stand for the TIFF tags of the same
// meaning, "XML:com.adobe.xmp" holds the XMP packet, Source the scanner's
// make and model; other keywords pass from PNG to PNG as they are.
#pragma once

#include <png.h>

#include "cli/raster.h"

namespace cli {

// Reads the text chunks before the image. Calls no libpng function that can
// long-jump.
void ReadPngMetadata(png_structp png, png_infop info, RasterInfo& raster);
// Sets the text chunks on `info` before png_write_info (inside its guard).
void SetPngText(png_structp png, png_infop info, const RasterInfo& raster);

}  // namespace cli
