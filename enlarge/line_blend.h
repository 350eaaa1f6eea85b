// The interpolation of one sample and of one whole line between two
// stretched rows, and the choice of the row loops by processor. The
// reduction engine's linear variant blends its lines with the same BlendLine
// (the unsigned blend of two samples equals this interpolation) and follows
// the same choice of loops, so one test hook caps both engines.
#pragma once

#include <cstddef>
#include <cstdint>

// The loops the kernels use for whole rows and lines: the reference loops
// (which the compiler vectorises for the baseline processor), byte shuffles
// for the rows with 16-byte vectors for the lines, and wider vectors for the
// lines.
enum class RowLoops { Reference = 0, Shuffles = 1, Wide = 2 };

// The best loops that the processor runs, capped by the test hook.
RowLoops ActiveRowLoops();
namespace enlarge_testing {
// Caps the loops the kernels use; RowLoops::Wide lifts the cap.
void LimitRowLoops(RowLoops most);
}  // namespace enlarge_testing

// The sample at fraction f (0 to 16384) of the way from a to b:
// a + ((b - a) * f >> 14), the shift rounding toward minus infinity, so that
// the result lies between a and b and needs no clamping.
//
// Both are written in forms that fit 16-bit vector lanes:
// - bytes: a + ((4 * (b - a)) * f >> 16). 4 * (b - a) and f both fit a
//   signed 16-bit value, and the high half of their product is the same
//   floor of (b - a) * f / 16384.
// - words, in a line, 0 < f < 16384: (a * w0 + b * w1) >> 16 with
//   w0 = 4 * (16384 - f) and w1 = 4 * f, both below 65536. a is whole, so
//   a + floor((b - a) * f / 16384) = floor((a * (16384 - f) + b * f) / 16384),
//   and scaling both sides of the quotient by 4 leaves the floor unchanged;
//   the sum stays below 2^32 for full 16-bit words.
inline std::uint8_t Lerp(std::uint8_t a, std::uint8_t b, std::int16_t f) {
    const auto d4 = static_cast<std::int16_t>((static_cast<std::int32_t>(b) - a) * 4);
    return static_cast<std::uint8_t>(a + static_cast<std::int16_t>((static_cast<std::int32_t>(d4) * f) >> 16));
}
inline std::uint16_t Lerp(std::uint16_t a, std::uint16_t b, std::int16_t f) {
    const std::int32_t d = static_cast<std::int32_t>(b) - a;
    return static_cast<std::uint16_t>(a + ((d * f) >> 14));
}

// One destination line of `samples` samples between two stretched rows, at
// fraction f of the way from `upper` to `lower`.
void BlendLine(const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t f, std::uint8_t* line,
               std::size_t samples);
void BlendLine(const std::uint16_t* upper, const std::uint16_t* lower, std::uint32_t f, std::uint16_t* line,
               std::size_t samples);
