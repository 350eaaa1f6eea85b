#include "blur/blur_memory.h"

#include <cstdlib>

namespace blur {

namespace {
long liveBlocks = 0;
}

void* Allocate(std::size_t bytes) {
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) ++liveBlocks;
    return block;
}

void Release(void* block) {
    if (block == nullptr) return;
    std::free(block);
    --liveBlocks;
}

long LiveBlocks() { return liveBlocks; }

}  // namespace blur
