// The process-wide job state, zero at load.
#include "filter/filter_state.h"

namespace filter {

FilterState filterState{};

}  // namespace filter
