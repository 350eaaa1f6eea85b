// What the commands take from the command line, once checked, and the
// checks of flag values that the commands share. A bad value is a usage
// error (FailUsage) whose message names the flag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/prefilter_choice.h"
#include "cli/raster.h"

namespace cli {

// descreen INPUT OUTPUT --screen LPI --dpi DPI [...], or
// descreen INPUT... -o DIR | --suffix TEXT --screen LPI --dpi DPI [...]
struct DescreenOptions {
    std::vector<std::string> inputs;  // "-" is standard input
    std::string output;               // for one input: OUTPUT, "-" for standard output
    std::string outputFolder;         // -o DIR
    std::string suffix;               // --suffix TEXT
    std::optional<FileFormat> format;        // --format
    std::optional<uint16_t> compression;     // --compression, a libtiff code
    std::optional<int> quality;              // --quality, for JPEG
    unsigned jobs = 1;                       // -j N
    unsigned threads = 0;                    // --threads N; 0: the cores, shared among the -j files
    bool keepExisting = false;
    uint16_t screen = 0;      // lines per inch of the print
    bool measureScreen = false;  // --screen auto (or no --screen): each page's screen is measured
    bool quietFinding = false;   // no line on standard error for a measured screen (--quiet)
    uint16_t dpi = 0;         // output resolution
    uint16_t method = 2;
    std::optional<uint16_t> scannerDpi;   // overrides the file's resolution
    std::optional<uint32_t> bandLines;    // source band proposed to the filter
    PrefilterChoice prefilter = PrefilterChoice::Auto;
    bool quiet = false;
};

// descreen scan OUTPUT --screen LPI --dpi DPI [...]
struct ScanOptions {
    std::string output;  // one page; or
    std::string batch;   // a name with %d or %0Nd, for every page of a feeder
    std::string device, mode, source;  // mode: "gray" or "color"; empty: as the device is
    std::optional<int> depth;
    std::vector<std::pair<std::string, std::string>> settings;  // --set OPTION=VALUE, in order
    uint16_t screen = 0, dpi = 0, method = 2;
    PrefilterChoice prefilter = PrefilterChoice::Auto;
    std::optional<uint32_t> bandLines;
    bool quiet = false;
    bool listDevices = false;
};

enum class SizeUnit { Pixels, Inches, Millimetres };

// descreen plan --scanner-dpi S --screen R --dpi O --size WxH[in|mm|px]|PAPER,
// or descreen plan --from SCAN --screen R --dpi O [--scanner-dpi S]
struct PlanOptions {
    std::string from;  // a scan file that gives the page and (unless scannerDpi) the resolution
    uint16_t scannerDpi = 0, screen = 0, dpi = 0;
    bool measureScreen = false;  // --screen auto: measured from the scan
    uint16_t method = 2;
    double width = 0, height = 0;
    SizeUnit unit = SizeUnit::Pixels;
};

// A whole number from `low` to `high`.
uint32_t ParseCount(const std::string& flag, const std::string& text, uint32_t low, uint32_t high);
// A resolution in dots per inch, 1 to 65535.
uint16_t ParseResolution(const std::string& flag, const std::string& text);
// A screen ruling: lines per inch ("150", "150/in") or per centimetre
// ("60/cm"), as whole lines per inch.
uint16_t ParseScreen(const std::string& flag, const std::string& text);
uint16_t ParseMethod(const std::string& text);
PrefilterChoice ParsePrefilter(const std::string& text);
// WIDTHxHEIGHT with an optional unit (in, mm, px), or a paper name (A4, A3,
// letter, legal), into `plan`.
void ParseSize(const std::string& text, PlanOptions& plan);
// tiff, png or jpeg (also tif, jpg).
FileFormat ParseFormat(const std::string& text);
// none, lzw, deflate or zstd, as a libtiff code; fails for one that this libtiff lacks.
uint16_t ParseCompression(const std::string& text);

}  // namespace cli
