// Sample values between the files and the filter. 8-bit samples pass as
// they are. 16-bit samples go to the filter as 12-bit values in 16-bit
// little-endian words and come back scaled to the full 16-bit range, each
// way rounded to the nearest value (0 and the top value map onto each other).
#pragma once

#include <bit>
#include <cstdint>

namespace cli {

// The filter's 16-bit words are little-endian; native words are handed over as they are.
static_assert(std::endian::native == std::endian::little, "a big-endian host must swap the filter's words");

constexpr uint16_t kTop12 = 4095;
constexpr uint16_t kTop16 = 65535;

constexpr uint16_t To12(uint32_t value16) { return uint16_t((value16 * kTop12 + kTop16 / 2) / kTop16); }

constexpr uint16_t From12(uint32_t value12) {
    // A value above 4095 would be a fault of the filter; it is held at the top.
    return value12 >= kTop12 ? kTop16 : uint16_t((value12 * kTop16 + kTop12 / 2) / kTop12);
}

static_assert(To12(0) == 0 && To12(kTop16) == kTop12 && From12(kTop12) == kTop16 && From12(To12(32768)) == 32776);

// The filter's pixel type for a raster of `samples` samples of `bits` bits.
constexpr uint16_t FilterPixelType(int samples, int bits) {
    return uint16_t((samples == 3 ? 21 : 11) + (bits == 16 ? 2 : 0));
}

// Bytes of one filter sample for a file of `bits` bits.
constexpr int FilterSampleBytes(int bits) { return bits == 16 ? 2 : 1; }

}  // namespace cli
