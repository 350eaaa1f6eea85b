// descreen scan OUTPUT --screen LPI --dpi DPI [...]: scans with a SANE
// device and descreens the page as it comes.
#include <CLI/CLI.hpp>

#include <memory>

#include "cli/command_line.h"
#include "cli/failure.h"
#include "cli/job.h"
#include "cli/options.h"

namespace cli {
namespace {

const char kDescription[] =
    "usage: descreen scan OUTPUT --screen LPI --dpi DPI [options]\n"
    "       descreen scan --batch PATTERN --screen LPI --dpi DPI [options]\n"
    "       descreen scan --list-devices\n"
    "\n"
    "Scans a printed page with a scanner (through SANE) and descreens it while\n"
    "it is scanned, in memory that does not grow with the page. The filter\n"
    "plans the scan with the scanner's best resolution; the scanner scans at\n"
    "the lowest resolution it offers at or above the planned one, which\n"
    "descreen reduces to the planned one where they differ. OUTPUT is a TIFF,\n"
    "or a PNG or JPEG as its name says.";

const char kFooter[] =
    "Exit status: 0 done; 1 scanner error, refused job or unwritable output (no\n"
    "partial file is left); 2 bad command line. An interruption (Ctrl-C)\n"
    "cancels the scan and leaves no file of the page.";

// The options' text as the user typed it. Numbers and choices stay strings here, so the parser
// accepts whatever was written and the runner below does the checking. An option left out leaves
// its string empty, so where that difference matters the runner asks `command.count` instead of
// looking at the string.
struct Flags {
    std::vector<std::string> files, settings;
    std::string screen, dpi, method, bandLines, prefilter, device, mode, depth, source, batch;
    bool quiet = false, listDevices = false;
};

}  // namespace

// Works in two phases: the options are declared now, and the returned runner checks and converts
// them once the command line has been parsed. CLI11 keeps references to the fields of `flags` and
// writes to them after this function has returned, so they live on the heap, shared with the
// runner. `command` is captured by reference and must outlive the runner.
Runner DeclareScan(CLI::App& command) {
    auto flags = std::make_shared<Flags>();
    command.description(kDescription);
    command.footer(kFooter);
    // The empty group keeps this positional out of the help's option list. It takes a list, so
    // that a second name gets through the parser and the runner can name it in its own message.
    command.add_option("files", flags->files)->group("");
    const char* options = "Options";
    command.add_option("-s,--screen", flags->screen,
                       "screen ruling of the printed page, in lines per inch, or per centimetre as 60/cm")
        ->type_name("LPI")->group(options);
    command.add_option("-d,--dpi", flags->dpi, "resolution of the result, in dots per inch")->type_name("DPI")->group(options);
    command.add_option("--device", flags->device, "the scanner, by its SANE name (as --list-devices gives it); "
                                                  "needed when there are several")
        ->type_name("NAME")->group(options);
    command.add_option("--mode", flags->mode, "scan in gray or in colour (as the scanner is set otherwise)")
        ->type_name("gray|color")->group(options);
    command.add_option("--depth", flags->depth, "bits per sample of the scan")->type_name("8|16")->group(options);
    command.add_option("--source", flags->source, "where the scanner takes the page from, by its name (as flatbed, ADF)")
        ->type_name("NAME")->group(options);
    command.add_option("--batch", flags->batch,
                       "scan every page of the feeder until it is empty, page N to PATTERN with N in place of its %d "
                       "or %0Nd (out%03d.tif)")
        ->type_name("PATTERN")->group(options);
    // TakeAll keeps the value of every --set given, where another policy could keep just one or
    // refuse the repetition.
    command.add_option("--set", flags->settings,
                       "set any option of the scanner by the name its driver gives it (resolution, tl-x, br-y, ...); "
                       "repeatable, --mode, --depth and --source win over it")
        ->type_name("OPTION=VALUE")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->group(options);
    command.add_flag("--list-devices", flags->listDevices, "list the scanners found and exit")->group(options);
    command.add_option("-m,--method", flags->method, "1: leave out and repeat pixels; 2: average and interpolate (the default)")
        ->type_name("1|2")->group(options);
    command.add_option("--prefilter", flags->prefilter, "blur the scan at the screen period before the filter sees it")
        ->type_name("auto|on|off")->group(options);
    command.add_flag("-q,--quiet", flags->quiet, "no progress bar and no word on the chosen resolution")->group(options);
    command.add_option("--band-lines", flags->bandLines, "scan lines handed to the filter at a time")
        ->type_name("N")->group(kHostDeveloperGroup);

    return [&command, flags]() -> int {
        ScanOptions options;
        options.listDevices = flags->listDevices;
        // Listing the devices needs no output, screen or resolution, so these are neither required
        // nor parsed then. The options after this block are still checked: --list-devices with
        // --depth 12 fails.
        if (!options.listDevices) {
            const std::vector<std::string>& files = flags->files;
            // Counted, not judged by its text, so that --batch with an empty pattern still goes to
            // the pattern check.
            const bool batch = command.count("--batch") > 0;
            if (batch && !files.empty()) FailUsage("give OUTPUT or --batch PATTERN, not both");
            if (!batch && files.empty()) FailUsage("OUTPUT (or --batch PATTERN) is required");
            // Past the two checks above, more than one file can only mean a run without --batch,
            // and files[1] exists.
            if (files.size() > 1) FailUsage("one OUTPUT only (\"" + files[1] + "\" is extra)");
            if (batch && !HasPagePattern(flags->batch))
                FailUsage("--batch wants a name with %d or %0Nd for the page number (out%03d.tif), not \"" + flags->batch + "\"");
            options.batch = flags->batch;
            // In batch mode `files` is empty here and has no first element to read.
            if (!files.empty()) options.output = files[0];
            // Presence comes before parsing, since an option left out would reach its parser as
            // empty text.
            Require(command, "--screen");
            Require(command, "--dpi");
            options.screen = ParseScreen("--screen", flags->screen);
            options.dpi = ParseResolution("--dpi", flags->dpi);
        }
        // Copied without a count: a device left out and an empty name look the same from here on.
        options.device = flags->device;
        // From here on, an option that was not given leaves its field of ScanOptions at the
        // default.
        if (command.count("--mode")) {
            if (flags->mode != "gray" && flags->mode != "color") FailUsage("--mode wants gray or color, not \"" + flags->mode + "\"");
            options.mode = flags->mode;
        }
        if (command.count("--depth")) {
            if (flags->depth != "8" && flags->depth != "16") FailUsage("--depth wants 8 or 16, not \"" + flags->depth + "\"");
            // The check above lets through just "8" and "16", so stoi cannot throw.
            options.depth = std::stoi(flags->depth);
        }
        // Passed on unchecked, as the source names are the scanner's own.
        if (command.count("--source")) options.source = flags->source;
        for (const std::string& setting : flags->settings) {
            // Splits at the first '=', so a value may contain more of them: "a=b=c" gives the
            // option "a" and the value "b=c". "mode=" passes with an empty value, while "=Gray" is
            // refused for want of a name. The pairs keep the order of `settings`.
            const size_t equals = setting.find('=');
            if (equals == std::string::npos || equals == 0) FailUsage("--set wants OPTION=VALUE, not \"" + setting + "\"");
            options.settings.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
        }
        if (command.count("--method")) options.method = ParseMethod(flags->method);
        if (command.count("--band-lines")) options.bandLines = ParseCount("--band-lines", flags->bandLines, 1, 65535);
        if (command.count("--prefilter")) options.prefilter = ParsePrefilter(flags->prefilter);
        options.quiet = flags->quiet;
        RunScan(options);
        // Reached only when RunScan returns; an exception thrown on the way passes through to the
        // runner's caller.
        return kExitDone;
    };
}

}  // namespace cli
