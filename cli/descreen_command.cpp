// descreen INPUT OUTPUT --screen LPI --dpi DPI [...]: the main command.
#include <CLI/CLI.hpp>

#include <memory>

#include "cli/command_line.h"
#include "cli/failure.h"
#include "cli/job.h"
#include "cli/options.h"

namespace cli {
namespace {

const char kDescription[] =
    "usage: descreen INPUT OUTPUT --screen LPI --dpi DPI [options]\n"
    "       descreen COMMAND [options]\n"
    "\n"
    "Removes the halftone screen from a scanned print and resamples the scan to\n"
    "the resolution you want. INPUT is a TIFF or PNG scan, gray or RGB, 8 or 16\n"
    "bits (1-bit and palette images are expanded); OUTPUT gets the same format,\n"
    "bit depth, colour profile and orientation, at the new resolution. Options\n"
    "end at --; a file named like an option goes after it.";

const char kFooter[] =
    "Exit status: 0 done; 1 bad input, unwritable output or refused job;\n"
    "2 bad command line.";

struct Flags {
    std::vector<std::string> files;
    std::string screen, dpi, method, scannerDpi, bandLines, prefilter;
    bool quiet = false;
};

}  // namespace

Runner DeclareDescreen(CLI::App& command) {
    auto flags = std::make_shared<Flags>();
    command.description(kDescription);
    command.footer(kFooter);
    command.add_option("files", flags->files)->group("");
    const char* options = "Options";
    command.add_option("-s,--screen", flags->screen,
                       "screen ruling of the printed page, in lines per inch (newspapers 65-100, magazines 133-150, "
                       "art books 175+), or per centimetre as 60/cm")
        ->type_name("LPI")->group(options);
    command.add_option("-d,--dpi", flags->dpi, "resolution of the result, in dots per inch")->type_name("DPI")->group(options);
    command.add_option("--scanner-dpi", flags->scannerDpi, "resolution of the scan, when the file has none or a wrong one")
        ->type_name("DPI")->group(options);
    command.add_option("-m,--method", flags->method, "1: leave out and repeat pixels; 2: average and interpolate (the default)")
        ->type_name("1|2")->group(options);
    command.add_option("--prefilter", flags->prefilter,
                       "blur the scan at the screen period before the filter sees it; auto (the default) does on "
                       "direct-path plans, where the filter itself does not blur")
        ->type_name("auto|on|off")->group(options);
    command.add_flag("-q,--quiet", flags->quiet, "no progress bar")->group(options);
    command.add_option("--band-lines", flags->bandLines,
                       "scan lines handed to the filter at a time; more than the filter's own band (32 lines on most jobs)")
        ->type_name("N")->group(kHostDeveloperGroup);

    return [&command, flags]() -> int {
        DescreenOptions options;
        const std::vector<std::string>& files = flags->files;
        if (files.size() < 2) FailUsage("INPUT and OUTPUT files are required");
        if (files.size() > 2) FailUsage("one INPUT and one OUTPUT only (\"" + files[2] + "\" is extra)");
        options.input = files[0];
        options.output = files[1];
        Require(command, "--screen");
        Require(command, "--dpi");
        options.screen = ParseScreen("--screen", flags->screen);
        options.dpi = ParseResolution("--dpi", flags->dpi);
        if (command.count("--method")) options.method = ParseMethod(flags->method);
        if (command.count("--scanner-dpi")) options.scannerDpi = ParseResolution("--scanner-dpi", flags->scannerDpi);
        if (command.count("--band-lines")) options.bandLines = ParseCount("--band-lines", flags->bandLines, 1, 65535);
        if (command.count("--prefilter")) options.prefilter = ParsePrefilter(flags->prefilter);
        options.quiet = flags->quiet;
        RunDescreen(options);
        return kExitDone;
    };
}

}  // namespace cli
