#include "python/src/thread_job.h"

#include <new>
#include <string>

#include "cli/failure.h"
#include "cli/signals.h"

namespace pydescreen {
namespace {

struct OwnedJob {
    HtoneJob* job = nullptr;
    ~OwnedJob() { HTONE_JobFree(job); }
};

thread_local OwnedJob threadJob;

}  // namespace

HtoneJob* ThreadJob() {
    if (threadJob.job == nullptr) {
        threadJob.job = HTONE_JobCreate();
        if (threadJob.job == nullptr) throw std::bad_alloc();
    }
    return threadJob.job;
}

void SetThreadJobThreads(uint32_t threads) {
    if (HTONE_JobSetThreads(ThreadJob(), threads) != 1) cli::Fail("the filter could not have " + std::to_string(threads) + " threads");
}

}  // namespace pydescreen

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
