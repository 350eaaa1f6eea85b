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

}  // namespace blur
