// descreen scan: the scanner's pages through the same job as a file's rows.
// The device is opened and set up as asked, the filter plans the scan with
// the device's best resolution as the scanner's, the device scans at the
// lowest resolution it offers at or above the planned one, and each page's
// rows go to the filter as sane_read delivers them.
#include <csignal>
#include <cmath>
#include <exception>
#include <cstdio>

#include <sane/saneopts.h>

#include "cli/failure.h"
#include "cli/job.h"
#include "cli/job_plan.h"
#include "cli/output_file.h"
#include "cli/sane/device.h"
#include "cli/sane/frame_reader.h"
#include "cli/samples.h"
#include "cli/signals.h"

namespace cli {
namespace {

using sane::Device;

std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

std::string Dpi(double dpi) {
    char text[32];
    std::snprintf(text, sizeof text, "%g dpi", dpi);
    return text;
}

// The device's own name for the gray or colour mode.
std::string DeviceMode(const Device& device, const std::string& mode) {
    const std::vector<std::string> modes = device.Choices(SANE_NAME_SCAN_MODE);
    if (modes.empty()) Fail(device.Name() + ": the scanner has no scan mode to choose (--mode)");
    for (const std::string& offered : modes) {
        const std::string word = Lower(offered);
        if (mode == "gray" && (word.rfind("gray", 0) == 0 || word.rfind("grey", 0) == 0)) return offered;
        if (mode == "color" && (word.rfind("color", 0) == 0 || word.rfind("colour", 0) == 0)) return offered;
    }
    Fail(device.Name() + ": the scanner has no " + mode + " mode; its modes: " + Joined(modes));
}

std::string DeviceSource(const Device& device, const std::string& source) {
    const std::vector<std::string> sources = device.Choices(SANE_NAME_SCAN_SOURCE);
    for (const std::string& offered : sources)
        if (Lower(offered) == Lower(source)) return offered;
    Fail(device.Name() + ": the scanner has no source \"" + source + "\"; its sources: " + (sources.empty() ? "none to choose" : Joined(sources)));
}

// Sets the device up: the mode and source flags first (other options depend
// on them), then --set in order, then the depth. A flag wins over a --set of
// the same option. Gives the resolution that --set fixed, if any.
std::optional<double> SetUp(Device& device, const ScanOptions& options) {
    if (!options.mode.empty()) device.Set(SANE_NAME_SCAN_MODE, DeviceMode(device, options.mode), "--mode " + options.mode);
    if (!options.source.empty()) device.Set(SANE_NAME_SCAN_SOURCE, DeviceSource(device, options.source), "--source " + options.source);
    std::optional<std::string> resolution;
    for (const auto& [option, value] : options.settings) {
        if ((option == SANE_NAME_SCAN_MODE && !options.mode.empty()) || (option == SANE_NAME_SCAN_SOURCE && !options.source.empty()) ||
            (option == SANE_NAME_BIT_DEPTH && options.depth))
            continue;
        if (option == SANE_NAME_SCAN_RESOLUTION) {
            resolution = value;
            continue;
        }
        device.Set(option, value, "--set " + option + "=" + value);
    }
    if (options.depth) {
        const std::string depth = std::to_string(*options.depth);
        if (!device.Has(SANE_NAME_BIT_DEPTH)) {
            if (*options.depth != 8) Fail(device.Name() + ": the scanner has no bit depth to choose (--depth)");
        } else {
            device.Set(SANE_NAME_BIT_DEPTH, depth, "--depth " + depth);
        }
    }
    if (!resolution) return std::nullopt;
    char* end = nullptr;
    const double dpi = std::strtod(resolution->c_str(), &end);
    if (resolution->empty() || *end != '\0' || !(dpi >= 1 && dpi <= 65535))
        FailUsage("--set resolution wants a resolution in dpi, not \"" + *resolution + "\"");
    return device.SetResolution(dpi);
}

uint16_t WholeDpi(const Device& device, double dpi) {
    const long whole = std::lround(dpi);
    if (whole < 1 || whole > 65535) Fail(device.Name() + ": the scanner's resolution " + Dpi(dpi) + " is out of range");
    return uint16_t(whole);
}

std::string OpenedName(const ScanOptions& options) {
    if (!options.device.empty()) return options.device;
    const std::vector<sane::DeviceEntry> devices = sane::FindDevices();
    if (devices.size() == 1) return devices[0].name;
    if (devices.empty()) Fail("no scanner found");
    Fail("several scanners found; choose one with --device: " + sane::DescribeDevices(devices));
}

void ListDevices() {
    const std::vector<sane::DeviceEntry> devices = sane::FindDevices();
    if (devices.empty()) std::fputs("no scanner found\n", stderr);
    for (const sane::DeviceEntry& device : devices)
        std::printf("%s\t%s %s (%s)\n", device.name.c_str(), device.vendor.c_str(), device.model.c_str(), device.type.c_str());
}

void ScanPages(const ScanOptions& options) {
    if (options.listDevices) {
        ListDevices();
        return;
    }
    Device device(OpenedName(options));
    const std::optional<double> fixed = SetUp(device, options);

    // The plan's scan resolution does not depend on the page: a small page tells it before the scan.
    const SANE_Parameters before = device.Parameters();
    const int samples = before.format == SANE_FRAME_GRAY ? 1 : 3;
    const int bits = before.depth == 16 ? 16 : 8;
    const sane::Resolutions offer = device.OfferedResolutions();
    const uint16_t scannerDpi = WholeDpi(device, fixed ? *fixed : offer.Best());
    const PlannedJob probe = PlanJob(FilterJob().get(), scannerDpi, options.screen, options.dpi, options.method, FilterPixelType(samples, bits), 100, 100);
    const double planned = probe.plan.scanResolution;
    double scanDpi = scannerDpi;
    if (!fixed) {
        const std::optional<double> chosen = offer.AtOrAbove(planned);
        if (!chosen) Fail(device.Name() + ": the scanner offers no resolution at or above " + Dpi(planned) + " (" + offer.Describe() + ")");
        scanDpi = device.SetResolution(*chosen);
        if (scanDpi < planned - 1e-6)
            Fail(device.Name() + ": the scanner took " + Dpi(scanDpi) + " when asked for " + Dpi(*chosen) + ", below the planned " + Dpi(planned));
    }
    const uint16_t rowsDpi = WholeDpi(device, scanDpi);
    if (!options.quiet) {
        std::string said = "descreen: " + device.Name() + " scans at " + Dpi(rowsDpi) + "; the filter planned " + Dpi(planned) +
                           " for a scanner of " + Dpi(scannerDpi) + (fixed ? " (--set resolution)" : " (the scanner's best)");
        if (rowsDpi > planned) said += ", to which descreen reduces the scan";
        std::fprintf(stderr, "%s\n", said.c_str());
    }

    DescreenOptions job;
    job.screen = options.screen;
    job.dpi = options.dpi;
    job.method = options.method;
    job.prefilter = options.prefilter;
    job.bandLines = options.bandLines;
    job.quiet = options.quiet;
    // One thread: the scanner sets the pace, and a driver's reader process
    // or thread is best left alone with the one thread that talks to it.
    job.threads = 1;

    const bool batch = !options.batch.empty();
    unsigned pages = 0;
    for (uint32_t page = 0;; ++page) {
        const std::string output = batch ? PagePath(options.batch, page) : options.output;
        const FileFormat format = FormatOfName(output).value_or(FileFormat::Tiff);
        ResolveOutput(output);  // an output that cannot be written fails before the page is scanned
        const std::string pageName = "page " + std::to_string(page + 1);
        const SANE_Status status = device.Start();
        if (status == SANE_STATUS_NO_DOCS && batch && page > 0) break;
        if (status != SANE_STATUS_GOOD) Fail(device.Name() + ": " + sane::StatusText(status) + (batch ? " (" + pageName + ")" : ""));
        const SANE_Parameters frame = device.Parameters();
        sane::CheckFrame(device, frame);

        RasterInfo info;
        info.format = format;
        info.width = uint32_t(frame.pixels_per_line);
        info.height = uint32_t(frame.lines);
        info.samples = frame.format == SANE_FRAME_RGB ? 3 : 1;
        info.bits = frame.depth;
        info.xDpi = info.yDpi = double(rowsDpi);
        // A scan's rows run from the top left, which a TIFF says.
        if (format == FileFormat::Tiff) info.orientation = 1;
        sane::FrameReader reader(device, frame, info);
        DescreenRows(job, reader, {scannerDpi, rowsDpi}, output, format, pageName, [&reader]() { reader.Finish(); });
        ++pages;
        if (batch && !options.quiet) std::fprintf(stderr, "descreen: %s: %s\n", pageName.c_str(), output.c_str());
        if (!batch) break;
    }
    device.Cancel();
    if (batch && !options.quiet) std::fprintf(stderr, "descreen: the feeder is empty after %u pages\n", pages);
}

}  // namespace

void RunScan(const ScanOptions& options) {
    DeferInterruptions();
    // Drivers talk to their reader processes and threads through pipes: one
    // that the driver closes (on a cancelled or refused page) must not end
    // the command. A closed OUTPUT pipe then fails the write, with its message.
    std::signal(SIGPIPE, SIG_IGN);
    sane::Session session;
    int signal = 0;
    std::exception_ptr failed;
    std::string message;
    int status = kExitDone;
    try {
        ScanPages(options);
    } catch (const sane::Interrupted& interrupted) {
        signal = interrupted.signal;
    } catch (const Failure& failure) {
        failed = std::current_exception();
        message = std::string("descreen: ") + failure.what() + "\n";
        status = failure.status();
    } catch (const std::exception& error) {
        failed = std::current_exception();
        message = std::string("descreen: ") + error.what() + "\n";
        status = kExitFailed;
    }
    // The device is closed and the page's temporary file gone by now.
    if (signal == 0) signal = PendingInterruption();
    if (signal != 0) session.End(128 + signal, "");
    else session.End(status, message);
    if (signal != 0) DieOfInterruption(signal);
    StopDeferring();
    if (failed) std::rethrow_exception(failed);
}

}  // namespace cli
