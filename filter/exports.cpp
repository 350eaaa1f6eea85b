// The five exports: the calls of a job, on the process's one job.
#include "filter/filter_state.h"
#include "filter/job.h"

using filter::filterState;

// Keeps no state of its own: each call works on the shared filterState, whose recorded stage
// decides whether negotiating, starting or continuing may go ahead.
extern "C" HTONE_API int32_t HTONE_CALL HTONE_Parameter(const ScanRequest* request, ScanPlan* plan,
                                                        BandRect* srcBand, BandRect* dstBand) {
    return filter::PlanJob(filterState, request, plan, srcBand, dstBand);
}

// An accepted proposal rewrites srcBand, but dstBand only when the height was raised.
extern "C" HTONE_API int32_t HTONE_CALL HTONE_Negotiate(BandRect* srcBand, BandRect* dstBand) {
    return filter::NegotiateJob(filterState, srcBand, dstBand);
}

// A 0 can come with the blur buffer already held, so HTONE_Finish is still due.
extern "C" HTONE_API int32_t HTONE_CALL HTONE_Start(BandRect* srcBand, BandRect* dstBand, uint32_t srcStride,
                                                    uint32_t dstStride) {
    return filter::StartJob(filterState, srcBand, dstBand, srcStride, dstStride);
}

// The last band returns 1 with srcBand zeroed; a failed or stalled band zeroes it too, but returns
// 0.
extern "C" HTONE_API int32_t HTONE_CALL HTONE_Continue(BandRect* srcBand, BandRect* dstBand, const void* srcData,
                                                       void* dstData) {
    return filter::ContinueJob(filterState, srcBand, dstBand, srcData, dstData);
}

// Checks no stage, so it may follow a refused start or a failed band.
extern "C" HTONE_API int16_t HTONE_CALL HTONE_Finish(void) { return filter::EndJob(filterState); }
