// The platform layer's Win32 side against the system itself (run under Wine
// by scripts/test-windows.sh): blocks are real movable global memory with the
// system's lock count, the heap is the process heap, module paths and library
// loading use the loader, and a routed message shows no box.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "filter/blur_interface.h"
#include "platform/platform.h"

namespace pt = platform::testing;

namespace {

// Several tests compare the block, lock and heap counts with absolute values such as 0 and 1, so
// they rely on the reset that runs before and after each test.
class PlatformWin32Test : public ::testing::Test {
protected:
    void SetUp() override { pt::Reset(); }
    void TearDown() override { pt::Reset(); }
};

// The cast holds only while a BlockHandle is the system's own handle value; a wrapper or table
// index would break every direct system query below.
HGLOBAL Global(platform::BlockHandle block) { return reinterpret_cast<HGLOBAL>(block); }
// GlobalFlags packs the lock count into its low bits. An invalid handle also masks to 0, so ask
// only about a block that is still allocated.
UINT SystemLocks(platform::BlockHandle block) { return GlobalFlags(Global(block)) & GMEM_LOCKCOUNT; }

TEST_F(PlatformWin32Test, BlocksAreMovableGlobalMemoryWithTheSystemsLockCount) {
    const long before = pt::OutstandingBlocks();
    platform::BlockHandle block = platform::BlockAlloc(4096, true);
    ASSERT_NE(block, nullptr);
    // The system may round a request up, so the size is a lower bound.
    EXPECT_GE(GlobalSize(Global(block)), 4096u);
    EXPECT_EQ(SystemLocks(block), 0u);

    auto* bytes = static_cast<unsigned char*>(platform::BlockLock(block));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], 0) << i;
    // A locked block cannot move, so the second lock yields the same address. The system's count
    // is now 2, while LockedBlocks stays at 1 until both locks are undone.
    EXPECT_EQ(platform::BlockLock(block), bytes);
    EXPECT_EQ(SystemLocks(block), 2u);
    EXPECT_EQ(pt::LockedBlocks(), 1) << "a block counts once however often it is locked";

    platform::BlockUnlock(block);
    EXPECT_EQ(pt::LockedBlocks(), 1);
    platform::BlockUnlock(block);
    platform::BlockUnlock(block);  // one unlock too many changes nothing
    EXPECT_EQ(SystemLocks(block), 0u);
    EXPECT_EQ(pt::LockedBlocks(), 0);
    platform::BlockFree(block);
    EXPECT_EQ(pt::OutstandingBlocks(), before);
}

TEST_F(PlatformWin32Test, EmptyBlockLocksAndLockedBlockFrees) {
    // GlobalAlloc answers a movable request for zero bytes with a discarded block, which
    // GlobalLock refuses, so the layer has to handle size 0 specially.
    platform::BlockHandle empty = platform::BlockAlloc(0, false);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(platform::BlockLock(empty), nullptr) << "a zero-byte block still has an address";
    EXPECT_EQ(pt::LockedBlocks(), 1);
    // The block is freed with its lock still held, and must leave both counts.
    platform::BlockFree(empty);
    EXPECT_EQ(pt::LockedBlocks(), 0);
    EXPECT_EQ(pt::OutstandingBlocks(), 0);

    // The injected failure hits the next allocation only: the one after it succeeds, even with a
    // Lock failure armed, as each resource is counted separately.
    pt::FailNth(pt::Resource::Block, 1);
    EXPECT_EQ(platform::BlockAlloc(16, true), nullptr);
    pt::FailNth(pt::Resource::Lock, 1);
    platform::BlockHandle block = platform::BlockAlloc(16, false);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(platform::BlockLock(block), nullptr);
    EXPECT_EQ(SystemLocks(block), 0u) << "a refused lock takes no lock of the system's";
    platform::BlockFree(block);
    EXPECT_EQ(pt::OutstandingBlocks(), 0);
}

TEST_F(PlatformWin32Test, HeapIsTheProcessHeap) {
    void* address = platform::HeapAllocate(100);
    ASSERT_NE(address, nullptr);
    EXPECT_GE(HeapSize(GetProcessHeap(), 0, address), 100u);
    EXPECT_EQ(pt::OutstandingHeap(), 1);
    platform::HeapRelease(address);
    // Releasing null must not lower the count, which would otherwise end at -1.
    platform::HeapRelease(nullptr);
    EXPECT_EQ(pt::OutstandingHeap(), 0);
}

TEST_F(PlatformWin32Test, ModulePathFromAnAddressOrAHandle) {
    char expected[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, expected, sizeof expected);
    ASSERT_GT(length, 0u);

    char path[MAX_PATH];
    // This address lies inside the module's code and is not its base, so the layer must first find
    // the module that contains it.
    const auto* code = reinterpret_cast<const void*>(&platform::BlockAlloc);
    EXPECT_EQ(platform::ModuleFileName(code, path, sizeof path), length);
    EXPECT_STREQ(path, expected);
    EXPECT_EQ(platform::ModuleFileName(GetModuleHandleA(nullptr), path, sizeof path), length);
    EXPECT_STREQ(path, expected);

    // A path that doesn't fit is cut and still terminated, and the buffer size is returned:
    // "C:\a\b\t.exe" would leave the seven characters "C:\a\b\" and a null, with 8 as the result.
    char tiny[8];
    EXPECT_EQ(platform::ModuleFileName(code, tiny, sizeof tiny), sizeof tiny);
    EXPECT_EQ(tiny[7], '\0');
    EXPECT_EQ(std::strncmp(tiny, expected, 7), 0);
}

TEST_F(PlatformWin32Test, BlurComponentLoadsAndItsEntryIsUndecorated) {
    platform::LibraryHandle library = platform::LibraryLoad("KVZBlur.dll");
    ASSERT_NE(library, nullptr);
    // The suffix is the 32-bit stdcall decoration for four 4-byte arguments, 16 bytes in all; only
    // the plain name may be exported.
    EXPECT_EQ(platform::LibraryEntry(library, "ENTRYPOINT1@16"), nullptr);
    auto entry = reinterpret_cast<BlurEntryFn>(platform::LibraryEntry(library, "ENTRYPOINT1"));
    ASSERT_NE(entry, nullptr);
    // The callee removes its arguments; a mismatch would unbalance the stack
    // of this loop.
    BlurParams params{};
    uint32_t reply = 7;
    for (int i = 0; i < 1000; ++i) {
        // Cleared on each pass, so a nonzero value must come from this very call.
        int16_t status = 0;
        entry(0, &params, &reply, &status);
        ASSERT_NE(status, 0) << "operation 0 is unknown";
    }
    platform::LibraryFree(library);
    EXPECT_EQ(platform::LibraryLoad("NoSuchLibrary.dll"), nullptr);
}

TEST_F(PlatformWin32Test, RoutedMessageShowsNoBox) {
    // Static, so that the lambda can reach it without a capture and still convert to a plain
    // function pointer.
    static std::string seen;
    pt::SetMessageSink([](const char* text) { seen = text; });
    platform::ShowErrorMessage("Memory Lock Failure");
    pt::SetMessageSink(nullptr);
    EXPECT_EQ(seen, "Memory Lock Failure");
    // The sink doesn't replace the log: the message reaches both, once.
    ASSERT_EQ(pt::Messages().size(), 1u);
    EXPECT_EQ(pt::Messages()[0], "Memory Lock Failure");
}

}  // namespace
