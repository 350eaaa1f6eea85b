// Edge-aware smoothing of the blurred rows: more blur where the picture is
// smooth, none added where it holds detail.
//
// The descreening blur removes the screen, but what it leaves of the
// scanner's noise, the paper and the rosette of a four-colour print still
// shows in smooth areas (skies, skin, gradients), which want a wider blur;
// detailed areas want no more than the blur that takes the screen. The blur's
// own output, free of the screen, tells them apart: over a box window around
// each pixel, the variance of its luminance against a noise level. Each row
// becomes
//
//     out = mean + g a x (blurred - mean),   a = variance / (variance + eps),
//
// with `mean` the box mean of each sample: the box's full blur where the
// window is flat, the blurred row itself or more where it holds an edge or
// texture (as the guided filter does with the image as its own guide; with
// g above 1, as its detail enhancement does, giving back contrast that the
// descreening blur took). The window's variance sees every edge the box
// would spread, so no edge bleeds into the even area beside it. In colour
// this moves the luminance; the chroma takes the mean whole.
//
// Rows go in one at a time, from the top; a row is finished once the rows
// its window reaches below it have arrived. Rows and columns beyond the
// edges repeat the edge ones. All integer arithmetic, so the output depends
// on nothing but the rows and the window.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "blur/blur_divide.h"
#include "blur/blur_presence_weight.h"

namespace blur {

struct LoopTable;

// Widest window the stage takes, in pixels (odd widths only).
constexpr int kWidestSmoothing = 129;

// Detail (a variance well above the noise) keeps its step away from the
// window's mean kSmoothDetailEighths / 8 times over: the blur that took the
// screen softened it, and it regains some of its contrast at the window's
// scale (blur_smooth.cpp gives the tuning).
inline constexpr uint32_t kSmoothDetailEighths = 14;

// The smoothing window for a screen period: an odd width, or 0 for none.
int SmoothWidth(int period);

// Bit widths from a float's exponent, for vectors that count no leading
// zeros (and those of 64-bit words, blur_presence_weight.h). A value from 2
// to 2^32 - 1 is twice its upper 31 bits (or one more), whose width is its
// own less one; with the bit below their top cleared, those bits cannot
// round up to the next power of two as a float, so its exponent is their
// width less one.
BLUR_ALWAYS_INLINE int32_t BitWidthFrom2(uint32_t v) {
    const uint32_t half = v >> 1;
    const uint32_t top = half & ~(half >> 1);
    const float f = static_cast<float>(static_cast<int32_t>(top));
    return static_cast<int32_t>(std::bit_cast<uint32_t>(f) >> 23) - 125;
}

// SmoothKeepOf's share for a variance and a total (variance + eps) already
// brought to 16 bits by one shift, the total from 2^15 to 2^16 - 1. With
// Words32, for vectors that multiply 32-bit words, (variance x reciprocal)
// >> 24, both below 2^17, is formed in 32-bit words: the reciprocal split
// at its 8th bit, variance x high 256 + variance x low >> 24 is (variance x
// high + (variance x low >> 8)) >> 16 exactly, as the whole part variance x
// high 256 loses nothing to the inner floor; each product below 2^26.
template <bool Words32 = false>
BLUR_ALWAYS_INLINE uint32_t SmoothKeepOfScaled(uint32_t variance, uint32_t total) {
    const uint32_t reciprocal = presence::ReciprocalOf(total);
    uint32_t share = 0;
    if constexpr (Words32) {
        const uint32_t high = variance * (reciprocal >> 8), low = variance * (reciprocal & 255);
        share = (high + (low >> 8)) >> 16;
    } else {
        share = static_cast<uint32_t>((static_cast<uint64_t>(variance) * reciprocal) >> 24);
    }
    return ((share < 256 ? share : 256) * kSmoothDetailEighths) >> 3;
}

// The share, in 256ths, of its step away from the window's mean that a
// pixel keeps, for a window whose luminance has `variance` against the noise
// level `eps` (both in the same units), their sum at least 2^16: 0 where the
// window is flat (the pixel takes the mean) up to 448 where it holds detail
// well above the noise (the step kept seven quarters over, restoring
// contrast the blur took). The loops of every vector level
// (blur_loops_body.h) form the same shares, each counting the shift in its
// own way, through SmoothKeepOfScaled; the stage's noise level alone is
// above 2^16 for every window it takes.
BLUR_ALWAYS_INLINE uint32_t SmoothKeepOf(uint64_t variance, uint64_t eps) {
    uint64_t total = variance + eps;
    // Both brought to 16 bits by the same shift.
    const int shift = 64 - __builtin_clzll(total) - 16;
    total >>= shift;
    variance >>= shift;
    return SmoothKeepOfScaled(static_cast<uint32_t>(variance), static_cast<uint32_t>(total));
}

// The same for any two: a sum below 2^16 is brought up to 16 bits first,
// and a window with neither keeps its step whole.
uint32_t SmoothKeep(uint64_t variance, uint64_t eps);

// What the stage computes, exposed so that a plain computation can repeat
// it: the noise level for a window of `area` pixels, in area^2 units of the
// squared luminance; the shift (left when positive) that brings a pixel's
// luminance, the sample or R + 2G + B, to 12 bits.
uint64_t SmoothNoise(uint64_t area);
int SmoothLumaShift(uint32_t maxValue, int32_t samples);

struct SmoothStream {
    int32_t width = 0;    // pixels per row
    int32_t lines = 0;    // rows of the whole scan
    int32_t samples = 0;  // 1 or 3
    int32_t bytes = 0;    // 1 or 2 per sample
    uint32_t maxValue = 0;
    int reachX = 0, reachY = 0;  // half the window's widths
    uint64_t area = 0;           // pixels of the window
    uint64_t inverse = 0;        // 2^32 / area, rounded
    uint64_t eps = 0;            // the noise level, in area^2 units of squared luminance
    int lumaShift = 0;           // left (positive) or right shift to the luminance's 12 bits
    // The window sums along each row are formed as the row arrives and kept
    // in a ring; the window's sums are those of its rows, moved on by one
    // row as each row is finished. A luminance shifted left is a linear
    // function of the samples, and so are its sums; one shifted right (deep
    // samples) is not, and has sums of its own.
    bool lumaSums = false;
    // A narrow window: the luminance shifted left (l << lumaShift, l the
    // sample or R + 2G + B) and the window small enough that the sums of its
    // squares stay below 2^32, and so does area^2 times its variance in l^2
    // (at most area^2 x top(l)^2 / 4) plus the noise level in those units
    // (eps / 4^lumaShift, a whole number): 8-bit colour windows of up to
    // 128 pixels (11 x 11), 8-bit gray up to 257 (15 x 17). Its squares'
    // sums and variance then run in 32-bit lanes (SmoothShares), kept in
    // `squares` as 32-bit words.
    bool narrow = false;
    // A row is finished as soon as the last row its window reaches has
    // arrived (SmoothReady), so the ring holds the window's rows and the
    // one that leaves it, and the rows pushed those from the row to be
    // finished on.
    int32_t ringRows = 0;
    int32_t rowsKept = 0;
    void* rows = nullptr;          // the rows pushed, a plane of 16-bit words per sample widened by reachX, by row modulo rowsKept
    void* alongSamples = nullptr;  // their samples' sums along, a plane per sample, 16 bits for 8-bit samples, else 32
    uint32_t* alongWords = nullptr;  // their squares' sums along, then the luminance's (lumaSums), by row
    uint32_t* columns = nullptr;   // the window's sums of each sample, then of the luminance (lumaSums)
    uint64_t* squares = nullptr;   // the window's sums of the squared luminance
    int32_t* drops = nullptr;      // scratch: each pixel's share of the step to the mean
    // Scratch for the sums along, rows widened by reachX: the squared
    // luminance's, the luminance's and two spares; then, for deeper
    // samples, a sample's and two spares. 8-bit samples take theirs in 16
    // bits.
    uint32_t* scratch = nullptr;
    uint16_t* narrowScratch = nullptr;
    int32_t received = 0;
    int32_t emitted = 0;
    void (*push)(SmoothStream& stream, const uint8_t* row) = nullptr;
    void (*emit)(SmoothStream& stream, uint8_t* row, const uint8_t* scan, const uint16_t* weights) = nullptr;
};

// Takes the stage's memory for rows of `width` pixels of `samples` samples
// of `bytes` bytes up to `maxValue`, and a window of odd widths (3 to
// kWidestSmoothing), and its loops from `loops`. False (nothing held) when
// memory is short or the window is not one it takes.
bool SmoothOpen(SmoothStream& stream, int32_t width, int32_t lines, int32_t samples, int32_t bytes,
                uint32_t maxValue, int widthX, int widthY, const LoopTable& loops);
void SmoothClose(SmoothStream& stream);
// Pushes the next row (packed samples); every row that was ready must have
// been written first.
inline void SmoothPush(SmoothStream& stream, const void* row) {
    stream.push(stream, static_cast<const uint8_t*>(row));
}
// Whether the next row can be finished.
bool SmoothReady(const SmoothStream& stream);
// Writes the next finished row (packed samples); call only when ready.
inline void SmoothEmit(SmoothStream& stream, void* row) {
    stream.emit(stream, static_cast<uint8_t*>(row), nullptr, nullptr);
}
// The same for colour, blended at once with the scan's row by the screen's
// presence as LoopTable::blendLuma blends it: the finished row's chroma
// whole, its luminance `weights[x]` 256ths of the way from the scan's.
inline void SmoothEmitBlended(SmoothStream& stream, void* row, const void* scan, const uint16_t* weights) {
    stream.emit(stream, static_cast<uint8_t*>(row), static_cast<const uint8_t*>(scan), weights);
}

}  // namespace blur
