// descreen INPUT OUTPUT --screen LPI --dpi DPI [...]: the main command.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "cli/command_line.h"
#include "cli/failure.h"
#include "cli/batch.h"
#include "cli/options.h"

namespace cli {
namespace {

// HelpFormatter prints this text as it stands, while it wraps the flags' descriptions at 79
// columns, so the line breaks here are set by hand. It goes out through fputs, never as a format,
// so the %d in it needs no escaping.
const char kDescription[] =
    "usage: descreen INPUT OUTPUT --screen LPI --dpi DPI [options]\n"
    "       descreen INPUT... -o DIR | --suffix TEXT --screen LPI --dpi DPI [options]\n"
    "       descreen COMMAND [options]\n"
    "\n"
    "Removes the halftone screen from a scanned print and resamples the scan to\n"
    "the resolution you want. INPUT is a TIFF, PNG or JPEG scan, gray or RGB, 8\n"
    "or 16 bits (1-bit and palette images are expanded), - for standard input.\n"
    "OUTPUT's extension (.tif, .tiff, .png, .jpg, .jpeg) sets its format; - is\n"
    "standard output, in the --format given or the input's. The result keeps the\n"
    "bit depth (JPEG: 8 bits), colour profile, orientation and metadata, at the\n"
    "new resolution. Every page of a multi-page TIFF is descreened: into one\n"
    "multi-page TIFF, or a file a page when OUTPUT's name holds %d (page-%d.png).\n"
    "Without --screen (or with --screen auto) the screen of each page is measured\n"
    "first, as descreen measure does, and the job refused when it has none.\n"
    "Options end at --; a file named like an option goes after it.";

const char kFooter[] =
    "Exit status: 0 done; 1 failed (bad input, unwritable output or refused job;\n"
    "with many files, any of them); 2 bad command line.";

// What CLI11 writes during the parse and the runner reads afterwards. An empty string here does
// not tell whether a flag was given; the runner asks command.count() for that.
struct Flags {
    // Every positional word in the order typed; which of them are inputs and which the output is
    // settled in the runner.
    std::vector<std::string> files;
    std::string screen, dpi, method, scannerDpi, bandLines, prefilter;
    std::string outputFolder, suffix, format, compression, quality, jobs, threads;
    bool quiet = false, keepExisting = false;
};

}  // namespace

// Binds each flag to a field of one Flags object, then returns a closure that turns those texts
// into DescreenOptions and calls RunDescreen. Nothing is checked while declaring, because the
// arguments are parsed only after this has returned.
Runner DeclareDescreen(CLI::App& command) {
    // CLI11 keeps references to these fields and fills them after this function has returned, so
    // they cannot be locals; the runner's copy of the pointer keeps them alive.
    auto flags = std::make_shared<Flags>();
    command.description(kDescription);
    command.footer(kFooter);
    command.add_option("files", flags->files)->group("");
    // The same text as the group given to --help and --version in RunCommandLine, which puts them
    // under this heading; another spelling would start a second one.
    const char* options = "Options";
    command.add_option("-s,--screen", flags->screen,
                       "screen ruling of the printed page, in lines per inch (newspapers 65-100, magazines 133-150, "
                       "art books 175+), or per centimetre as 60/cm; auto (or no --screen) measures it on each page")
        ->type_name("LPI")->group(options);
    command.add_option("-d,--dpi", flags->dpi, "resolution of the result, in dots per inch")->type_name("DPI")->group(options);
    command.add_option("--scanner-dpi", flags->scannerDpi, "resolution of the scan, when the file has none or a wrong one")
        ->type_name("DPI")->group(options);
    command.add_option("-m,--method", flags->method, "1: leave out and repeat pixels; 2: average and interpolate (the default)")
        ->type_name("1|2")->group(options);
    // The flag column is 24 wide with a gap of two. "  --prefilter auto|on|off" takes 25, so the
    // help starts its description on the next line, whereas "  -s, --screen LPI" takes 18 and
    // shares its line.
    command.add_option("--prefilter", flags->prefilter,
                       "blur the scan at the screen period before the filter sees it; auto (the default) does on "
                       "direct-path plans, where the filter itself does not blur")
        ->type_name("auto|on|off")->group(options);
    // RunCommandLine disables flag overrides before this declaration, so --quiet=false is refused
    // instead of being read as false.
    command.add_flag("-q,--quiet", flags->quiet, "no progress bar (and no summary of many files)")->group(options);
    command.add_option("--threads", flags->threads,
                       "threads for one file (the cores it may run on, shared among the files of -j); the same output "
                       "on any number")
        ->type_name("N")->group(options);
    // Groups appear in the help in the order their first option is declared, so moving these
    // blocks reorders it.
    const char* output = "Output";
    command.add_option("-f,--format", flags->format, "tiff, png or jpeg: for standard output (OUTPUT -), or the format of many files' outputs")
        ->type_name("FORMAT")->group(output);
    command.add_option("--compression", flags->compression,
                       "TIFF compression: none, lzw, deflate or zstd (the default keeps the input's lossless one, else lzw)")
        ->type_name("CODEC")->group(output);
    command.add_option("--quality", flags->quality, "JPEG quality, 1 to 100 (92)")->type_name("Q")->group(output);
    const char* many = "Many files";
    command.add_option("-o,--output-dir", flags->outputFolder, "descreen every INPUT into the folder DIR, under its own name")
        ->type_name("DIR")->group(many);
    command.add_option("--suffix", flags->suffix,
                       "descreen every INPUT beside itself, adding TEXT to its name before the extension "
                       "(or as the whole ending when TEXT ends in an image extension, as -300.png)")
        ->type_name("TEXT")->group(many);
    command.add_option("-j,--jobs", flags->jobs, "descreen N files at once (1)")->type_name("N")->group(many);
    command.add_flag("--keep-existing", flags->keepExisting, "skip the files whose output is already there")->group(many);
    command.add_option("--band-lines", flags->bandLines,
                       "scan lines handed to the filter at a time; more than the filter's own band (32 lines on most jobs)")
        ->type_name("N")->group(kHostDeveloperGroup);

    // Holds `command` by reference, so the App must outlive the runner; in RunCommandLine both
    // live until the job is done.
    return [&command, flags]() -> int {
        DescreenOptions options;
        const std::vector<std::string>& files = flags->files;
        // Either flag makes every file an input, even a single one: "a.tif b.tif -o out" has two
        // inputs, while "a.tif b.tif" alone reads the first and writes the second.
        const bool many = command.count("--output-dir") > 0 || command.count("--suffix") > 0;
        if (many) {
            if (files.empty()) FailUsage("no INPUT files");
            options.inputs = files;
            options.outputFolder = flags->outputFolder;
            options.suffix = flags->suffix;
            // Without this, -o "" would look the same to RunDescreen as no -o at all.
            if (command.count("--output-dir") && options.outputFolder.empty()) FailUsage("-o wants a folder");
        } else {
            if (files.size() < 2) FailUsage("INPUT and OUTPUT files are required");
            if (files.size() > 2)
                FailUsage("one INPUT and one OUTPUT only (\"" + files[2] + "\" is extra); for many files give -o DIR or --suffix");
            options.inputs = {files[0]};
            options.output = files[1];
        }
        // Checked here rather than marked as required in CLI11, so that --help works without it.
        Require(command, "--dpi");
        // No --screen, or --screen auto: the screen of each page is measured.
        options.measureScreen = command.count("--screen") == 0 || flags->screen == "auto";
        // Only the exact word auto skips this; then options.screen is never set here, which is why
        // the warning below tests measureScreen first.
        if (!options.measureScreen) options.screen = ParseScreen("--screen", flags->screen);
        options.dpi = ParseResolution("--dpi", flags->dpi);
        // From here on a flag that was not given leaves the default in DescreenOptions untouched.
        if (command.count("--method")) options.method = ParseMethod(flags->method);
        if (command.count("--scanner-dpi")) options.scannerDpi = ParseResolution("--scanner-dpi", flags->scannerDpi);
        if (command.count("--band-lines")) options.bandLines = ParseCount("--band-lines", flags->bandLines, 1, 65535);
        if (command.count("--prefilter")) options.prefilter = ParsePrefilter(flags->prefilter);
        if (command.count("--format")) options.format = ParseFormat(flags->format);
        if (command.count("--compression")) options.compression = ParseCompression(flags->compression);
        // The range repeats the one in the flag's help text; change both together.
        if (command.count("--quality")) options.quality = int(ParseCount("--quality", flags->quality, 1, 100));
        if (command.count("--jobs")) options.jobs = ParseCount("--jobs", flags->jobs, 1, 256);
        if (command.count("--threads")) options.threads = ParseCount("--threads", flags->threads, 1, 256);
        options.quiet = flags->quiet;
        options.quietFinding = flags->quiet;
        options.keepExisting = flags->keepExisting;
        // Values the filter takes but that are seldom what the user meant.
        if (!options.measureScreen && (options.screen < 50 || options.screen > 300))
            std::fprintf(stderr, "descreen: warning: --screen %u lpi is outside the 50 to 300 of printed matter; check the ruling\n",
                         unsigned(options.screen));
        if (options.dpi < 50)
            std::fprintf(stderr, "descreen: warning: --dpi %u gives a very coarse image; 150 to 600 is usual\n", unsigned(options.dpi));
        // A Failure thrown in the job passes through RunCommandLine, which prints those with
        // kExitUsage and rethrows the others to its caller.
        return RunDescreen(options);
    };
}

}  // namespace cli
