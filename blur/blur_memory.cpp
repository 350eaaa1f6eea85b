#include "blur/blur_memory.h"

#include <atomic>
#include <cstdlib>

namespace blur {

namespace {
// Jobs on several threads take and give back blocks at once.
std::atomic<long> liveBlocks{0};
}  // namespace

void* Allocate(std::size_t bytes) {
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void Release(void* block) {
    if (block == nullptr) return;
    std::free(block);
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
}

long LiveBlocks() { return liveBlocks.load(std::memory_order_relaxed); }

}  // namespace blur
