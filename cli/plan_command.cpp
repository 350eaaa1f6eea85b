// descreen plan: how a page will be scanned, before it is.
#include <CLI/CLI.hpp>

#include <memory>

#include "cli/command_line.h"
#include "cli/failure.h"
#include "cli/job.h"
#include "cli/options.h"

namespace cli {
namespace {

const char kDescription[] =
    "usage: descreen plan --scanner-dpi DPI --screen LPI --dpi DPI --size SIZE [options]\n"
    "       descreen plan --from SCAN --screen LPI|auto --dpi DPI [options]\n"
    "\n"
    "Tells how a page of the given size will be scanned: the path the filter\n"
    "takes, the scan resolution and size, the scale, the screen period and the\n"
    "band heights. With --from, the page is that scan file, and the plan also\n"
    "says whether descreen uses the scan as it is or reduces it first.";

// Holds the option values as raw text; they are converted only when the returned runner is called,
// so parsing the command line itself rejects no bad number.
struct Flags {
    std::string scannerDpi, screen, dpi, size, method, from;
};

}  // namespace

Runner DeclarePlan(CLI::App& command) {
    // CLI11 keeps references to these strings and fills them in after this function has returned.
    // They therefore live on the heap, and the runner's captured copy of the pointer keeps them
    // alive.
    auto flags = std::make_shared<Flags>();
    command.description(kDescription);
    const char* options = "Options";
    command.add_option("--scanner-dpi", flags->scannerDpi, "resolution the scanner scans at")->type_name("DPI")->group(options);
    command.add_option("-s,--screen", flags->screen,
                       "screen ruling of the print, in lines per inch, or per centimetre as 60/cm; auto measures it on "
                       "the scan of --from")
        ->type_name("LPI")->group(options);
    command.add_option("-d,--dpi", flags->dpi, "resolution of the result")->type_name("DPI")->group(options);
    command.add_option("--size", flags->size,
                       "the page: WIDTHxHEIGHT with a unit in, mm or px (pixels at the scanner resolution), or A4, A3, "
                       "letter or legal")
        ->type_name("SIZE")->group(options);
    command.add_option("--from", flags->from, "the page is this scan file, at its own resolution unless --scanner-dpi is given")
        ->type_name("SCAN")->group(options);
    command.add_option("-m,--method", flags->method, "1: leave out and repeat pixels; 2: average and interpolate (the default)")
        ->type_name("1|2")->group(options);

    // Captures the command by reference, so the command must outlive the runner. Call it only
    // after parsing, because count() and the flag strings have nothing to say before that.
    return [&command, flags]() -> int {
        PlanOptions options;
        // Counting occurrences tells an option given with an empty value from one not given, so an
        // empty --from gets its own message below.
        const bool from = command.count("--from") > 0;
        if (from && command.count("--size")) FailUsage("--from and --size both give the page; give one");
        if (from && flags->from.empty()) FailUsage("--from wants a scan file");
        if (!from) Require(command, "--scanner-dpi");
        Require(command, "--screen");
        Require(command, "--dpi");
        if (!from) Require(command, "--size");
        options.from = flags->from;
        if (command.count("--scanner-dpi")) options.scannerDpi = ParseResolution("--scanner-dpi", flags->scannerDpi);
        // The word auto is caught before ParseScreen sees it. It needs a scan to measure, so it is
        // refused without --from, and options.screen then keeps its initial value.
        if (flags->screen == "auto") {
            if (!from) FailUsage("--screen auto measures the screen of a scan; give the scan with --from SCAN");
            options.measureScreen = true;
        } else {
            options.screen = ParseScreen("--screen", flags->screen);
        }
        options.dpi = ParseResolution("--dpi", flags->dpi);
        // Stays after the --scanner-dpi step: ParseSize receives the whole options record, and a
        // size in px counts pixels at that resolution.
        if (!from) ParseSize(flags->size, options);
        if (command.count("--method")) options.method = ParseMethod(flags->method);
        RunPlan(options);
        return kExitDone;
    };
}

}  // namespace cli
