#include "cli/job_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/failure.h"
#include "cli/raster.h"

namespace cli {
namespace {

// The scan size the filter holds is 16 bits a side.
constexpr double kMaxScanSide = 65535;

// Jobs above 133 dpi go through the blur component when the screen is
// finer than the output or the output is above 200 dpi.
bool TakesBlurPath(uint16_t screen, uint16_t dpi) { return dpi > 200 || (dpi > 133 && screen < dpi); }

// Scan pixels per output pixel as the filter computes it: cut, not rounded, to four decimals.
double PlanScale(uint16_t scanDpi, uint16_t dpi) {
    return std::trunc(double(scanDpi) / double(dpi) * 10000.0) / 10000.0;
}

std::string Size(uint32_t width, uint32_t lines) { return std::to_string(width) + "x" + std::to_string(lines); }

}  // namespace

uint32_t OutputPixels(double inches, double dpi) {
    const double pixels = std::round(inches * dpi);
    return pixels < 1 ? 1 : pixels > 4e9 ? 4000000000u : uint32_t(pixels);
}

namespace {

// The scan for `outputWidth` x `outputLines` at `scanDpi`, as the filter sizes it.
void FailWhenTooLarge(uint16_t scanDpi, uint16_t dpi, uint32_t outputWidth, uint32_t outputLines) {
    const double scale = PlanScale(scanDpi, dpi);
    const double scanWidth = std::trunc(outputWidth * scale), scanLines = std::trunc(outputLines * scale);
    if (scanWidth > kMaxScanSide || scanLines > kMaxScanSide)
        Fail("the scan would be " + Size(uint32_t(scanWidth), uint32_t(scanLines)) + " pixels at " + std::to_string(scanDpi) +
             " dpi, more than the filter takes (65535 a side); descreen a smaller part of the page");
}

}  // namespace

PlannedJob PlanJob(uint16_t scannerDpi, uint16_t screen, uint16_t dpi, uint16_t method, uint16_t pixelType,
                   uint32_t outputWidth, uint32_t outputLines) {
    if (outputWidth > kMaxSide || outputLines > kMaxSide)
        Fail("the output would be " + Size(outputWidth, outputLines) + " pixels, more than descreen makes (" +
             std::to_string(kMaxSide) + " a side); choose a lower --dpi");
    PlannedJob job;
    job.request = ScanRequest{scannerDpi, screen, dpi, method, pixelType, outputWidth, outputLines};
    job.blurPath = TakesBlurPath(screen, dpi);
    if (HTONE_Parameter(&job.request, &job.plan, &job.srcBand, &job.dstBand) != 1) {
        // The filter gives no reason. The scan resolution does not depend on
        // the page size: a small page with the same numbers tells it, and so
        // whether this page's scan is too large for the filter.
        ScanRequest probe = job.request;
        probe.outputWidth = probe.outputLines = 100;
        ScanPlan probePlan{};
        BandRect probeSrc{}, probeDst{};
        if (HTONE_Parameter(&probe, &probePlan, &probeSrc, &probeDst) == 1)
            FailWhenTooLarge(probePlan.scanResolution, dpi, outputWidth, outputLines);
        Fail(std::string("the filter refused the job") +
             (job.blurPath ? " (its blur component does not take this scan)" : ""));
    }
    const uint16_t scanDpi = job.plan.scanResolution;
    job.scale = PlanScale(scanDpi, dpi);
    job.screenPeriod = std::max(2u, (unsigned(scanDpi) + screen - 1) / screen);
    // A filter that keeps only 16 bits of each scan side would have wrapped.
    FailWhenTooLarge(scanDpi, dpi, outputWidth, outputLines);
    if (job.plan.scanWidth == 0 || job.plan.scanLines == 0)
        Fail("the image is too small to descreen: the scan would be " + Size(job.plan.scanWidth, job.plan.scanLines) + " pixels");
    return job;
}

std::string DescribePlan(const PlannedJob& job) {
    const ScanRequest& request = job.request;
    const ScanPlan& plan = job.plan;
    char text[1024];
    const char* how = plan.scanResolution == request.scannerResolution ? "the scanner's own resolution"
                      : plan.scanResolution == request.scannerResolution / 2 ? "half the scanner's resolution"
                                                                             : "a third of the scanner's resolution";
    std::snprintf(text, sizeof text,
                  "path:            %s\n"
                  "scan resolution: %u dpi (%s)\n"
                  "scan size:       %u x %u pixels\n"
                  "output size:     %u x %u pixels at %u dpi\n"
                  "scale:           %.4f scan pixels per output pixel\n"
                  "screen period:   %u scan pixels%s\n"
                  "source band:     %d lines\n"
                  "output band:     %d lines\n",
                  job.blurPath ? "blur (blurred at the screen period, then resampled)"
                               : "direct (the filter resamples only; descreen blurs the scan first unless --prefilter off)",
                  unsigned(plan.scanResolution), how, unsigned(plan.scanWidth), unsigned(plan.scanLines),
                  unsigned(request.outputWidth), unsigned(request.outputLines), unsigned(request.outputResolution),
                  job.scale, unsigned(job.screenPeriod), job.blurPath ? "" : " (for the prefilter; the filter does not blur)",
                  int(job.srcBand.bottom - job.srcBand.top), int(job.dstBand.bottom - job.dstBand.top));
    return text;
}

}  // namespace cli
