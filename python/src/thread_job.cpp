#include "python/src/thread_job.h"

#include <new>

#include "cli/signals.h"

namespace pydescreen {
namespace {

struct OwnedJob {
    HtoneJob* job = nullptr;
    ~OwnedJob() { HTONE_JobFree(job); }
};

thread_local OwnedJob threadJob;

// HTONE_JobSetThreads where the job library has it: the call names a
// dependent argument, so a library without it leaves the overload below.
template <typename Job>
auto SetThreads(Job* job, uint32_t threads, int) -> decltype(HTONE_JobSetThreads(job, threads), bool()) {
    return HTONE_JobSetThreads(job, threads) == 1;
}
template <typename Job>
bool SetThreads(Job*, uint32_t, long) {
    return false;
}

template <typename Job>
constexpr auto HasThreads(int) -> decltype(HTONE_JobSetThreads(static_cast<Job*>(nullptr), 1u), true) {
    return true;
}
template <typename Job>
constexpr bool HasThreads(long) {
    return false;
}

}  // namespace

HtoneJob* ThreadJob() {
    if (threadJob.job == nullptr) {
        threadJob.job = HTONE_JobCreate();
        if (threadJob.job == nullptr) throw std::bad_alloc();
    }
    return threadJob.job;
}

void SetThreadJobThreads(uint32_t threads) { SetThreads(ThreadJob(), threads, 0); }

bool JobThreadsAvailable() { return HasThreads<HtoneJob>(0); }

}  // namespace pydescreen

// The five exports, on the calling thread's job.
extern "C" {

int32_t HTONE_CALL HTONE_Parameter(const ScanRequest* request, ScanPlan* plan, BandRect* srcBand, BandRect* dstBand) {
    return HTONE_JobParameter(pydescreen::ThreadJob(), request, plan, srcBand, dstBand);
}

int32_t HTONE_CALL HTONE_Negotiate(BandRect* srcBand, BandRect* dstBand) {
    return HTONE_JobNegotiate(pydescreen::ThreadJob(), srcBand, dstBand);
}

int32_t HTONE_CALL HTONE_Start(BandRect* srcBand, BandRect* dstBand, uint32_t srcStride, uint32_t dstStride) {
    return HTONE_JobStart(pydescreen::ThreadJob(), srcBand, dstBand, srcStride, dstStride);
}

int32_t HTONE_CALL HTONE_Continue(BandRect* srcBand, BandRect* dstBand, const void* srcData, void* dstData) {
    return HTONE_JobContinue(pydescreen::ThreadJob(), srcBand, dstBand, srcData, dstData);
}

int16_t HTONE_CALL HTONE_Finish(void) { return HTONE_JobFinish(pydescreen::ThreadJob()); }

}  // extern "C"

// Interruptions belong to the interpreter: Ctrl-C raises KeyboardInterrupt
// between calls, and the command's handlers, which end the process, are not
// installed. The output's temporary file is unnamed on Linux, so an
// interruption leaves nothing; a named one left by a killed process is
// removed by the next job writing in that folder.
namespace cli {

void WatchInterruptions() {}
bool RemoveOnInterruption(const std::string&) { return true; }
void ForgetRemoval() {}
InterruptionsHeld::InterruptionsHeld() {}
InterruptionsHeld::~InterruptionsHeld() {}

}  // namespace cli
