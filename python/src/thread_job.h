// The filter as the Python package runs it on arrays: every thread of the
// interpreter has a job of the job library of its own, kept for the
// thread's life, so that threads descreen at once, each on its own job.
#pragma once

#include <cstdint>

#include "filter/htone_job.h"

namespace pydescreen {

// The calling thread's job, made on first use and freed when the thread
// ends. Throws std::bad_alloc when memory is short.
HtoneJob* ThreadJob();

// Asks the calling thread's job to run its blur on `threads` threads from
// its next plan on (0: the cores the process may run on); the bytes are the
// same for every count. Fails (cli::Failure) when the threads cannot be had.
void SetThreadJobThreads(uint32_t threads);

}  // namespace pydescreen
