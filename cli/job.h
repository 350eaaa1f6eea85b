// The descreen command's job: reads the scan file, plans the job with the
// filter, feeds it the scan band by band and writes the output lines it
// makes, as they come.
#pragma once

#include "cli/options.h"

namespace cli {

// Runs the whole job; failures throw a Failure with their one-line reason.
void RunDescreen(const DescreenOptions& options);

// Prints the plan for a page (descreen plan).
void RunPlan(const PlanOptions& options);

}  // namespace cli
