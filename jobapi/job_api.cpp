// The job library's exports: each job is a job state of the filter's own
// kind with a blur job of its own beside it, which the filter calls directly
// in place of the blur component's entry, and the job's threads, which the
// blur job cuts its stream over. Everything else is the code of the five
// exports, run on the job's state.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "blur/blur_job.h"
#include "filter/filter_state.h"
#include "filter/htone_job.h"
#include "filter/job.h"
#include "jobapi/strip_columns.h"
#include "jobapi/worker_pool.h"

struct HtoneJob {
    filter::FilterState state{};
    blur::Job blur;
    std::unique_ptr<jobapi::WorkerPool> pool;  // none: one thread
    // The host's tasks put beside the next band.
    HtoneTask besideTask = nullptr;
    void* besideContext = nullptr;
    // Where the blur's strips put their rows when they reduce them themselves.
    blur::StripSink sink;
};

namespace {

int16_t RunBlur(void* blurJob, int32_t operation, BlurParams* params) {
    return static_cast<blur::Job*>(blurJob)->Run(operation, *params);
}

// The tasks put beside the next band, run now when no band took them.
void RunBeside(HtoneJob* job) {
    if (job->pool != nullptr) job->pool->RunBeside();
}

void HostTaskBeside(void* context, int index) {
    auto* job = static_cast<HtoneJob*>(context);
    job->besideTask(job->besideContext, static_cast<uint32_t>(index));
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
    RunBeside(job);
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
    if (job == nullptr) return 0;
    if (filter::StartJob(job->state, srcBand, dstBand, srcStride, dstStride) != 1) return 0;
    if (job->pool != nullptr && !jobapi::ReduceInStrips(job->state, job->blur, job->sink)) {
        platform::ShowErrorMessage("Memory Allocation Failure");
        return 0;
    }
    return 1;
}

HTONE_API int32_t HTONE_CALL HTONE_JobContinue(HtoneJob* job, BandRect* srcBand, BandRect* dstBand,
                                               const void* srcData, void* dstData) {
    if (job == nullptr) return 0;
    const int32_t result = filter::ContinueJob(job->state, srcBand, dstBand, srcData, dstData);
    RunBeside(job);
    return result;
}

HTONE_API int16_t HTONE_CALL HTONE_JobFinish(HtoneJob* job) {
    if (job == nullptr) return 0;
    RunBeside(job);
    return filter::EndJob(job->state);
}

HTONE_API int32_t HTONE_CALL HTONE_JobSetThreads(HtoneJob* job, uint32_t threads) {
    if (job == nullptr) return 0;
    RunBeside(job);
    const uint32_t wanted = threads == 0 ? static_cast<uint32_t>(jobapi::AvailableCores()) : threads;
    const int count = static_cast<int>(std::min<uint32_t>(wanted, blur::StripedStream::kMostStrips));
    if (job->pool != nullptr && job->pool->Threads() == count) return 1;
    std::unique_ptr<jobapi::WorkerPool> pool;
    if (count > 1) {
        pool = jobapi::WorkerPool::Create(count);
        if (pool == nullptr) return 0;
    }
    // A planned job's blur keeps the strips it was prepared with, now on
    // the new threads.
    job->blur.SetWorkers(pool.get());
    job->state.workers = pool.get();
    ScalerSetWorkersIn(&job->state.scaler, pool.get());
    job->pool = std::move(pool);
    return 1;
}

HTONE_API int32_t HTONE_CALL HTONE_JobRunTasks(HtoneJob* job, uint32_t count, HtoneTask task, void* context) {
    if (job == nullptr || task == nullptr) return 0;
    struct HostTasks {
        HtoneTask task;
        void* context;
    } host{task, context};
    // The pool counts its tasks in an int.
    for (uint32_t done = 0; done < count;) {
        const uint32_t round = std::min<uint32_t>(count - done, INT32_MAX);
        const uint32_t base = done;
        platform::ForEach(job->pool.get(), static_cast<int>(round),
                          [&host, base](int index) { host.task(host.context, base + static_cast<uint32_t>(index)); });
        done += round;
    }
    return 1;
}

HTONE_API int32_t HTONE_CALL HTONE_JobRunBeside(HtoneJob* job, uint32_t count, HtoneTask task, void* context) {
    if (job == nullptr || task == nullptr) return 0;
    if (job->pool == nullptr || count > static_cast<uint32_t>(INT32_MAX)) return HTONE_JobRunTasks(job, count, task, context);
    RunBeside(job);  // the tasks put beside before have their context in the job
    job->besideTask = task;
    job->besideContext = context;
    job->pool->Beside(static_cast<int>(count), &HostTaskBeside, job);
    return 1;
}

}  // extern "C"
