#include "blur/blur_diagonal.h"

#include <algorithm>
#include <bit>

#include "blur/blur_memory.h"

namespace blur {

namespace {

// Sample i of a packed row: a byte, or a little-endian word held at maxValue.
template <typename Sample>
inline uint32_t SampleOf(const uint8_t* row, int32_t i, uint32_t maxValue) {
    if constexpr (sizeof(Sample) == 1) {
        return row[i];
    } else {
        const uint32_t word = row[2 * i] | static_cast<uint32_t>(row[2 * i + 1]) << 8;
        return std::min(word, maxValue);
    }
}

uint32_t* RowOf(uint32_t* ring, const DiagonalStream& s, int32_t line) {
    const int32_t clamped = std::clamp(line, 0, s.lines - 1);
    const auto rowSize = static_cast<std::size_t>(s.width) + 2 * static_cast<std::size_t>(s.margin);
    return ring + static_cast<std::size_t>(clamped % s.ringRows) * rowSize + s.margin;
}

// A row's pixels beyond its ends repeat its end pixels.
void Widen(uint32_t* row, const DiagonalStream& s) {
    for (int32_t i = 1; i <= s.margin; ++i) {
        row[-i] = row[0];
        row[s.width - 1 + i] = row[s.width - 1];
    }
}

// Whether the tap of offset k of a box is 2 rather than 1: 1 each for an
// odd width; for an even width, 2 each and 1 at the two ends, so that the
// box stays centred.
inline int Doubled(const DiagonalStream& s, int k) {
    return s.boxWidth % 2 == 0 && k != -s.reach && k != s.reach ? 1 : 0;
}

// Row j boxed along one diagonal of the rows in `from`: the pixel k rows
// further down lies `step` x k pixels further along (1: down to the right,
// -1: down to the left). Each pass over a row adds one tap to every pixel,
// so the loop runs in vectors.
// Taps of every pixel of a row, added to `to` (or written over it when
// `first`): two rows, each doubled or not, or one row of weight 1. Kept
// apart from the loop over the taps, which the compiler would otherwise turn
// inside out, reading the rows pixel by pixel across them.
__attribute__((noinline)) void AddTwo(uint32_t* __restrict to, const uint32_t* __restrict a, int doubledA,
                                      const uint32_t* __restrict b, int doubledB, int32_t width, bool first) {
    if (first) {
        for (int32_t x = 0; x < width; ++x) to[x] = (a[x] << doubledA) + (b[x] << doubledB);
    } else {
        for (int32_t x = 0; x < width; ++x) to[x] += (a[x] << doubledA) + (b[x] << doubledB);
    }
}

__attribute__((noinline)) void AddOne(uint32_t* __restrict to, const uint32_t* __restrict a, int32_t width) {
    for (int32_t x = 0; x < width; ++x) to[x] += a[x];
}

// The box's 2 reach + 1 taps, two rows at a time, then the last one alone
// (k = reach: an end tap, of weight 1 for every width).
void BoxRow(uint32_t* from, const DiagonalStream& s, int32_t j, int step, uint32_t* to) {
    auto row = [&](int k) { return RowOf(from, s, j + k) + step * k; };
    for (int k = -s.reach; k < s.reach; k += 2) {
        AddTwo(to, row(k), Doubled(s, k), row(k + 1), Doubled(s, k + 1), s.width, k == -s.reach);
    }
    AddOne(to, row(s.reach), s.width);
}

// The finished row: each sum divided by the weight, rounded to nearest.
__attribute__((noinline)) void Finish(const uint32_t* __restrict sums, uint16_t* __restrict to,
                                      const DiagonalStream& s) {
    const uint64_t magic = s.magic;
    const uint32_t half = s.half;
    const int shift = s.shift;
    const int32_t width = s.width;
    for (int32_t x = 0; x < width; ++x) {
        to[x] = static_cast<uint16_t>((static_cast<uint64_t>(sums[x] + half) * magic) >> shift);
    }
}

template <typename Sample>
void SmoothBlendOf(const void* scan, const void* blurred, const uint16_t* diagonal, const uint16_t* presence,
                   const uint16_t* smooth, void* dst, int32_t width, uint32_t maxValue) {
    const auto* raw = static_cast<const uint8_t*>(scan);
    const auto* soft = static_cast<const uint8_t*>(blurred);
    auto* to = static_cast<uint8_t*>(dst);
    for (int32_t x = 0; x < width; ++x) {
        const auto a = static_cast<int32_t>(SampleOf<Sample>(raw, x, maxValue));
        const auto b = static_cast<int32_t>(SampleOf<Sample>(soft, x, maxValue));
        const auto d = static_cast<int32_t>(diagonal[x]);
        // Arithmetic shifts: the differences may be negative.
        const int32_t mixed = b + (((d - b) * static_cast<int32_t>(smooth[x]) + 128) >> 8);
        const auto value = static_cast<uint32_t>(a + (((mixed - a) * static_cast<int32_t>(presence[x]) + 128) >> 8));
        if constexpr (sizeof(Sample) == 1) {
            to[x] = static_cast<uint8_t>(value);
        } else {
            to[2 * x] = static_cast<uint8_t>(value);
            to[2 * x + 1] = static_cast<uint8_t>(value >> 8);
        }
    }
}

}  // namespace

bool DiagonalOpen(DiagonalStream& s, int32_t width, int32_t lines, int boxWidth, int32_t outRows) {
    DiagonalClose(s);
    if (width <= 0 || lines <= 0 || boxWidth < 2 || outRows < 1) return false;
    s.width = width;
    s.lines = lines;
    s.boxWidth = boxWidth;
    s.reach = boxWidth / 2;
    s.margin = s.reach;
    // A row's box reads the rows reach above and below it; rows are boxed
    // as soon as the rows below have arrived.
    s.ringRows = 2 * s.reach + 1;
    const uint64_t taps = boxWidth % 2 == 1 ? static_cast<uint64_t>(boxWidth) : 2 * static_cast<uint64_t>(boxWidth);
    // Sums below 2^29, a divisor d of l bits (rounded up): m = 2^(29 + l) / d
    // rounded up gives floor(x / d) as (x m) >> (29 + l) for every such x,
    // with m below 2^30.
    const uint64_t divisor = taps * taps;
    const int bits = static_cast<int>(std::bit_width(divisor - 1));
    s.shift = 29 + bits;
    s.magic = static_cast<uint32_t>(((uint64_t{1} << s.shift) + divisor - 1) / divisor);
    s.half = static_cast<uint32_t>(divisor / 2);
    s.outRows = outRows;
    const std::size_t rowSize = static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(s.margin);
    s.ring1 = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * rowSize * s.ringRows));
    s.ring2 = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * rowSize * (s.ringRows + 1)));
    s.out = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * static_cast<std::size_t>(width) * outRows));
    if (s.ring1 == nullptr || s.ring2 == nullptr || s.out == nullptr) {
        DiagonalClose(s);
        return false;
    }
    return true;
}

void DiagonalClose(DiagonalStream& s) {
    Release(s.ring1);
    Release(s.ring2);
    Release(s.out);
    s = DiagonalStream{};
}

void DiagonalPush(DiagonalStream& s, const void* row, int bytesPerSample, uint32_t maxValue) {
    if (s.received1 >= s.lines) return;
    const auto* from = static_cast<const uint8_t*>(row);
    uint32_t* in = RowOf(s.ring1, s, s.received1);
    if (bytesPerSample == 1) {
        for (int32_t x = 0; x < s.width; ++x) in[x] = SampleOf<uint8_t>(from, x, maxValue);
    } else {
        for (int32_t x = 0; x < s.width; ++x) in[x] = SampleOf<uint16_t>(from, x, maxValue);
    }
    Widen(in, s);
    ++s.received1;
    const std::size_t rowSize = static_cast<std::size_t>(s.width) + 2 * static_cast<std::size_t>(s.margin);
    // The spare row past ring2's window: the second box's sums before they
    // are divided.
    uint32_t* sums = s.ring2 + rowSize * s.ringRows + s.margin;
    // The second box first, whenever it can run: the first then runs at
    // most its reach ahead of it and overwrites no row it still reads.
    for (;;) {
        if (s.emitted2 < s.lines && s.emitted1 > std::min(s.emitted2 + s.reach, s.lines - 1)) {
            BoxRow(s.ring2, s, s.emitted2, -1, sums);
            uint16_t* to = s.out + static_cast<std::size_t>(s.emitted2 % s.outRows) * s.width;
            Finish(sums, to, s);
            ++s.emitted2;
        } else if (s.emitted1 < s.lines && s.received1 > std::min(s.emitted1 + s.reach, s.lines - 1)) {
            uint32_t* boxed = RowOf(s.ring2, s, s.emitted1);
            BoxRow(s.ring1, s, s.emitted1, 1, boxed);
            Widen(boxed, s);
            ++s.emitted1;
        } else {
            break;
        }
    }
}

SmoothBlend ChooseSmoothBlend(int bytesPerSample) {
    return bytesPerSample == 1 ? SmoothBlendOf<uint8_t> : SmoothBlendOf<uint16_t>;
}

}  // namespace blur
