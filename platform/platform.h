// The platform layer: the few operating-system services the filter needs,
// behind one narrow seam. Movable memory blocks, the ordinary heap, the path
// of the library's own file, loading a library and finding an entry in it,
// and the modal error message. platform/posix/ and platform/win32/ implement
// it; common.cpp holds the bookkeeping and the test hook that both share.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// A movable memory block: taken by size, locked to a stable address while in
// use, then unlocked and released.
struct BlockRecord;
using BlockHandle = BlockRecord*;

// Takes a block of `bytes` bytes, zero-filled when asked. Null on failure.
BlockHandle BlockAlloc(std::size_t bytes, bool zeroFill);
// Locks the block and gives its address. Null on failure.
void* BlockLock(BlockHandle block);
void BlockUnlock(BlockHandle block);
void BlockFree(BlockHandle block);

// The ordinary process heap. HeapAllocate gives null on failure; HeapRelease
// accepts null.
void* HeapAllocate(std::size_t bytes);
void HeapRelease(void* address);

// A loaded library and an address that identifies a module.
using LibraryHandle = void*;
using ModuleToken = const void*;

// Writes the path of the module's file into `buffer` (at most `capacity`
// characters, terminated when it fits) and returns its length. A return of
// `capacity` means the path did not fit; 0 means it could not be had.
std::size_t ModuleFileName(ModuleToken module, char* buffer, std::size_t capacity);
LibraryHandle LibraryLoad(const char* path);
void* LibraryEntry(LibraryHandle library, const char* name);
void LibraryFree(LibraryHandle library);

// A modal message with the error icon, no owner window and the system's own
// caption. On POSIX systems it is one line on standard error.
void ShowErrorMessage(const char* text);

// Test hook and bookkeeping. The counters follow every request the layer
// serves, so a test can see that a job left nothing behind and can make the
// n-th request of a kind fail to exercise every failure branch for real.
namespace testing {

enum class Resource { Block = 0, Lock = 1, Heap = 2 };

// Makes the n-th request of `resource` from now on fail (1 is the next
// request); 0 turns the failure off. Each resource has its own countdown.
void FailNth(Resource resource, long n);
// Requests of `resource` made since the last Reset (failed ones included).
long Requests(Resource resource);
// Blocks taken and not released, blocks currently locked, heap allocations
// not released.
long OutstandingBlocks();
long LockedBlocks();
long OutstandingHeap();
// Messages shown since the last Reset, in order.
const std::vector<std::string>& Messages();
// Where messages go. Null restores the default (stderr on POSIX, the message
// box on Windows). A sink makes the message non-blocking for headless runs.
using MessageSink = void (*)(const char* text);
void SetMessageSink(MessageSink sink);
// Clears the request counters, the failure countdowns and the message log.
// The outstanding counts are kept: they describe live memory.
void Reset();

}  // namespace testing

namespace detail {
// Used by the implementations: consults the failure countdown and counts the
// request. True when the request must fail.
bool ShouldFail(testing::Resource resource);
void NoteBlock(int delta);
void NoteLock(int delta);
void NoteHeap(int delta);
void RecordMessage(const char* text);
testing::MessageSink CurrentSink();
}  // namespace detail

}  // namespace platform
