/*
 * Exercises the platform layer's blocks, heap memory, error messages and module path through its
 * public calls, then checks the effect in the counters, planned failures and message log of the
 * testing namespace. That state outlives a single test, so the fixture resets it before and after
 * each one.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace pt = platform::testing;

namespace {

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override { pt::Reset(); }
    void TearDown() override { pt::Reset(); }
};

TEST_F(PlatformTest, BlockLifecycleIsCounted) {
    const long before = pt::OutstandingBlocks();
    platform::BlockHandle block = platform::BlockAlloc(64, true);
    ASSERT_NE(block, nullptr);
    auto* bytes = static_cast<unsigned char*>(platform::BlockLock(block));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0) << i;
    // Locks nest: this second lock needs its own unlock below, yet the count stays at 1 because it
    // counts blocks, not locks.
    EXPECT_EQ(platform::BlockLock(block), bytes) << "a locked block keeps its address";
    EXPECT_EQ(pt::LockedBlocks(), 1);
    platform::BlockUnlock(block);
    platform::BlockUnlock(block);
    EXPECT_EQ(pt::LockedBlocks(), 0);
    platform::BlockFree(block);
    EXPECT_EQ(pt::OutstandingBlocks(), before);
}

TEST_F(PlatformTest, NthRequestOfEachKindFails) {
    pt::FailNth(pt::Resource::Block, 2);
    platform::BlockHandle first = platform::BlockAlloc(8, false);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(platform::BlockAlloc(8, false), nullptr);
    platform::BlockHandle third = platform::BlockAlloc(8, false);
    EXPECT_NE(third, nullptr) << "only the n-th request fails";
    // The refused request is counted too: two successes and one failure make 3.
    EXPECT_EQ(pt::Requests(pt::Resource::Block), 3);

    pt::FailNth(pt::Resource::Lock, 1);
    EXPECT_EQ(platform::BlockLock(first), nullptr);
    EXPECT_NE(platform::BlockLock(first), nullptr);
    // This block is still locked by the successful retry, so the zero locked count expected at the
    // end relies on the free dropping it.
    platform::BlockFree(first);
    platform::BlockFree(third);

    pt::FailNth(pt::Resource::Heap, 1);
    EXPECT_EQ(platform::HeapAllocate(16), nullptr);
    void* heap = platform::HeapAllocate(16);
    EXPECT_NE(heap, nullptr);
    EXPECT_EQ(pt::OutstandingHeap(), 1);
    platform::HeapRelease(heap);
    EXPECT_EQ(pt::OutstandingHeap(), 0);
    EXPECT_EQ(pt::OutstandingBlocks(), 0);
    EXPECT_EQ(pt::LockedBlocks(), 0);
}

TEST_F(PlatformTest, MessagesAreLoggedAndRoutedToTheSink) {
    // Static, because a lambda without captures can still reach it.
    static std::string seen;
    pt::SetMessageSink([](const char* text) { seen = text; });
    platform::ShowErrorMessage("Memory Allocation Failure");
    pt::SetMessageSink(nullptr);
    EXPECT_EQ(seen, "Memory Allocation Failure");
    ASSERT_EQ(pt::Messages().size(), 1u);
    EXPECT_EQ(pt::Messages()[0], "Memory Allocation Failure");

    ::testing::internal::CaptureStderr();
    platform::ShowErrorMessage("Memory Lock Failure");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Memory Lock Failure\n");
}

TEST_F(PlatformTest, ModulePathReportsTruncation) {
    char buffer[4096];
    const std::size_t length = platform::ModuleFileName(reinterpret_cast<const void*>(&platform::BlockAlloc),
                                                        buffer, sizeof buffer);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, sizeof buffer);
    char tiny[4];
    // A return equal to the buffer size means truncation: 4 here, with three characters of path
    // and the terminator in the last byte.
    EXPECT_EQ(platform::ModuleFileName(reinterpret_cast<const void*>(&platform::BlockAlloc), tiny, sizeof tiny),
              sizeof tiny);
    EXPECT_EQ(tiny[3], '\0');
}

}  // namespace
