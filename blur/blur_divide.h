// Exact division by a divisor fixed for the whole job, as one multiply and a
// shift: every finished sample is a sum divided by the kernel's weight, and a
// hardware division per sample would cost more than the running sums.
#pragma once

#include <cstdint>

// Always inlined: the loops compiled for several vector levels use these,
// and an out-of-line copy would be one symbol for all of them.
// Never inlined: a loop that the vectoriser takes on its own but gives up
// on once inlined into a larger one (its caller's pointers alias its own).
#if defined(__GNUC__)
#define BLUR_ALWAYS_INLINE inline __attribute__((always_inline))
#define BLUR_NEVER_INLINE __attribute__((noinline))
#else
#define BLUR_ALWAYS_INLINE inline
#define BLUR_NEVER_INLINE
#endif

namespace blur {

struct Reciprocal {
    uint64_t magic = 0;  // ceil(2^shift / divisor); 0 when the divisor is a power of two
    int shift = 0;       // total shift (64 + extra when magic is set)
};

// The reciprocal of a divisor from 1 to 2^62.
Reciprocal MakeReciprocal(uint64_t divisor);

// High 64 bits of the 128-bit product.
BLUR_ALWAYS_INLINE uint64_t MulHigh(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__)
    return static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
#else
    const uint64_t aLo = a & 0xffffffffu, aHi = a >> 32, bLo = b & 0xffffffffu, bHi = b >> 32;
    const uint64_t lolo = aLo * bLo, lohi = aLo * bHi, hilo = aHi * bLo, hihi = aHi * bHi;
    const uint64_t middle = (lolo >> 32) + (lohi & 0xffffffffu) + (hilo & 0xffffffffu);
    return hihi + (lohi >> 32) + (hilo >> 32) + (middle >> 32);
#endif
}

// floor(x / divisor) for every x below 2^63.
BLUR_ALWAYS_INLINE uint64_t Divide(uint64_t x, const Reciprocal& r) {
    if (r.magic == 0) return x >> r.shift;
    return MulHigh(x, r.magic) >> (r.shift - 64);
}

}  // namespace blur
