#include "blur/blur_smooth.h"

#include <algorithm>
#include <bit>

#include "blur/blur_loops.h"
#include "blur/blur_memory.h"

namespace blur {

namespace {

// The window: twice the screen period, made odd. The noise level: a
// variance of kNoiseLevels squared levels (of 255) of the luminance. Detail
// (a variance well above it) keeps its step away from the window's mean
// kSmoothDetailEighths / 8 times over (blur_smooth.h): the blur that took the screen softened it,
// and it regains some of its contrast at the window's scale. All three
// chosen on the quality benchmark's tuning half (colour photographs against
// the best Gaussian of each case): without the boost (eight eighths) 0.4 dB
// and 0.01 SSIM lower; twelve and sixteen eighths 0.07 dB lower and 0.002
// SSIM lower; noise levels of 4, 8 and 32 squared levels 0.05 to 0.15 dB
// lower; windows of 1.5 periods 0.15 dB lower, 2.5 level with two.
constexpr int kWindowPeriods = 2;
constexpr uint64_t kNoiseLevels = 16;

// The luminance's scale: 12 bits, 16 units to a level of 255.
constexpr uint64_t kUnitsPerLevel = 16;

}  // namespace

int SmoothWidth(int period) { return std::min(kWidestSmoothing, (kWindowPeriods * period) | 1); }

uint32_t SmoothKeep(uint64_t variance, uint64_t eps) {
    const uint64_t total = variance + eps;
    if (total == 0) return 256;
    const int up = 16 - static_cast<int>(std::bit_width(total));
    return up > 0 ? SmoothKeepOf(variance << up, eps << up) : SmoothKeepOf(variance, eps);
}

uint64_t SmoothNoise(uint64_t area) { return kNoiseLevels * kUnitsPerLevel * kUnitsPerLevel * area * area; }

int SmoothLumaShift(uint32_t maxValue, int32_t samples) {
    return 12 - static_cast<int>(std::bit_width(maxValue)) - (samples == 3 ? 2 : 0);
}

bool SmoothOpen(SmoothStream& s, int32_t width, int32_t lines, int32_t samples, int32_t bytes, uint32_t maxValue,
                int widthX, int widthY, const LoopTable& loops) {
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
    s.area = static_cast<uint64_t>(widthX) * static_cast<uint64_t>(widthY);
    s.inverse = ((uint64_t{1} << 32) + s.area / 2) / s.area;
    s.lumaShift = SmoothLumaShift(maxValue, samples);
    s.eps = SmoothNoise(s.area);
    s.lumaSums = s.lumaShift < 0;
    if (!s.lumaSums && 2 * s.lumaShift <= 12) {
        const uint64_t top = (samples == 3 ? 4 : 1) * static_cast<uint64_t>(maxValue);  // of l
        const uint64_t shifted = top << s.lumaShift;
        const uint64_t limit = uint64_t{1} << 32;
        s.narrow = s.area * shifted * shifted < limit &&
                   s.area * s.area * top * top / 4 + (s.eps >> (2 * s.lumaShift)) < limit;
    }
    s.ringRows = 2 * s.reachY + 2;
    const auto n = static_cast<std::size_t>(width);
    const auto ring = static_cast<std::size_t>(s.ringRows);
    const std::size_t sampleWord = bytes == 1 ? sizeof(uint16_t) : sizeof(uint32_t);
    const std::size_t words = s.lumaSums ? 2 : 1;
    const std::size_t along = n + 2 * static_cast<std::size_t>(s.reachX);
    s.rowsKept = s.reachY + 1;
    s.rows = Allocate(sizeof(uint16_t) * along * samples * static_cast<std::size_t>(s.rowsKept));
    s.alongSamples = Allocate(sampleWord * n * samples * ring);
    s.alongWords = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * n * words * ring));
    s.columns = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * n * (samples + words - 1)));
    s.squares = static_cast<uint64_t*>(Allocate(sizeof(uint64_t) * n));
    s.drops = static_cast<int32_t*>(Allocate(sizeof(int32_t) * n));
    s.scratch = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * (bytes == 1 ? 4 : 7) * along));
    s.narrowScratch = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * 3 * along));
    if (!s.rows || !s.alongSamples || !s.alongWords || !s.columns || !s.squares || !s.drops ||
        !s.scratch || !s.narrowScratch) {
        SmoothClose(s);
        return false;
    }
    const int deep = bytes - 1, colour = samples == 3 ? 1 : 0;
    const int sums = s.lumaSums ? 1 : 0;
    s.push = loops.smoothPush[deep][colour][sums];
    s.emit = s.narrow ? loops.smoothEmitNarrow[deep][colour] : loops.smoothEmit[deep][colour][sums];
    return true;
}

void SmoothClose(SmoothStream& s) {
    Release(s.rows);
    Release(s.alongSamples);
    Release(s.alongWords);
    Release(s.columns);
    Release(s.squares);
    Release(s.drops);
    Release(s.scratch);
    Release(s.narrowScratch);
    s = SmoothStream{};
}

bool SmoothReady(const SmoothStream& s) {
    return s.emitted < s.lines && s.received > std::min(s.emitted + s.reachY, s.lines - 1);
}

}  // namespace blur
