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

bool Accepted(const Planner& filter, ScanRequest request, uint16_t screen, uint16_t dpi) {
    request.screenRuling = screen;
    request.outputResolution = dpi;
    request.outputWidth = request.outputLines = 100;
    ScanPlan plan{};
    BandRect src{}, dst{};
    return filter(&request, &plan, &src, &dst) == 1;
}

// The values from 1 to `top` for which `works` holds, as the user reads
// them: "from 19 up", "from 19 to 240", or "" when none does.
template <typename Works>
std::string Span(uint32_t top, const char* unit, Works works) {
    uint32_t first = 0, last = 0;
    for (uint32_t value = 1; value <= top; ++value) {
        if (!works(value)) continue;
        if (first == 0) first = value;
        last = value;
    }
    if (first == 0) return "";
    const std::string from = "from " + std::to_string(first) + " " + unit;
    return last == top ? from + " up" : from + " to " + std::to_string(last) + " " + unit;
}

// What the filter would take instead of a refused job: other rulings at
// the same resolutions, else other output resolutions for this ruling.
std::string WhatWouldWork(const Planner& filter, const ScanRequest& request) {
    const uint16_t scanner = request.scannerResolution, screen = request.screenRuling, dpi = request.outputResolution;
    const std::string rulings = Span(1000, "lpi", [&](uint32_t lpi) { return Accepted(filter, request, uint16_t(lpi), dpi); });
    if (!rulings.empty())
        return "at " + std::to_string(scanner) + " dpi, rulings " + rulings + " can be descreened at " + std::to_string(dpi) + " dpi";
    const std::string outputs = Span(2400, "dpi", [&](uint32_t out) { return Accepted(filter, request, screen, uint16_t(out)); });
    if (!outputs.empty())
        return "at " + std::to_string(scanner) + " dpi, a " + std::to_string(screen) + " lpi print can be descreened " + outputs;
    return "no ruling can be descreened from a " + std::to_string(scanner) + " dpi scan; scan at a higher resolution";
}

}  // namespace

FilterJob::FilterJob(unsigned threads) : job_(HTONE_JobCreate()) {
    if (job_ == nullptr) Fail("the filter could not make a job (it may be short of memory)");
    if (HTONE_JobSetThreads(job_, threads) != 1) {
        HTONE_JobFree(job_);
        Fail("the filter could not start " + std::to_string(threads) + " threads");
    }
}

PlannedJob PlanJobWith(const Planner& filter, uint16_t scannerDpi, uint16_t screen, uint16_t dpi, uint16_t method, uint16_t pixelType,
                   uint32_t outputWidth, uint32_t outputLines) {
    if (outputWidth > kMaxSide || outputLines > kMaxSide)
        Fail("the output would be " + Size(outputWidth, outputLines) + " pixels, more than descreen makes (" +
             std::to_string(kMaxSide) + " a side); choose a lower --dpi");
    PlannedJob job;
    job.request = ScanRequest{scannerDpi, screen, dpi, method, pixelType, outputWidth, outputLines};
    job.blurPath = TakesBlurPath(screen, dpi);
    if (filter(&job.request, &job.plan, &job.srcBand, &job.dstBand) != 1) {
        // The filter gives no reason. The scan resolution does not depend on
        // the page size: a small page with the same numbers tells it, and so
        // whether this page's scan is too large for the filter.
        ScanRequest probe = job.request;
        probe.outputWidth = probe.outputLines = 100;
        ScanPlan probePlan{};
        BandRect probeSrc{}, probeDst{};
        if (filter(&probe, &probePlan, &probeSrc, &probeDst) == 1)
            FailWhenTooLarge(probePlan.scanResolution, dpi, outputWidth, outputLines);
        Fail("the filter refused the job: " + WhatWouldWork(filter, job.request));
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

PlannedJob PlanJob(HtoneJob* filter, uint16_t scannerDpi, uint16_t screen, uint16_t dpi, uint16_t method,
                   uint16_t pixelType, uint32_t outputWidth, uint32_t outputLines) {
    const Planner onJob = [filter](const ScanRequest* request, ScanPlan* plan, BandRect* src, BandRect* dst) {
        return HTONE_JobParameter(filter, request, plan, src, dst);
    };
    return PlanJobWith(onJob, scannerDpi, screen, dpi, method, pixelType, outputWidth, outputLines);
}

}  // namespace cli
