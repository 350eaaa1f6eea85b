// The component's entry: ENTRYPOINT1 runs every operation on the process's
// one job. Only the component's own library holds this file; code that links
// the component's other files keeps jobs of its own (blur::Job).
#include "blur/blur_job.h"

namespace blur {
namespace {

// The filter runs operation 5 only for a job that it started; a job that was
// planned and never started keeps its memory until the next operation 1, or
// until the component is unloaded, which destroys the job.
Job processJob;

}  // namespace

int16_t RunOperation(int32_t operation, BlurParams& params) { return processJob.Run(operation, params); }

}  // namespace blur

extern "C" BLUR_EXPORT void BLUR_CALL ENTRYPOINT1(int32_t operation, BlurParams* params, uint32_t* reply,
                                                 int16_t* status) {
    if (reply != nullptr) *reply = 0;
    const int16_t result =
        params == nullptr ? int16_t{blur::kStatusBadBlock} : blur::RunOperation(operation, *params);
    if (status != nullptr) *status = result;
}
