// Sizes at the edge of what the filter accepts. The Windows library computes
// its sizes in 32 bits: every product of a line count and a stride (the blur
// buffer, the host's two band buffers at their strides, the band capacity) is
// refused where it would pass the address space, rather than wrapped to a
// small buffer that the band steps then overrun; where it fits, the job is
// served on either build.
#include <gtest/gtest.h>

#include <cstdint>

#include "filter/filter_state.h"
#include "filter/htone32.h"
#include "platform/platform.h"
#include "support/fake_blur.h"
#include "support/packed.h"

namespace pt = platform::testing;

namespace {

constexpr bool kAddresses32 = sizeof(void*) == 4;

class SizeLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pt::Reset();
        pt::SetMessageSink([](const char*) {});
    }
    void TearDown() override {
        HTONE_Finish();
        pt::SetMessageSink(nullptr);
        EXPECT_EQ(pt::OutstandingBlocks(), 0);
        EXPECT_EQ(pt::LockedBlocks(), 0);
        EXPECT_EQ(pt::OutstandingHeap(), 0);
    }
    // Plans and negotiates a source band of `bandLines` lines when above 0.
    bool Plan(const ScanRequest& request, int32_t bandLines) {
        ScanPlan plan{};
        if (HTONE_Parameter(&request, &plan, &src, &dst) != 1) return false;
        if (bandLines <= 0) return true;
        BandRect proposal{0, 0, bandLines, static_cast<int32_t>(plan.scanWidth)};
        return HTONE_Negotiate(&proposal, &dst) == 1;
    }
    // Plans, then starts with the given strides: the start's answer.
    int32_t Start(const ScanRequest& request, int32_t bandLines, uint32_t srcStride, uint32_t dstStride) {
        if (!Plan(request, bandLines)) return -1;
        pt::Reset();
        return HTONE_Start(&src, &dst, srcStride, dstStride);
    }

    fake::FakeBlurScope component;
    BandRect src{};
    BandRect dst{};
};

// Blur path at the scan's own size, RGB of 12 bits, 65535 pixels wide: a
// blurred row is 393210 bytes. 10923 rows of it are 4 294 932 830 bytes, just
// within 32 bits; 10924 rows would wrap to 358 744 bytes.
TEST_F(SizeLimitsTest, BlurBuffersBeyondTheAddressSpaceAreNotTaken) {
    const ScanRequest widest{300, 150, 300, 2, 23, 65535, 20000};
    const uint32_t row = 65535u * 6u;
    for (int32_t rows : {10924, 5462}) {
        SCOPED_TRACE(rows);
        component.blur().planningLines = rows;
        ASSERT_TRUE(Plan(widest, 0));
        ASSERT_EQ(src.bottom - src.top, rows);
        ASSERT_EQ(fake::Val(filter::filterState.blurStride), row);
        if (!kAddresses32) GTEST_SKIP() << "the buffers fit a 64-bit address space; nothing to refuse";
        pt::Reset();
        EXPECT_EQ(HTONE_Start(&src, &dst, row, row), 0);
        EXPECT_EQ(pt::Requests(pt::Resource::Block), 0) << "no block of a wrapped size is taken";
        EXPECT_EQ(filter::filterState.blurBuffer, nullptr);
        HTONE_Finish();
    }
}

// The most output lines a band may make (32767, which a scale of 0.005 comes
// near) at the host's output stride, and the host's source band of many lines
// at its stride: refused only where their product passes a 32-bit address
// space, served wherever it fits.
TEST_F(SizeLimitsTest, HostBandBuffersAreServedWhereTheyCanBeAddressed) {
    const ScanRequest request{1, 200, 200, 2, 11, 800, 40000};  // scan 4 x 200, scale 0.005
    ASSERT_EQ(Start(request, 150, 4, 800), 1);
    const int32_t capacity = dst.bottom - dst.top;
    ASSERT_GT(capacity, 30000);
    ASSERT_LE(capacity, 32767);
    HTONE_Finish();
    const auto fits = static_cast<uint32_t>(INT32_MAX / capacity);  // the widest stride of 2^31 - 1 bytes in all
    struct StrideCase {
        uint32_t src, dst;
        bool servedOn32;
    };
    const StrideCase cases[] = {
        {4, fits, true},
        {4, fits + 1, false},  // the output band passes 2^31 - 1 bytes
        {INT32_MAX / 150, 800, true},  // 150 source lines
        {INT32_MAX / 150 + 1, 800, false},
    };
    for (const StrideCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.src) + " / " + std::to_string(c.dst));
        EXPECT_EQ(Start(request, 150, c.src, c.dst), kAddresses32 && !c.servedOn32 ? 0 : 1);
        HTONE_Finish();
    }
}

// Strides beyond 2^31 - 1 bytes are refused on every build: the reduction
// engine counts them in signed 32 bits.
TEST_F(SizeLimitsTest, StridesBeyond31BitsAreRefused) {
    const ScanRequest reducing{600, 150, 100, 2, 11, 1, 1};  // direct, scale 3.0: scan 3 x 3
    ASSERT_EQ(Start(reducing, 0, 3, 1), 1);
    HTONE_Finish();
    EXPECT_EQ(Start(reducing, 0, 3, 0x80000000u), 0);
    HTONE_Finish();
    EXPECT_EQ(Start(reducing, 0, 0x80000000u, 1), 0);
}

}  // namespace
