// The weight of the screen's presence from the measure's two band
// energies (blur_presence.h): its constants and its arithmetic, inline so
// that the loops of every vector level (blur_loops_body.h) form it in
// vectors, to the same integers as anywhere else.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "blur/blur_divide.h"

namespace blur {

// The direction tensor's entries per measured pixel (blur_presence.h) are
// shifted right by this many bits: its first differences are at most
// 2 x 65520 and its second and cross ones, scaled by PresenceCurvature, at
// most 4 x 65520 x 1306 / 256, so each entry, and the diagonal's (half of
// (gx + gy)^2 + (hxx + hxy)^2 + (hxy + hyy)^2), stays below 2^28 as the
// bands' energies do.
constexpr int kPresenceTensorShift = 15;

// Bit widths of 64-bit words from a double's exponent, for vectors that
// count no leading zeros (AVX2) but convert and shift. A value from 1 to
// 2^52 - 1 put into the mantissa of 2^52 (its bits or'ed into the double's)
// is 2^52 + v exactly; less 2^52 it is v itself, whose exponent is its
// width less one.
BLUR_ALWAYS_INLINE int32_t BitWidthBelow52(uint64_t v) {
    const double d = std::bit_cast<double>(v | 0x4330000000000000u) - 0x1p52;
    return static_cast<int32_t>(std::bit_cast<uint64_t>(d) >> 52) - 1022;
}
// A value from 2^12 to 2^64 - 1 is 12 bits wider than its upper 52 bits,
// which lie from 1 to 2^52 - 1: any 64-bit word that is not too small.
BLUR_ALWAYS_INLINE int32_t BitWidthFrom4096(uint64_t v) { return BitWidthBelow52(v >> 12) + 12; }

namespace presence {

// The bit width of a total that the weights bring to 16 bits, above 2^16:
// its leading zeros counted, or, FromFloats, the same width from a double's
// exponent (BitWidthFrom4096), for the vectors that count none.
template <bool FromFloats>
BLUR_ALWAYS_INLINE int WidthOf(uint64_t total) {
    if constexpr (FromFloats) {
        return BitWidthFrom4096(total);
    } else {
        return 64 - __builtin_clzll(total);
    }
}

// The weight's ramp over the upper band's share of the energy (in 256ths):
// none of the blur at or below kShareLow, all of it from kShareHigh. The
// lower band counts kLowerEighths / 8 against the upper one, and a band
// energy of kNoiseFloor squared levels (of 255) per pixel is the scanner's
// noise, not a screen. Chosen on the quality benchmark's tuning half: a
// screen puts nearly all its energy in the upper band; an edge, a third;
// a thin line, spread evenly over frequency, about two thirds.
//
// Smooth content wants the blur too: where both bands are weak (a smooth
// photograph, a faint screen in the highlights, bare paper) the blur costs
// no detail and takes the last of the screen and the scanner's noise. So
// kSmoothFloors floors of energy count for the upper band: the blur applies
// in full until the bands together hold several times the noise floor, and
// only detail, whose energy lies mostly in the lower band, is spared it.
// Chosen on the tuning half: 0.5 dB and 0.03 SSIM on the colour
// photographs, 0.1 dB in gray, the text block within 0.6 dB of before.
inline constexpr uint32_t kShareLow = 104;
inline constexpr uint32_t kShareHigh = 168;
inline constexpr uint32_t kLowerEighths = 8;
inline constexpr uint64_t kNoiseFloor = 3;
inline constexpr uint64_t kSmoothFloors = 16;

// The isotropy ramp, over 4 det T / trace(T)^2 in 256ths for the upper
// band's direction tensor T (blur_presence.h): 256 where its energy lies
// alike in every direction, as a screen's does, 0 where it lies in one, as a
// line's or an edge's does. The weight vanishes at or below kIsoLow and is
// whole from kIsoHigh; kIsoFloors noise floors on each axis make weak, noisy
// areas count as having no direction. Chosen on the quality benchmark's
// tuning half: with ramps from 20 to 60 up to 35 to 80 the line drawing
// scored 1.5 to 3.5 dB higher, within 0.2 dB of plain resampling; with the
// band-stop (blur_bandstop.h) in place, 30 to 70 cost one
// gray elliptical (chain-dot) photograph on the direct path 0.001 SSIM and
// 20 to 60 no case anything. From 40 to 90 chain dots, whose energy leans
// to one diagonal, began to keep some of their screen (a gray photograph
// 0.26 dB lower), and a first form with a ramp from 90 to 154 lost them 20
// dB. That form took the first differences alone, which count a wave by its
// phase on the measured grid: a screen aligned with the pixels at four
// pixels' period passed for lines. Floors of 4 and 16 did alike, 64 spared
// the drawing less.
inline constexpr uint32_t kIsoLow = 20;
inline constexpr uint32_t kIsoHigh = 60;
inline constexpr uint64_t kIsoFloors = 16;

// Reciprocals for the share: entry i is 2^32 over the middle of the totals
// from (256 + i) x 128 to (257 + i) x 128, so that a total brought to 16
// bits divides by one multiply, to within half a 256th.
inline constexpr std::array<uint32_t, 256> kReciprocals = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        const uint64_t middle = (256 + i) * 128 + 64;
        table[i] = static_cast<uint32_t>(((uint64_t{1} << 32) + middle / 2) / middle);
    }
    return table;
}();

// The entry of kReciprocals for a total of 16 bits (2^15 to 2^16 - 1),
// formed without a table: a vector has no table lookup short of a gather,
// which the vectoriser leaves to one scalar load a lane. Entry i is
// floor((2^32 + m / 2) / m) for m = 64 o, o = 2 (256 + i) + 1, which is
// floor((2^27 + o) / (2 o)). The float quotient 2^26 / o (below 2^17, so
// within 2^-8 of the true one) truncates to within one of the entry, and
// the remainder of 2^27 + o by 2 o says which way; every product stays
// below 2^28.
BLUR_ALWAYS_INLINE constexpr uint32_t ReciprocalOf(uint32_t total) {
    const auto o = static_cast<int32_t>((total >> 6) | 1);
    auto r = static_cast<int32_t>(67108864.0f / static_cast<float>(o));
    const int32_t rest = (1 << 27) + o - r * 2 * o;
    r += static_cast<int32_t>(rest >= 2 * o) - static_cast<int32_t>(rest < 0);
    return static_cast<uint32_t>(r);
}

static_assert([] {
    for (uint32_t i = 0; i < 256; ++i) {
        if (ReciprocalOf((256 + i) << 7) != kReciprocals[i] || ReciprocalOf(((257 + i) << 7) - 1) != kReciprocals[i]) {
            return false;
        }
    }
    return true;
}());

}  // namespace presence

// The weight, 0 to 256, from the energies of the upper and the lower band
// and the floor of the energy box (PresenceFloor). WidthsFromFloats: the
// normalising shift counted as the vectors without a leading-zero count
// count it (presence::WidthOf), to the same weight.
template <bool WidthsFromFloats = false>
BLUR_ALWAYS_INLINE uint16_t PresenceWeight(uint64_t upper, uint64_t lower, uint64_t floor) {
    using namespace presence;
    upper += kSmoothFloors * floor;
    uint64_t total = upper + (lower * kLowerEighths >> 3) + floor;
    // Both brought to 16 bits by the same shift (the floor keeps the total
    // above 2^16, so it is never 0 either).
    const int shift = WidthOf<WidthsFromFloats>(total) - 16;
    total >>= shift;
    upper >>= shift;
    // Both below 2^17: a product of two 32-bit words.
    const uint64_t product =
        static_cast<uint64_t>(static_cast<uint32_t>(upper)) * ReciprocalOf(static_cast<uint32_t>(total));
    const auto share = static_cast<uint32_t>(product >> 24);
    // The ramp: none of the blur at or below kShareLow, all of it from
    // kShareHigh, in between a straight line.
    const uint32_t ramp = share <= kShareLow    ? 0
                          : share >= kShareHigh ? 256
                                                : ((share - kShareLow) << 8) / (kShareHigh - kShareLow);
    return static_cast<uint16_t>(ramp);
}

// How much of the weight a column keeps, 0 to 256, from its upper band's
// direction tensor along (xx), across (yy) and along the diagonal (dd, so
// that the entry between is dd - (xx + yy) / 2), each the energy box of
// entries shifted right by kPresenceTensorShift, and the floor of the energy
// box; WidthsFromFloats as for PresenceWeight.
template <bool WidthsFromFloats = false>
BLUR_ALWAYS_INLINE uint32_t PresenceIsotropy(uint64_t xx, uint64_t yy, uint64_t dd, uint64_t floor) {
    using namespace presence;
    // Back to the bands' units (below 2^55), each axis lifted.
    constexpr int kUp = kPresenceTensorShift - 4;
    const uint64_t lift = kIsoFloors * floor;
    const uint64_t a = (xx << kUp) + lift, b = (yy << kUp) + lift, d = (dd << kUp) + lift;
    const uint64_t trace = a + b;
    // Brought to 16 bits by one shift (the lift keeps the trace above 2^16);
    // then 4 det = 4 a b - (2 d - a - b)^2, never below 0.
    const int shift = WidthOf<WidthsFromFloats>(trace) - 16;
    const uint64_t t = trace >> shift;
    const auto along = static_cast<int64_t>(a >> shift);
    const int64_t across = static_cast<int64_t>(t) - along;
    const int64_t between = 2 * static_cast<int64_t>(d >> shift) - static_cast<int64_t>(t);
    const int64_t det4 = 4 * along * across - between * between;
    const uint64_t held = det4 < 0 ? 0 : static_cast<uint64_t>(det4);
    // 256 x 4 det / t^2 by the reciprocal of t twice: 4 det / t first (at
    // most t, as 4 det is at most t^2), then over t again.
    const uint64_t reciprocal = ReciprocalOf(static_cast<uint32_t>(t));
    const auto iso = static_cast<uint32_t>((((held * reciprocal) >> 32) * reciprocal) >> 24);
    return iso <= kIsoLow ? 0 : iso >= kIsoHigh ? 256 : ((iso - kIsoLow) << 8) / (kIsoHigh - kIsoLow);
}

// The weight of a measured column: its presence weight, times its isotropy.
template <bool WidthsFromFloats = false>
BLUR_ALWAYS_INLINE uint16_t ScreenWeight(uint64_t upper, uint64_t lower, uint64_t xx, uint64_t yy, uint64_t dd,
                                         uint64_t floor) {
    const uint32_t weight = PresenceWeight<WidthsFromFloats>(upper, lower, floor);
    return static_cast<uint16_t>((weight * PresenceIsotropy<WidthsFromFloats>(xx, yy, dd, floor) + 128) >> 8);
}

}  // namespace blur
