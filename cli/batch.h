// descreen with its INPUTs and OUTPUT: one file, or many into a folder or
// beside themselves, one after the other or several at once.
#pragma once

#include "cli/options.h"

namespace cli {

// Runs the job; returns the exit status (or throws the Failure of a single file).
int RunDescreen(const DescreenOptions& options);

}  // namespace cli
