// The scan files the command reads and writes, whatever their format: what
// a file holds (RasterInfo) and the two streaming interfaces that move it
// row by row, so that no more than a few rows are ever in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli {

enum class FileFormat { Tiff, Png, Jpeg };

const char* FormatName(FileFormat format);
// The format that a file name's extension names (.tif, .tiff, .png, .jpg,
// .jpeg, in any case), if any.
std::optional<FileFormat> FormatOfName(const std::string& path);

// TIFF details that the output keeps.
struct TiffDetails {
    uint16_t compression = 1;  // libtiff compression code of the input
    uint16_t predictor = 1;
};

// PNG chunks that the output keeps besides the colour profile.
struct PngDetails {
    std::vector<uint8_t> exif;  // eXIf, which carries the orientation
    std::optional<int> srgbIntent;
    std::optional<double> gamma;
};

// What archivists rely on besides the pixels, carried from the input to the
// output whatever their formats.
struct Metadata {
    // The TIFF text tags, also read from and written to PNG text chunks.
    std::string artist, copyright, dateTime, description, make, model;
    std::vector<uint8_t> xmp;   // the XMP packet
    std::vector<uint8_t> exif;  // an EXIF block in TIFF layout (JPEG's APP1 after "Exif\0\0", PNG's eXIf)
    // PNG text chunks of other keywords, for PNG output.
    std::vector<std::pair<std::string, std::string>> pngText;
};

// A raster as the command sees it: rows of `width` pixels, `samples` (1 or 3)
// samples per pixel, each an unsigned byte (bits 8) or a native-order 16-bit
// word (bits 16). Files of other layouts are expanded to this by the readers.
struct RasterInfo {
    FileFormat format = FileFormat::Tiff;
    uint32_t width = 0;
    uint32_t height = 0;
    int samples = 1;
    int bits = 8;
    std::optional<double> xDpi, yDpi;  // resolution, when the file has one
    std::vector<uint8_t> iccProfile;
    uint16_t orientation = 0;  // TIFF orientation code; 0 when the file has none
    TiffDetails tiff;
    PngDetails png;
    // What the reader left out of the file's contents, one line each, for
    // the user to be told (alpha, extra samples).
    std::vector<std::string> warnings;
    Metadata meta;
    int jpegQuality = 92;       // for JPEG output (and JPEG-compressed TIFF)
    std::string software = "descreen";  // the Software tag of the output
    uint32_t pagesInFile = 1;            // for the writer: pages the output file will hold
    unsigned writerThreads = 1;          // for the writer: threads it may compress on, where the format allows

    size_t RowBytes() const { return size_t(width) * samples * (bits / 8); }
};

class RasterReader {
public:
    virtual ~RasterReader() = default;
    virtual const RasterInfo& Info() const = 0;
    // Reads the next row, top to bottom, into `row` (RowBytes() bytes).
    virtual void ReadRow(void* row) = 0;
    // Reads the next `count` rows into `rows`, one after the other at
    // RowBytes(): the rows ReadRow would give, in fewer reads where the
    // format keeps them together.
    virtual void ReadRows(void* rows, uint32_t count);
    // Whether ReadRowsAt serves this file: its rows lie in it as they are
    // read, every one of them whole (the first call checks).
    virtual bool ReadsRowsAt() { return false; }
    // Reads rows [row, row + count) into `rows`, RowBytes() apart, where
    // they lie, leaving the rows ReadRow reads where they were; many threads
    // may read at once. Only where ReadsRowsAt holds.
    virtual void ReadRowsAt(uint32_t row, uint32_t count, void* rows) const;
    // Moves past the next `count` rows. Readers that can leave their data
    // undecoded (TIFF strips and tiles not needed) do; others read them.
    virtual void SkipRows(uint32_t count);
    // Lets the reader decode on up to `threads` threads where its format
    // allows (TIFF strips, each on a handle of its own); the rows are the
    // same. Readers that cannot ignore it.
    virtual void SetDecodeThreads(unsigned threads) { (void)threads; }
};

class RasterWriter {
public:
    virtual ~RasterWriter() = default;
    // Writes the next row, top to bottom (RowBytes() bytes of the info given
    // when the writer was made).
    virtual void WriteRow(const void* row) = 0;
    // Completes the page and starts the next one of `info`, when the format
    // holds more than one page in a file.
    virtual void NextPage(const RasterInfo& info);
    // Completes the file after the last row; nothing is complete before it.
    virtual void Finish() = 0;
};

// Opens a scan file, telling the format by its first bytes, at page `page`
// (from 0; only TIFF files have more than one).
std::unique_ptr<RasterReader> OpenRaster(const std::string& path, uint32_t page = 0);
// The pages of a scan file.
uint32_t CountPages(const std::string& path);
// Creates `path` in the format of `info` for `info.height` rows.
std::unique_ptr<RasterWriter> CreateRaster(const std::string& path, const RasterInfo& info);
// The same through an open descriptor, which the writer takes over (and
// closes); `name` is what its messages call the file.
std::unique_ptr<RasterWriter> CreateRaster(int descriptor, const std::string& name, const RasterInfo& info);

// Format-specific openers behind the two above.
std::unique_ptr<RasterReader> OpenTiff(const std::string& path, uint32_t page = 0);
std::unique_ptr<RasterReader> OpenPng(const std::string& path);
std::unique_ptr<RasterReader> OpenJpeg(const std::string& path);
uint32_t CountTiffPages(const std::string& path);
std::unique_ptr<RasterWriter> CreateTiff(int descriptor, const std::string& name, const RasterInfo& info);
std::unique_ptr<RasterWriter> CreatePng(int descriptor, const std::string& name, const RasterInfo& info);
std::unique_ptr<RasterWriter> CreateJpeg(int descriptor, const std::string& name, const RasterInfo& info);

// Largest width or height the command takes from a file, far beyond any
// page a scanner makes; a header that claims more is damaged or hostile.
constexpr uint32_t kMaxSide = 1u << 20;
// The most one ancillary PNG chunk (text, profile, EXIF) may take; a larger
// one is refused.
constexpr uint32_t kMaxChunkBytes = 16u << 20;

}  // namespace cli
