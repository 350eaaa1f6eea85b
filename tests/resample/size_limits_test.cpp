// The resampler's own blocks at the edge of a 32-bit address space: a band's
// temporary rows are as many as its source rows, at the destination's stride,
// and their size is refused where it would wrap rather than taken small and
// overrun. Strides beyond 2^31 - 1 bytes are refused on every build.
#include <gtest/gtest.h>

#include <vector>

#include "scaler_support/scaler_job.h"

namespace {

using namespace scaler_test;

constexpr bool kAddresses32 = sizeof(void*) == 4;

class ResamplerSizeTest : public LeakCheck {};

// 64 rows of a 2^26-byte stride are 2^32 bytes: 0 in 32 bits.
TEST_F(ResamplerSizeTest, BandRowsBeyondTheAddressSpaceAreNotTaken) {
    if (!kAddresses32) GTEST_SKIP() << "the rows fit a 64-bit address space; nothing to refuse";
    for (std::uint16_t method : {1, 2}) {
        SCOPED_TRACE(method);
        const ImageFormat source = Format(8, 0, 4, 64);
        ImageFormat destination = Format(8, 0, 8, 128);
        destination.stride = 1u << 26;
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(source.stride) * source.lines, 7);
        std::vector<std::uint8_t> out(64, 0);  // never written: the band fails first
        ASSERT_EQ(ScalerOpen(method, &source, &destination), ScalerOk);
        EXPECT_EQ(ScalerBand(rows.data(), out.data(), 64), ScalerNoMemory);
        ScalerClose();
    }
}

TEST_F(ResamplerSizeTest, StridesBeyond31BitsAreRefused) {
    for (const auto& [source, destination] : {std::pair{Format(8, 0, 9, 9), Format(8, 0, 3, 3)},
                                             std::pair{Format(8, 0, 3, 3), Format(8, 0, 9, 9)}}) {
        for (int which = 0; which < 2; ++which) {
            ImageFormat src = source, dst = destination;
            (which == 0 ? src : dst).stride = 0x80000000u;
            EXPECT_EQ(ScalerOpen(2, &src, &dst), ScalerBadSize);
            ScalerClose();
        }
    }
}

}  // namespace
