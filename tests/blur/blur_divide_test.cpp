/*
 * Checks the 64-bit integer helpers of the blur against plain arithmetic: division by a
 * precomputed reciprocal against the division operator, and the high half of a product against one
 * built from 32-bit halves. Inputs come from fixed recurrences, so a failure repeats exactly.
 */
#include <gtest/gtest.h>

#include "blur/blur_divide.h"

namespace {

TEST(BlurDivide, ReciprocalDividesExactly) {
    const uint64_t divisors[] = {1, 2, 3, 7, 10, 64, 100, 255, 4096, 12345, 16384, 65535, 1u << 20, 999983,
                                 (uint64_t{1} << 28) - 1, uint64_t{24} * 24 * 24 * 24 * 24 * 24,
                                 (uint64_t{1} << 46) - 3, uint64_t{1} << 46};
    for (uint64_t d : divisors) {
        const blur::Reciprocal r = blur::MakeReciprocal(d);
        uint64_t x = 0;
        for (int i = 0; i < 20000; ++i) {
            x = x * 6364136223846793005u + 1442695040888963407u;
            for (uint64_t v : {x >> 1, x >> 17, x >> 40, d * (x >> 50), d * (x >> 50) - 1, (x >> 50) + d - 1}) {
                // When x >> 50 is 0, d * 0 - 1 wraps to 2^64 - 1, outside the tested range of
                // values below 2^63.
                if (v >= (uint64_t{1} << 63)) continue;
                ASSERT_EQ(blur::Divide(v, r), v / d) << v << " / " << d;
            }
        }
        ASSERT_EQ(blur::Divide((uint64_t{1} << 63) - 1, r), ((uint64_t{1} << 63) - 1) / d) << d;
    }
}

TEST(BlurDivide, PortableHighProductMatches) {
    uint64_t a = 1, b = 3;
    for (int i = 0; i < 1000; ++i) {
        a = a * 6364136223846793005u + 1;
        b = b * 2862933555777941757u + 3037000493u;
        const uint64_t aLo = a & 0xffffffffu, aHi = a >> 32, bLo = b & 0xffffffffu, bHi = b >> 32;
        // Three terms below 2^32 cannot overflow here, and the carry is kept.
        const uint64_t middle = ((aLo * bLo) >> 32) + ((aLo * bHi) & 0xffffffffu) + ((aHi * bLo) & 0xffffffffu);
        const uint64_t expected = aHi * bHi + ((aLo * bHi) >> 32) + ((aHi * bLo) >> 32) + (middle >> 32);
        ASSERT_EQ(blur::MulHigh(a, b), expected);
    }
}

}  // namespace
