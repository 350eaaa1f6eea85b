// The platform layer on POSIX systems. A movable block is a small record that
// owns its storage; locking hands out the storage's address, which never
// moves. Libraries are loaded with the dynamic loader.
#include "platform/platform.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

struct BlockRecord {
    void* data;
    std::size_t bytes;
    int locks;
};

BlockHandle BlockAlloc(std::size_t bytes, bool zeroFill) {
    if (detail::ShouldFail(testing::Resource::Block)) return nullptr;
    auto* block = static_cast<BlockRecord*>(std::malloc(sizeof(BlockRecord)));
    if (block == nullptr) return nullptr;
    // A zero-byte block still gets storage, so that its lock has an address.
    const std::size_t storage = bytes == 0 ? 1 : bytes;
    block->data = zeroFill ? std::calloc(storage, 1) : std::malloc(storage);
    if (block->data == nullptr) {
        std::free(block);
        return nullptr;
    }
    block->bytes = bytes;
    block->locks = 0;
    detail::NoteBlock(+1);
    return block;
}

void* BlockLock(BlockHandle block) {
    if (block == nullptr) return nullptr;
    if (detail::ShouldFail(testing::Resource::Lock)) return nullptr;
    if (block->locks++ == 0) detail::NoteLock(+1);
    return block->data;
}

void BlockUnlock(BlockHandle block) {
    if (block == nullptr || block->locks == 0) return;
    if (--block->locks == 0) detail::NoteLock(-1);
}

void BlockFree(BlockHandle block) {
    if (block == nullptr) return;
    if (block->locks > 0) detail::NoteLock(-1);
    std::free(block->data);
    std::free(block);
    detail::NoteBlock(-1);
}

void* HeapAllocate(std::size_t bytes) {
    if (detail::ShouldFail(testing::Resource::Heap)) return nullptr;
    void* address = std::malloc(bytes == 0 ? 1 : bytes);
    if (address != nullptr) detail::NoteHeap(+1);
    return address;
}

void HeapRelease(void* address) {
    if (address == nullptr) return;
    std::free(address);
    detail::NoteHeap(-1);
}

std::size_t ModuleFileName(ModuleToken module, char* buffer, std::size_t capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    Dl_info info{};
    if (dladdr(module, &info) == 0 || info.dli_fname == nullptr) return 0;
    const std::size_t length = std::strlen(info.dli_fname);
    if (length >= capacity) {
        // Does not fit with its terminator: report truncation as the Win32
        // call does, with the buffer filled and the length equal to capacity.
        std::memcpy(buffer, info.dli_fname, capacity - 1);
        buffer[capacity - 1] = '\0';
        return capacity;
    }
    std::memcpy(buffer, info.dli_fname, length + 1);
    return length;
}

LibraryHandle LibraryLoad(const char* path) {
    if (path == nullptr) return nullptr;
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* LibraryEntry(LibraryHandle library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return dlsym(library, name);
}

void LibraryFree(LibraryHandle library) {
    if (library != nullptr) dlclose(library);
}

void ShowErrorMessage(const char* text) {
    detail::RecordMessage(text);
    if (testing::MessageSink sink = detail::CurrentSink()) {
        sink(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text);
}

}  // namespace platform
