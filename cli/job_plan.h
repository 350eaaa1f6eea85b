// Planning a job with the filter, for both commands: the request from the
// page and the wanted resolution, the filter's plan, and what the filter
// does not say itself but a user about to scan wants to know (the path,
// the scale and the screen period, which follow from the same numbers).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "filter/htone32.h"
#include "filter/htone_job.h"

namespace cli {

struct PlannedJob {
    ScanRequest request{};
    ScanPlan plan{};
    BandRect srcBand{}, dstBand{};
    bool blurPath = false;
    double scale = 0;          // scan pixels per output pixel, cut to four decimals
    uint32_t screenPeriod = 0;  // scan pixels per screen line, for the blur
};

// The filter job the command runs and plans with: a job of the job library,
// so that a page's blur can run on several threads.
class FilterJob {
public:
    // A job on `threads` threads. Fails with a one-line reason when the job
    // or its threads cannot be had.
    explicit FilterJob(unsigned threads = 1);
    ~FilterJob() { HTONE_JobFree(job_); }
    FilterJob(const FilterJob&) = delete;
    FilterJob& operator=(const FilterJob&) = delete;

    HtoneJob* get() const { return job_; }

private:
    HtoneJob* job_;
};

// Pixels of `inches` at `dpi`, rounded, at least 1.
uint32_t OutputPixels(double inches, double dpi);

// Plans a job with `filter`, a call with the arguments and result of
// HTONE_Parameter (which it may call again with other requests, to say what
// would work). Fails with a one-line reason when the output would be too
// large, when the scan would exceed what the filter takes, or when the
// filter refuses the job.
using Planner = std::function<int32_t(const ScanRequest*, ScanPlan*, BandRect*, BandRect*)>;
PlannedJob PlanJobWith(const Planner& filter, uint16_t scannerDpi, uint16_t screen, uint16_t dpi, uint16_t method,
                       uint16_t pixelType, uint32_t outputWidth, uint32_t outputLines);
// The same on a job of the job library (HTONE_JobParameter), and with the
// five exports (HTONE_Parameter, in job_plan_exports.cpp, for a host whose
// exports run a job of its own).
PlannedJob PlanJob(HtoneJob* filter, uint16_t scannerDpi, uint16_t screen, uint16_t dpi, uint16_t method, uint16_t pixelType,
                   uint32_t outputWidth, uint32_t outputLines);
PlannedJob PlanJob(uint16_t scannerDpi, uint16_t screen, uint16_t dpi, uint16_t method, uint16_t pixelType,
                   uint32_t outputWidth, uint32_t outputLines);

// The plan as lines of text for the user.
std::string DescribePlan(const PlannedJob& job);

}  // namespace cli
