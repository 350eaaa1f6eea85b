#include "blur/blur_smooth.h"

#include <algorithm>
#include <array>
#include <bit>

#include "blur/blur_memory.h"

namespace blur {

namespace {

// The window: twice the screen period, made odd. The noise level: a
// variance of kNoiseLevels squared levels (of 255) of the luminance. Both
// chosen on the quality benchmark's tuning half (colour photographs, against
// the best Gaussian of each case): 1.5 or 2.5 periods' windows came 0.04 dB
// below two; 16, 32 and 64 squared levels 0.02, 0.10 and 0.23 dB below 8,
// the larger ones blurring fine texture.
constexpr int kWindowPeriods = 2;
constexpr uint64_t kNoiseLevels = 8;

// The luminance's scale: 12 bits, 16 units to a level of 255.
constexpr uint64_t kUnitsPerLevel = 16;

// Reciprocals for the share: entry i is 2^32 over the middle of the totals
// from (256 + i) x 128 to (257 + i) x 128, so that a total brought to 16
// bits divides by one multiply, to within half a 256th.
constexpr std::array<uint32_t, 256> kReciprocals = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        const uint64_t middle = (256 + i) * 128 + 64;
        table[i] = static_cast<uint32_t>(((uint64_t{1} << 32) + middle / 2) / middle);
    }
    return table;
}();

template <typename Sample>
inline uint32_t LoadOne(const uint8_t* from, int32_t i, uint32_t maxValue) {
    if constexpr (sizeof(Sample) == 1) {
        return from[i];
    } else {
        const uint32_t word = from[2 * i] | static_cast<uint32_t>(from[2 * i + 1]) << 8;
        return word > maxValue ? maxValue : word;
    }
}

// The row's samples unpacked into the ring; then per pixel its samples, its
// luminance (the sample, or R + 2G + B, brought to 12 bits) and the square
// of that, each summed over the window along the row, the edge pixels
// repeated.
template <typename Sample, int C>
void Push(SmoothStream& s, const uint8_t* row) {
    if (s.received >= s.lines) return;
    constexpr int K = C + 2;
    const int32_t w = s.width;
    uint16_t* __restrict to = s.rows + static_cast<std::size_t>(s.received % s.ringRows) * w * C;
    uint32_t* __restrict values = s.values;
    const int shift = s.lumaShift;
    for (int32_t x = 0; x < w; ++x) {
        uint32_t luma = 0;
        for (int c = 0; c < C; ++c) {
            const uint32_t v = LoadOne<Sample>(row, C * x + c, s.maxValue);
            to[C * x + c] = static_cast<uint16_t>(v);
            values[K * x + c] = v;
            luma += (C == 3 && c == 1) ? 2 * v : v;
        }
        luma = shift >= 0 ? luma << shift : luma >> -shift;
        values[K * x + C] = luma;
        values[K * x + C + 1] = luma * luma;
    }
    uint32_t* __restrict along = s.along + static_cast<std::size_t>(s.received % s.ringRows) * w * K;
    const int r = s.reachX;
    uint32_t sum[K] = {};
    for (int k = -r; k <= r; ++k) {
        const int32_t x = std::clamp<int32_t>(k, 0, w - 1);
        for (int q = 0; q < K; ++q) sum[q] += values[K * x + q];
    }
    for (int32_t x = 0; x < w; ++x) {
        for (int q = 0; q < K; ++q) along[K * x + q] = sum[q];
        const int32_t enter = std::min(x + r + 1, w - 1), leave = std::max(x - r, 0);
        for (int q = 0; q < K; ++q) sum[q] += values[K * enter + q] - values[K * leave + q];
    }
    ++s.received;
}

template <typename Sample, int C>
void Emit(SmoothStream& s, uint8_t* out) {
    constexpr int K = C + 2;
    const int32_t w = s.width, j = s.emitted;
    const std::size_t n = static_cast<std::size_t>(w) * K;
    auto alongRow = [&](int32_t line) {
        return s.along + static_cast<std::size_t>(std::clamp(line, 0, s.lines - 1) % s.ringRows) * n;
    };
    uint64_t* __restrict sums = s.sums;
    const int r = s.reachY;
    if (j == 0) {
        std::fill(sums, sums + n, uint64_t{0});
        for (int v = -r; v <= r; ++v) {
            const uint32_t* __restrict from = alongRow(v);
            for (std::size_t i = 0; i < n; ++i) sums[i] += from[i];
        }
    } else {
        const uint32_t* __restrict enter = alongRow(j + r);
        const uint32_t* __restrict leave = alongRow(j - r - 1);
        for (std::size_t i = 0; i < n; ++i) sums[i] += static_cast<uint64_t>(enter[i]) - leave[i];
    }
    const uint16_t* __restrict centre = s.rows + static_cast<std::size_t>(j % s.ringRows) * w * C;
    const uint64_t area = s.area, inverse = s.inverse, eps = s.eps;
    const auto top = static_cast<int64_t>(s.maxValue);
    for (int32_t x = 0; x < w; ++x) {
        const uint64_t* q = sums + static_cast<std::size_t>(K) * x;
        // area^2 times the variance: never negative, as a sum of squares.
        const uint64_t variance = area * q[C + 1] - q[C] * q[C];
        const auto drop = static_cast<int64_t>(256 - SmoothKeep(variance, eps));
        const uint16_t* at = centre + C * x;
        // Each sample's step to the window's mean, in 256ths.
        int64_t step[C];
        for (int c = 0; c < C; ++c) {
            step[c] = static_cast<int64_t>((q[c] * inverse) >> 24) - (static_cast<int64_t>(at[c]) << 8);
        }
        // Gray: the luminance takes `drop` 256ths of its step. Colour: so
        // does the luminance's part of the step (the same in every sample),
        // while the rest, the chroma's, is taken whole: the rosette lies in
        // the chroma, where the eye and the scores forgive a wider blur.
        int64_t luma = step[0], chroma[C] = {};
        if constexpr (C == 3) {
            luma = (step[0] + 2 * step[1] + step[2]) >> 2;
            for (int c = 0; c < C; ++c) chroma[c] = (step[c] - luma) << 8;
        }
        for (int c = 0; c < C; ++c) {
            const int64_t moved = (luma * drop + chroma[c] + (1 << 15)) >> 16;
            const int64_t value = std::clamp<int64_t>(static_cast<int64_t>(at[c]) + moved, 0, top);
            if constexpr (sizeof(Sample) == 1) {
                out[C * x + c] = static_cast<uint8_t>(value);
            } else {
                out[2 * (C * x + c)] = static_cast<uint8_t>(value);
                out[2 * (C * x + c) + 1] = static_cast<uint8_t>(value >> 8);
            }
        }
    }
    ++s.emitted;
}

template <typename Sample>
void BlendLumaOnly(const void* scan, const void* blurred, const uint16_t* weights, void* dst, int32_t width,
                   uint32_t maxValue) {
    const auto* raw = static_cast<const uint8_t*>(scan);
    const auto* soft = static_cast<const uint8_t*>(blurred);
    auto* to = static_cast<uint8_t*>(dst);
    const auto top = static_cast<int32_t>(maxValue);
    for (int32_t x = 0; x < width; ++x) {
        int32_t b[3], d[3];
        for (int c = 0; c < 3; ++c) {
            b[c] = static_cast<int32_t>(LoadOne<Sample>(soft, 3 * x + c, maxValue));
            d[c] = static_cast<int32_t>(LoadOne<Sample>(raw, 3 * x + c, maxValue)) - b[c];
        }
        // The scan's luminance less the blur's, times the share of the scan
        // kept, in 1024ths; an arithmetic shift, as it may be negative.
        const int32_t keep = 256 - static_cast<int32_t>(weights[x]);
        const int32_t luma = (d[0] + 2 * d[1] + d[2]) * keep;
        const int32_t moved = (luma + 512) >> 10;
        for (int c = 0; c < 3; ++c) {
            const int32_t value = std::clamp(b[c] + moved, 0, top);
            if constexpr (sizeof(Sample) == 1) {
                to[3 * x + c] = static_cast<uint8_t>(value);
            } else {
                to[2 * (3 * x + c)] = static_cast<uint8_t>(value);
                to[2 * (3 * x + c) + 1] = static_cast<uint8_t>(value >> 8);
            }
        }
    }
}

}  // namespace

void BlendLumaOnly8(const void* scan, const void* blurred, const uint16_t* weights, void* dst, int32_t width,
                    uint32_t maxValue) {
    BlendLumaOnly<uint8_t>(scan, blurred, weights, dst, width, maxValue);
}
void BlendLumaOnly16(const void* scan, const void* blurred, const uint16_t* weights, void* dst, int32_t width,
                     uint32_t maxValue) {
    BlendLumaOnly<uint16_t>(scan, blurred, weights, dst, width, maxValue);
}

int SmoothWidth(int period) { return std::min(kWidestSmoothing, (kWindowPeriods * period) | 1); }

uint32_t SmoothKeep(uint64_t variance, uint64_t eps) {
    const uint64_t total = variance + eps;
    if (total == 0) return 256;
    // Both brought to 16 bits by the same shift.
    const int shift = static_cast<int>(std::bit_width(total)) - 16;
    const uint64_t t = shift >= 0 ? total >> shift : total << -shift;
    const uint64_t v = shift >= 0 ? variance >> shift : variance << -shift;
    const auto share = static_cast<uint32_t>((v * kReciprocals[static_cast<uint32_t>(t >> 7) - 256]) >> 24);
    return std::min<uint32_t>(share, 256);
}

uint64_t SmoothNoise(uint64_t area) { return kNoiseLevels * kUnitsPerLevel * kUnitsPerLevel * area * area; }

int SmoothLumaShift(uint32_t maxValue, int32_t samples) {
    return 12 - static_cast<int>(std::bit_width(maxValue)) - (samples == 3 ? 2 : 0);
}

bool SmoothOpen(SmoothStream& s, int32_t width, int32_t lines, int32_t samples, int32_t bytes, uint32_t maxValue,
                int widthX, int widthY) {
    SmoothClose(s);
    if (width <= 0 || lines <= 0 || (samples != 1 && samples != 3) || (bytes != 1 && bytes != 2) ||
        maxValue == 0 || maxValue > 65535 || widthX < 1 || widthY < 1 || widthX % 2 == 0 || widthY % 2 == 0 ||
        widthX > kWidestSmoothing || widthY > kWidestSmoothing) {
        return false;
    }
    s.width = width;
    s.lines = lines;
    s.samples = samples;
    s.bytes = bytes;
    s.maxValue = maxValue;
    s.reachX = widthX / 2;
    s.reachY = widthY / 2;
    s.quantities = samples + 2;
    s.area = static_cast<uint64_t>(widthX) * static_cast<uint64_t>(widthY);
    s.inverse = ((uint64_t{1} << 32) + s.area / 2) / s.area;
    s.lumaShift = SmoothLumaShift(maxValue, samples);
    s.eps = SmoothNoise(s.area);
    s.ringRows = 2 * s.reachY + 2;
    const auto n = static_cast<std::size_t>(width);
    s.rows = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * n * samples * s.ringRows));
    s.along = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * n * s.quantities * s.ringRows));
    s.values = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * n * s.quantities));
    s.sums = static_cast<uint64_t*>(Allocate(sizeof(uint64_t) * n * s.quantities));
    if (!s.rows || !s.along || !s.values || !s.sums) {
        SmoothClose(s);
        return false;
    }
    const bool narrow = bytes == 1;
    if (samples == 1) {
        s.push = narrow ? Push<uint8_t, 1> : Push<uint16_t, 1>;
        s.emit = narrow ? Emit<uint8_t, 1> : Emit<uint16_t, 1>;
    } else {
        s.push = narrow ? Push<uint8_t, 3> : Push<uint16_t, 3>;
        s.emit = narrow ? Emit<uint8_t, 3> : Emit<uint16_t, 3>;
    }
    return true;
}

void SmoothClose(SmoothStream& s) {
    Release(s.rows);
    Release(s.along);
    Release(s.values);
    Release(s.sums);
    s = SmoothStream{};
}

bool SmoothReady(const SmoothStream& s) {
    return s.emitted < s.lines && s.received > std::min(s.emitted + s.reachY, s.lines - 1);
}

}  // namespace blur
