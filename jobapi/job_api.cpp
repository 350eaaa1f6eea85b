// The job library's exports: each job is a job state of the filter's own
// kind with a blur job of its own beside it, which the filter calls directly
// in place of the blur component's entry. Everything else is the code of the
// five exports, run on the job's state.
#include <new>

#include "blur/blur_job.h"
#include "filter/filter_state.h"
#include "filter/htone_job.h"
#include "filter/job.h"

struct HtoneJob {
    filter::FilterState state{};
    blur::Job blur;
};

namespace {

int16_t RunBlur(void* blurJob, int32_t operation, BlurParams* params) {
    return static_cast<blur::Job*>(blurJob)->Run(operation, *params);
}

}  // namespace

extern "C" {

HTONE_API HtoneJob* HTONE_CALL HTONE_JobCreate(void) {
    auto* job = new (std::nothrow) HtoneJob;
    if (job == nullptr) return nullptr;
    job->state.blurCore = &RunBlur;
    job->state.blurJob = &job->blur;
    return job;
}

HTONE_API void HTONE_CALL HTONE_JobFree(HtoneJob* job) {
    if (job == nullptr) return;
    // Harmless on a job that holds nothing: no buffer, no open resampler.
    filter::EndJob(job->state);
    delete job;
}

HTONE_API int32_t HTONE_CALL HTONE_JobParameter(HtoneJob* job, const ScanRequest* request, ScanPlan* plan,
                                                BandRect* srcBand, BandRect* dstBand) {
    return job == nullptr ? 0 : filter::PlanJob(job->state, request, plan, srcBand, dstBand);
}

HTONE_API int32_t HTONE_CALL HTONE_JobNegotiate(HtoneJob* job, BandRect* srcBand, BandRect* dstBand) {
    return job == nullptr ? 0 : filter::NegotiateJob(job->state, srcBand, dstBand);
}

HTONE_API int32_t HTONE_CALL HTONE_JobStart(HtoneJob* job, BandRect* srcBand, BandRect* dstBand,
                                            uint32_t srcStride, uint32_t dstStride) {
    return job == nullptr ? 0 : filter::StartJob(job->state, srcBand, dstBand, srcStride, dstStride);
}

HTONE_API int32_t HTONE_CALL HTONE_JobContinue(HtoneJob* job, BandRect* srcBand, BandRect* dstBand,
                                               const void* srcData, void* dstData) {
    return job == nullptr ? 0 : filter::ContinueJob(job->state, srcBand, dstBand, srcData, dstData);
}

HTONE_API int16_t HTONE_CALL HTONE_JobFinish(HtoneJob* job) {
    return job == nullptr ? 0 : filter::EndJob(job->state);
}

}  // extern "C"
