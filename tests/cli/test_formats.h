// JPEG files, multi-page TIFFs and the metadata of scan files, for the
// tests of the command's formats, pages and metadata: written and read with
// libjpeg, libtiff and libpng directly.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/cli/test_images.h"

namespace clitest {

// 8-bit gray, RGB or (4 samples) CMYK; image.dpi as JFIF density, image.icc and image.exif as markers.
void WriteJpeg(const std::string& path, const Image& image, int quality = 95, const std::vector<uint8_t>& xmp = {});
Image ReadJpeg(const std::string& path);
// The XMP packet of a JPEG file, if any.
std::vector<uint8_t> ReadJpegXmp(const std::string& path);

// A TIFF of one directory per image, each with its own size and resolution;
// `text` sets TIFF tags (Artist, Make, ...) by tag number on every page.
void WriteTiffPages(const std::string& path, const std::vector<Image>& pages, const std::map<int, std::string>& text = {});
// Each page of a TIFF, as ReadTiff reads the first.
std::vector<Image> ReadTiffPages(const std::string& path);
// A text tag of a TIFF's first page ("" when absent).
std::string TiffText(const std::string& path, int tag);
std::vector<uint8_t> TiffXmp(const std::string& path);

// A TIFF whose EXIF directory (written by libtiff) holds the original's
// date, an ISO speed and an exposure time.
void WriteTiffWithExif(const std::string& path, const Image& image, const std::string& dateTimeOriginal);
// Those three from a TIFF's EXIF directory, as "date|iso|exposure"; "" when it has none.
std::string TiffExif(const std::string& path);

// A PNG's text chunks by keyword.
std::map<std::string, std::string> PngText(const std::string& path);

// The format a file's first bytes say: "tiff", "png", "jpeg" or "".
std::string Sniff(const std::string& path);

}  // namespace clitest
