// The filter as the Python package runs it: every thread of the interpreter
// has a job of the job library of its own, and the five exports that the
// command's code calls (job planning, the band loop of a scan file) run on
// the calling thread's job. So that code runs unchanged on many threads at
// once, each thread with its own job.
#pragma once

#include <cstdint>

#include "filter/htone_job.h"

namespace pydescreen {

// The calling thread's job, made on first use and freed when the thread
// ends. Throws std::bad_alloc when memory is short.
HtoneJob* ThreadJob();

// Asks the calling thread's job to run its blur on `threads` threads from
// its next plan on (0: the cores the process may run on). A job library
// without threads inside a job runs on one, with the same bytes.
void SetThreadJobThreads(uint32_t threads);

// Whether the job library runs a job on threads of its own.
bool JobThreadsAvailable();

}  // namespace pydescreen
