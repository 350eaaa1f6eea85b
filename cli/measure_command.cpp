// descreen measure: finds the halftone screen of a scan.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>

#include "cli/command_line.h"
#include "cli/failure.h"
#include "cli/measure_scan.h"
#include "cli/options.h"
#include "cli/raster.h"
#include "cli/std_streams.h"

namespace cli {
namespace {

// The 400 dpi is only text here. The limit applied is DESCREEN_MIN_MEASURE_DPI in MeasureScanFile,
// so the two have to be kept in step.
const char kDescription[] =
    "usage: descreen measure SCAN [--json] [--scanner-dpi DPI]\n"
    "\n"
    "Finds whether a scan carries a halftone screen and, if it does, its ruling\n"
    "and the angle of each distinct screen (counter-clockwise, in [0, 90)), from\n"
    "the spectra of tiles spread over the page. SCAN is a TIFF, PNG or JPEG\n"
    "file, or - for standard input; every page of a multi-page TIFF is measured.\n"
    "Scans under 400 dpi are not measured: there a screen cannot be told from\n"
    "the coarser one it folds into.";

// The runner below sets these statuses, so a change there has to be repeated in this text.
const char kFooter[] =
    "Exit status: 0 measured (a screen or none); 1 unreadable scan, or one too\n"
    "coarse or too small to measure; 2 bad command line.";

struct Flags {
    std::string scan, scannerDpi;
    bool json = false;
};

}  // namespace

Runner DeclareMeasure(CLI::App& command) {
    // Shared with the runner, because the parser writes into these fields after this function has
    // returned. `command` is captured by reference and must outlive the runner too.
    auto flags = std::make_shared<Flags>();
    command.description(kDescription);
    command.footer(kFooter);
    // The empty group keeps the argument out of the option list in the help. It is not marked as
    // required, so the runner itself reports a missing one.
    command.add_option("scan", flags->scan)->group("");
    const char* options = "Options";
    command.add_flag("--json", flags->json, "one JSON object a page on standard output instead of words")->group(options);
    command.add_option("--scanner-dpi", flags->scannerDpi, "resolution of the scan, when the file has none or a wrong one")
        ->type_name("DPI")->group(options);

    return [&command, flags]() -> int {
        if (command.count("scan") == 0) FailUsage("descreen measure wants a SCAN file");
        std::optional<uint16_t> scannerDpi;
        if (command.count("--scanner-dpi")) scannerDpi = ParseResolution("--scanner-dpi", flags->scannerDpi);
        std::optional<SpooledInput> spooled;
        // Standard input can be read only once, but the path is opened again for the page count
        // and for each page. The spooled copy stays alive until the runner returns.
        if (flags->scan == "-") spooled.emplace();
        const std::string path = spooled ? spooled->Path() : flags->scan;
        const std::string name = spooled ? "standard input" : flags->scan;
        int status = kExitDone;
        try {
            const uint32_t pages = CountPages(path);
            for (uint32_t page = 0; page < pages; ++page) {
                const std::string pageName = pages > 1 ? name + " page " + std::to_string(page + 1) : name;
                const ScanMeasurement measurement = MeasureScanFile(path, page, pageName, scannerDpi);
                const int kind = measurement.finding.kind;
                // One page that cannot be measured makes the whole run end with 1, but the
                // remaining pages are still measured and printed. Finding no screen is a result,
                // not a failure.
                if (kind == DESCREEN_SCREEN_TOO_COARSE || kind == DESCREEN_SCREEN_TOO_SMALL) status = kExitFailed;
                std::string line;
                if (flags->json) {
                    line = MeasurementJson(measurement);
                    // Position 1 is just after the opening brace, so the second page starts with
                    // {"page": 2, and the other members follow. This relies on MeasurementJson
                    // returning an object that starts with its brace and is not empty.
                    if (pages > 1) line.insert(1, "\"page\": " + std::to_string(page + 1) + ", ");
                } else {
                    line = (pages > 1 ? "page " + std::to_string(page + 1) + ": " : std::string()) + DescribeMeasurement(measurement);
                }
                std::printf("%s\n", line.c_str());
            }
        } catch (const Failure& failure) {
            std::string message = failure.what();
            // Messages from the readers start with the path, here that of the spooled copy, which
            // means nothing to the user. Only a leading path is replaced by "standard input"; the
            // exit status is kept.
            if (spooled && message.rfind(path, 0) == 0) message = name + message.substr(path.size());
            throw Failure(failure.status(), message);
        }
        std::fflush(stdout);
        return status;
    };
}

}  // namespace cli
