/* The filter as jobs: the same calls and records as the five exports of
 * htone32.h, on a job that the host creates and frees. Every job keeps all
 * its state to itself, the blur of the blur path included, so a host may run
 * as many jobs as it likes at once, each on any thread, as long as one job
 * gets one call at a time. A job gives the same bytes as the same calls on
 * the five exports. Usable from C and C++; links with -lhtonejob.
 *
 * Calling order for one job: HTONE_JobCreate; then, any number of times, the
 * order of the five exports: HTONE_JobParameter; HTONE_JobNegotiate any
 * number of times (or not at all); HTONE_JobStart; HTONE_JobContinue once per
 * band until the source band comes back as four zeros; HTONE_JobFinish.
 * HTONE_JobFree at the end. Every call but the free refuses a null job with
 * 0.
 *
 * A job runs on one thread unless HTONE_JobSetThreads gives it more; the
 * output is the same bytes for every count of threads.
 */
#ifndef HTONE_JOB_H
#define HTONE_JOB_H

#include "htone32.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One job, opaque. */
typedef struct HtoneJob HtoneJob;

/* A new, idle job; null when memory is short. */
HTONE_API HtoneJob* HTONE_CALL HTONE_JobCreate(void);
/* Ends the job as HTONE_JobFinish would, if it was started, and frees it;
 * null is accepted. */
HTONE_API void HTONE_CALL HTONE_JobFree(HtoneJob* job);

/* As HTONE_Parameter, HTONE_Negotiate, HTONE_Start, HTONE_Continue and
 * HTONE_Finish, on the job given. */
HTONE_API int32_t HTONE_CALL HTONE_JobParameter(HtoneJob* job, const ScanRequest* request, ScanPlan* plan,
                                                BandRect* srcBand, BandRect* dstBand);
HTONE_API int32_t HTONE_CALL HTONE_JobNegotiate(HtoneJob* job, BandRect* srcBand, BandRect* dstBand);
HTONE_API int32_t HTONE_CALL HTONE_JobStart(HtoneJob* job, BandRect* srcBand, BandRect* dstBand,
                                            uint32_t srcStride, uint32_t dstStride);
HTONE_API int32_t HTONE_CALL HTONE_JobContinue(HtoneJob* job, BandRect* srcBand, BandRect* dstBand,
                                               const void* srcData, void* dstData);
HTONE_API int16_t HTONE_CALL HTONE_JobFinish(HtoneJob* job);

/* The threads the job's blur and resampling run on, its calling thread
 * included, from the next call that runs them on (a job already planned
 * keeps the strips it was planned with, on the new threads): 1 (the
 * default) runs everything on the calling thread, 0 takes the cores the
 * process may run on. 1 when the threads were had, 0 when they could not
 * be (the job keeps the threads it had). */
HTONE_API int32_t HTONE_CALL HTONE_JobSetThreads(HtoneJob* job, uint32_t threads);

/* A task of the host's own, run on a job's threads. */
typedef void(HTONE_CALL* HtoneTask)(void* context, uint32_t index);

/* Runs the host's own work on the job's threads: task(context, 0) to
 * task(context, count - 1), each exactly once, spread over the threads that
 * HTONE_JobSetThreads gave the job (the calling thread among them), or in
 * order on the calling thread when it has none; returns when all have run.
 * Call it between the job's other calls, from the thread that makes them; a
 * task must not call the job, nor leave by an exception. 1, or 0 for a null
 * job or task. */
HTONE_API int32_t HTONE_CALL HTONE_JobRunTasks(HtoneJob* job, uint32_t count, HtoneTask task, void* context);

/* Puts the host's own work beside the job's next HTONE_JobContinue:
 * task(context, 0) to task(context, count - 1) run, each exactly once, on the
 * job's threads together with that band's own work, in the moments its
 * threads would otherwise wait, and all have run when that call returns (or
 * when HTONE_JobFinish, HTONE_JobSetThreads or HTONE_JobFree comes first).
 * Work put beside before and not yet run is run first. A job without threads
 * runs the tasks at once. The rules of HTONE_JobRunTasks hold, and the tasks
 * must leave alone what the band reads and writes. 1, or 0 for a null job or
 * task. */
HTONE_API int32_t HTONE_CALL HTONE_JobRunBeside(HtoneJob* job, uint32_t count, HtoneTask task, void* context);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* HTONE_JOB_H */
