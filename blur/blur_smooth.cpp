#include "blur/blur_smooth.h"

#include <algorithm>
#include <array>
#include <bit>
#include <type_traits>

#include "blur/blur_memory.h"

namespace blur {

namespace {

// The window: twice the screen period, made odd. The noise level: a
// variance of kNoiseLevels squared levels (of 255) of the luminance. Detail
// (a variance well above it) keeps its step away from the window's mean
// kDetailEighths / 8 times over: the blur that took the screen softened it,
// and it regains some of its contrast at the window's scale. All three
// chosen on the quality benchmark's tuning half (colour photographs against
// the best Gaussian of each case): without the boost (eight eighths) 0.4 dB
// and 0.01 SSIM lower; twelve and sixteen eighths 0.07 dB lower and 0.002
// SSIM lower; noise levels of 4, 8 and 32 squared levels 0.05 to 0.15 dB
// lower; windows of 1.5 periods 0.15 dB lower, 2.5 level with two.
constexpr int kWindowPeriods = 2;
constexpr uint64_t kNoiseLevels = 16;
constexpr uint32_t kDetailEighths = 14;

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

// The row's samples unpacked into the ring, a plane per sample, and its
// luminance (the sample, or R + 2G + B, brought to 12 bits) beside them.
template <typename Sample, int C>
void Push(SmoothStream& s, const uint8_t* row) {
    if (s.received >= s.lines) return;
    const int32_t w = s.width;
    const std::size_t slot = static_cast<std::size_t>(s.received % s.ringRows);
    uint16_t* __restrict to = s.rows + slot * w * C;  // one plane per sample
    uint16_t* __restrict luma = s.luma + slot * w;
    const int shift = s.lumaShift;
    for (int32_t x = 0; x < w; ++x) {
        uint32_t sum = 0;
        for (int c = 0; c < C; ++c) {
            const uint32_t v = LoadOne<Sample>(row, C * x + c, s.maxValue);
            to[c * w + x] = static_cast<uint16_t>(v);
            sum += (C == 3 && c == 1) ? 2 * v : v;
        }
        luma[x] = static_cast<uint16_t>(shift >= 0 ? sum << shift : sum >> -shift);
    }
    ++s.received;
}

// Moves the column sums (each sample, the luminance, its square) on to the
// window of row j: the rows from j - r to j + r, the edge rows repeated.
// Sums of 32 bits may wrap in between; the finished sums fit.
template <int C>
void MoveColumns(SmoothStream& s, int32_t j) {
    const int32_t w = s.width, r = s.reachY;
    const auto n = static_cast<std::size_t>(w);
    uint32_t* __restrict sums = s.columns;  // C samples' planes, then the luminance's, then its squares'
    auto rowOf = [&](int32_t line) {
        return static_cast<std::size_t>(std::clamp(line, 0, s.lines - 1) % s.ringRows);
    };
    auto add = [&](std::size_t slot, bool enter) {
        const uint16_t* __restrict samples = s.rows + slot * n * C;
        const uint16_t* __restrict luma = s.luma + slot * n;
        for (int c = 0; c < C; ++c) {
            uint32_t* __restrict plane = sums + c * n;
            const uint16_t* __restrict from = samples + c * n;
            for (std::size_t x = 0; x < n; ++x) plane[x] += enter ? from[x] : 0u - from[x];
        }
        uint32_t* __restrict lumaSums = sums + C * n;
        uint32_t* __restrict squareSums = sums + (C + 1) * n;
        for (std::size_t x = 0; x < n; ++x) {
            const uint32_t y = luma[x];
            lumaSums[x] += enter ? y : 0u - y;
            squareSums[x] += enter ? y * y : 0u - y * y;
        }
    };
    if (j == 0) {
        std::fill(sums, sums + (C + 2) * n, 0u);
        for (int32_t v = -r; v <= r; ++v) add(rowOf(v), true);
    } else {
        add(rowOf(j + r), true);
        add(rowOf(j - r - 1), false);
    }
}

template <typename Sample, int C>
void Emit(SmoothStream& s, uint8_t* out) {
    constexpr int K = C + 2;
    const int32_t w = s.width, j = s.emitted;
    const auto n = static_cast<std::size_t>(w);
    MoveColumns<C>(s, j);
    // The window sums along the row, every quantity side by side; the
    // squares' in 64 bits.
    const uint32_t* __restrict columns = s.columns;
    uint32_t* __restrict window = s.window;    // C samples' planes, then the luminance's
    uint64_t* __restrict squares = s.squares;
    const int r = s.reachX;
    {
        uint32_t sum[K - 1] = {};
        uint64_t square = 0;
        for (int k = -r; k <= r; ++k) {
            const auto x = static_cast<std::size_t>(std::clamp(k, 0, w - 1));
            for (int q = 0; q < K - 1; ++q) sum[q] += columns[q * n + x];
            square += columns[(K - 1) * n + x];
        }
        for (int32_t x = 0; x < w; ++x) {
            for (int q = 0; q < K - 1; ++q) window[q * n + x] = sum[q];
            squares[x] = square;
            const auto enter = static_cast<std::size_t>(std::min(x + r + 1, w - 1));
            const auto leave = static_cast<std::size_t>(std::max(x - r, 0));
            for (int q = 0; q < K - 1; ++q) sum[q] += columns[q * n + enter] - columns[q * n + leave];
            square += static_cast<uint64_t>(columns[(K - 1) * n + enter]) - columns[(K - 1) * n + leave];
        }
    }
    // The share of each pixel's step to the mean that its luminance takes.
    int32_t* __restrict drops = s.drops;
    const uint64_t area = s.area, eps = s.eps;
    const uint32_t* __restrict lumaSums = window + C * n;
    for (std::size_t x = 0; x < n; ++x) {
        // area^2 times the variance: never negative, as a sum of squares.
        const uint64_t variance = area * squares[x] - static_cast<uint64_t>(lumaSums[x]) * lumaSums[x];
        drops[x] = 256 - static_cast<int32_t>(SmoothKeep(variance, eps));  // negative for detail
    }
    // 8-bit samples keep every product below 2^31; wider ones take 64 bits.
    using Wide = std::conditional_t<sizeof(Sample) == 1, int32_t, int64_t>;
    const uint16_t* __restrict centre = s.rows + static_cast<std::size_t>(j % s.ringRows) * n * C;
    const uint64_t inverse = s.inverse;  // below 2^32: the window holds at least 9 pixels
    const auto top = static_cast<Wide>(s.maxValue);
    int32_t* __restrict finished = s.finished;  // a plane per sample
    for (std::size_t x = 0; x < n; ++x) {
        // Each sample's step to the window's mean, in 256ths.
        Wide step[C];
        for (int c = 0; c < C; ++c) {
            const auto mean = static_cast<Wide>((static_cast<uint64_t>(window[c * n + x]) * inverse) >> 24);
            step[c] = mean - (static_cast<Wide>(centre[c * n + x]) << 8);
        }
        // Gray: the luminance takes `drop` 256ths of its step. Colour: so
        // does the luminance's part of the step (the same in every sample),
        // while the rest, the chroma's, is taken whole: the rosette lies in
        // the chroma, where the eye and the scores forgive a wider blur.
        Wide luma = step[0];
        if constexpr (C == 3) luma = (step[0] + 2 * step[1] + step[2]) >> 2;
        const Wide drop = drops[x];
        for (int c = 0; c < C; ++c) {
            const Wide chroma = C == 3 ? (step[c] - luma) * 256 : 0;
            const Wide moved = (luma * drop + chroma + (1 << 15)) >> 16;
            finished[c * n + x] =
                static_cast<int32_t>(std::clamp<Wide>(static_cast<Wide>(centre[c * n + x]) + moved, 0, top));
        }
    }
    for (std::size_t x = 0; x < n; ++x) {
        for (int c = 0; c < C; ++c) {
            const int32_t value = finished[c * n + x];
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
    return (std::min<uint32_t>(share, 256) * kDetailEighths) >> 3;
}

uint64_t SmoothNoise(uint64_t area) { return kNoiseLevels * kUnitsPerLevel * kUnitsPerLevel * area * area; }

int SmoothLumaShift(uint32_t maxValue, int32_t samples) {
    return 12 - static_cast<int>(std::bit_width(maxValue)) - (samples == 3 ? 2 : 0);
}

bool SmoothOpen(SmoothStream& s, int32_t width, int32_t lines, int32_t samples, int32_t bytes, uint32_t maxValue,
                int widthX, int widthY) {
    SmoothClose(s);
    if (width <= 0 || lines <= 0 || (samples != 1 && samples != 3) || (bytes != 1 && bytes != 2) ||
        maxValue == 0 || maxValue > 65535 || widthX < 3 || widthY < 3 || widthX % 2 == 0 || widthY % 2 == 0 ||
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
    s.luma = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * n * s.ringRows));
    s.columns = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * n * s.quantities));
    s.window = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * n * (s.quantities - 1)));
    s.squares = static_cast<uint64_t*>(Allocate(sizeof(uint64_t) * n));
    s.drops = static_cast<int32_t*>(Allocate(sizeof(int32_t) * n));
    s.finished = static_cast<int32_t*>(Allocate(sizeof(int32_t) * n * samples));
    if (!s.rows || !s.luma || !s.columns || !s.window || !s.squares || !s.drops || !s.finished) {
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
    Release(s.luma);
    Release(s.columns);
    Release(s.window);
    Release(s.squares);
    Release(s.drops);
    Release(s.finished);
    s = SmoothStream{};
}

bool SmoothReady(const SmoothStream& s) {
    return s.emitted < s.lines && s.received > std::min(s.emitted + s.reachY, s.lines - 1);
}

}  // namespace blur
