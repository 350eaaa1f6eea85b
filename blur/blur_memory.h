// Memory of the blur component. The component is a library of its own, so
// it keeps its own count of the blocks it holds: a test can see that
// releasing a job gives everything back.
#pragma once

#include <cstddef>

namespace blur {

// A block of `bytes` bytes, or null when it cannot be had.
void* Allocate(std::size_t bytes);
// Gives a block back; null is accepted.
void Release(void* block);
// Blocks taken and not yet given back.
long LiveBlocks();

namespace testing {
// From now on the n-th request for a block (1 the next) is refused; 0
// refuses none. Counting starts again at every call.
void FailAllocation(long n);
// Requests for a block since the last FailAllocation.
long Allocations();
}  // namespace testing

}  // namespace blur
