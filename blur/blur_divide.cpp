#include "blur/blur_divide.h"

namespace blur {

// With s = 63 + ceil(log2 d) and m = ceil(2^s / d), the error of m is below
// d, so x * m / 2^s stays below floor(x / d) + 1 for every x < 2^s / d, which
// includes every x < 2^63; and m < 2^64 because d > 2^(ceil(log2 d) - 1).
Reciprocal MakeReciprocal(uint64_t divisor) {
    Reciprocal r;
    int log = 0;
    while ((uint64_t{1} << log) < divisor) ++log;
    if ((uint64_t{1} << log) == divisor) {
        r.shift = log;
        return r;
    }
    const int shift = 63 + log;
    // Long division of 2^shift by the divisor, one bit at a time; the
    // remainder stays below the divisor, so doubling it cannot overflow.
    uint64_t quotient = 0;
    uint64_t remainder = 0;
    for (int bit = shift; bit >= 0; --bit) {
        remainder = remainder * 2 + (bit == shift ? 1 : 0);
        if (remainder >= divisor) {
            remainder -= divisor;
            if (bit < 64) quotient |= uint64_t{1} << bit;
        }
    }
    r.magic = quotient + (remainder != 0 ? 1 : 0);
    r.shift = shift;
    return r;
}

}  // namespace blur
