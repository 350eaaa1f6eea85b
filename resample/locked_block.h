// Movable blocks that are locked for as long as they are held: the state, the
// carried row, the maps and the kernels' temporary rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Takes a block of `bytes` bytes, zero-filled unless told otherwise, and locks
// it. On success stores the handle and the address and returns true; on
// failure stores nothing and leaves no block behind.
template <typename T>
bool TakeLockedBlock(std::size_t bytes, platform::BlockHandle& handle, T*& address, bool zeroFill = true) {
    platform::BlockHandle block = platform::BlockAlloc(bytes, zeroFill);
    if (block == nullptr) return false;
    void* locked = platform::BlockLock(block);
    if (locked == nullptr) {
        platform::BlockFree(block);
        return false;
    }
    handle = block;
    address = static_cast<T*>(locked);
    return true;
}

// Unlocks and frees a block whose locked address is set, then clears both.
template <typename T>
void ReleaseLockedBlock(platform::BlockHandle& handle, T*& address) {
    if (address == nullptr) return;
    platform::BlockUnlock(handle);
    platform::BlockFree(handle);
    handle = nullptr;
    address = nullptr;
}

// A locked block held for the length of one call. Its size is taken in 64
// bits: a size beyond the address space (on a 32-bit build) cannot be had,
// like any other block that cannot.
class ScopedBlock {
public:
    explicit ScopedBlock(std::uint64_t bytes, bool zeroFill = true) {
        if (bytes <= SIZE_MAX) TakeLockedBlock(static_cast<std::size_t>(bytes), handle_, address_, zeroFill);
    }
    ~ScopedBlock() { ReleaseLockedBlock(handle_, address_); }
    ScopedBlock(const ScopedBlock&) = delete;
    ScopedBlock& operator=(const ScopedBlock&) = delete;

    void* address() const { return address_; }
    // Takes a block in place of one that could not be had.
    void Retake(std::uint64_t bytes, bool zeroFill = true) {
        if (address_ == nullptr && bytes <= SIZE_MAX)
            TakeLockedBlock(static_cast<std::size_t>(bytes), handle_, address_, zeroFill);
    }

private:
    platform::BlockHandle handle_ = nullptr;
    void* address_ = nullptr;
};
