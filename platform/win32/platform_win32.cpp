// The platform layer on Windows. A movable block is a global memory handle
// (GlobalAlloc with GMEM_MOVEABLE), locked and unlocked with the system's own
// lock count; the heap is the process heap; libraries are loaded with
// LoadLibraryA; the error message is a modal message box.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/platform.h"

#include <algorithm>

namespace platform {

namespace {

HGLOBAL AsGlobal(BlockHandle block) { return reinterpret_cast<HGLOBAL>(block); }

// The number of locks the system holds on the block.
UINT LockCount(HGLOBAL global) {
    const UINT flags = GlobalFlags(global);
    return flags == GMEM_INVALID_HANDLE ? 0 : (flags & GMEM_LOCKCOUNT);
}

}  // namespace

BlockHandle BlockAlloc(std::size_t bytes, bool zeroFill) {
    if (detail::ShouldFail(testing::Resource::Block)) return nullptr;
    // A zero-byte movable block would be allocated as discarded and could
    // not be locked; one byte of storage gives its lock an address.
    const UINT flags = GMEM_MOVEABLE | (zeroFill ? GMEM_ZEROINIT : 0);
    HGLOBAL global = GlobalAlloc(flags, bytes == 0 ? 1 : bytes);
    if (global == nullptr) return nullptr;
    detail::NoteBlock(+1);
    return reinterpret_cast<BlockHandle>(global);
}

void* BlockLock(BlockHandle block) {
    if (block == nullptr) return nullptr;
    if (detail::ShouldFail(testing::Resource::Lock)) return nullptr;
    HGLOBAL global = AsGlobal(block);
    const bool wasLocked = LockCount(global) > 0;
    void* address = GlobalLock(global);
    if (address != nullptr && !wasLocked) detail::NoteLock(+1);
    return address;
}

void BlockUnlock(BlockHandle block) {
    if (block == nullptr) return;
    HGLOBAL global = AsGlobal(block);
    if (LockCount(global) == 0) return;
    // GlobalUnlock returns zero once the last lock is gone.
    if (!GlobalUnlock(global)) detail::NoteLock(-1);
}

void BlockFree(BlockHandle block) {
    if (block == nullptr) return;
    HGLOBAL global = AsGlobal(block);
    // The system frees a locked block too; the ledger forgets its lock.
    if (LockCount(global) > 0) detail::NoteLock(-1);
    GlobalFree(global);
    detail::NoteBlock(-1);
}

void* HeapAllocate(std::size_t bytes) {
    if (detail::ShouldFail(testing::Resource::Heap)) return nullptr;
    void* address = HeapAlloc(GetProcessHeap(), 0, bytes == 0 ? 1 : bytes);
    if (address != nullptr) detail::NoteHeap(+1);
    return address;
}

void HeapRelease(void* address) {
    if (address == nullptr) return;
    HeapFree(GetProcessHeap(), 0, address);
    detail::NoteHeap(-1);
}

std::size_t ModuleFileName(ModuleToken module, char* buffer, std::size_t capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    // The token is any address inside the module; a module handle is its
    // base address and so names the module too.
    HMODULE handle = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(module), &handle)) {
        return 0;
    }
    const auto size = static_cast<DWORD>(std::min<std::size_t>(capacity, MAXDWORD));
    const DWORD length = GetModuleFileNameA(handle, buffer, size);
    if (length == 0) return 0;
    if (length >= size) {
        // Truncated: older systems leave the buffer unterminated.
        buffer[size - 1] = '\0';
        return capacity;
    }
    return length;
}

LibraryHandle LibraryLoad(const char* path) {
    if (path == nullptr) return nullptr;
    return reinterpret_cast<LibraryHandle>(LoadLibraryA(path));
}

void* LibraryEntry(LibraryHandle library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void LibraryFree(LibraryHandle library) {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

void ShowErrorMessage(const char* text) {
    detail::RecordMessage(text);
    if (testing::MessageSink sink = detail::CurrentSink()) {
        sink(text);
        return;
    }
    // No owner window, the system's default caption, the error icon.
    MessageBoxA(nullptr, text, nullptr, MB_ICONERROR);
}

}  // namespace platform
