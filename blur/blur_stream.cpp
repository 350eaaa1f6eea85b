#include "blur/blur_stream.h"

#include <algorithm>
#include <cstring>

#include "blur/blur_memory.h"

namespace blur {

bool gPlainPasses = false;

void UsePlainPasses(bool plain) { gPlainPasses = plain; }

namespace {

// The largest sum the kernel may form, the top sample value times the sum of
// the taps' magnitudes, plus half the weight for the rounding, must stay
// below 2^63 (Divide, and the signed reading of sharpened sums). The taps of
// a direction sharpened by s eighths add up to at most (8 + 2s) / 8 <= 3
// times its weight in magnitude.
constexpr double kLargestSum = 4611686018427387904.0;  // 2^62, a margin below 2^63

// Samples of 10 and 12 bits are little-endian words; rows at an odd stride
// leave them unaligned, so they are read and written byte by byte.
// Words above the depth's top value count as the top value. The samples go
// to the lanes of the passes along the line (see Lanes).
template <typename Sample>
uint64_t LoadOne(const uint8_t* from, int32_t i, uint32_t maxValue) {
    if constexpr (sizeof(Sample) == 1) {
        return from[i];
    } else {
        const uint32_t word = from[2 * i] | static_cast<uint32_t>(from[2 * i + 1]) << 8;
        return word > maxValue ? maxValue : word;
    }
}

template <typename Sample>
void Load(const void* src, uint64_t* dst, const Lanes& lanes, uint32_t maxValue) {
    const auto* from = static_cast<const uint8_t*>(src);
    const int32_t count = lanes.width * lanes.samples;
    if (lanes.count == 1) {
        for (int32_t i = 0; i < count; ++i) dst[i] = LoadOne<Sample>(from, i, maxValue);
        return;
    }
    const int32_t split = lanes.laneWidth * lanes.samples;
    for (int32_t i = 0; i < split; ++i) dst[2 * i] = LoadOne<Sample>(from, i, maxValue);
    for (int32_t i = split; i < count; ++i) dst[2 * (i - split) + 1] = LoadOne<Sample>(from, i, maxValue);
}

// Rounds each sum divided by the weight to the nearest integer and keeps it
// within the sample range (the host may hand in words above it). Sharpened
// across, the sum is formed here from the cascade's two rows, so the row is
// read once.
template <typename Sample, bool Sharpened>
void Store(const uint64_t* once, const uint64_t* twice, void* dst, int32_t count, uint64_t gain, uint64_t amount,
           uint64_t half, const Reciprocal& norm, uint32_t maxValue) {
    auto* to = static_cast<uint8_t*>(dst);
    // A local copy: the byte stores could otherwise alias the reciprocal.
    const Reciprocal r = norm;
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t sum = Sharpened ? gain * once[i] - amount * twice[i] : twice[i];
        // A sharpened kernel may overshoot below zero: such sums wrapped, and
        // their quotient, meaningless, is masked to 0 without a branch (the
        // sign of noisy sums is not predictable).
        const uint64_t keep = static_cast<uint64_t>(static_cast<int64_t>(sum) >> 63) ^ ~uint64_t{0};
        const uint64_t value = std::min<uint64_t>(Divide(sum + half, r), maxValue) & keep;
        if constexpr (sizeof(Sample) == 1) {
            to[i] = static_cast<uint8_t>(value);
        } else {
            to[2 * i] = static_cast<uint8_t>(value);
            to[2 * i + 1] = static_cast<uint8_t>(value >> 8);
        }
    }
}

template <typename Sample>
decltype(BlurStream::store) ChooseStore(bool sharpened) {
    return sharpened ? Store<Sample, true> : Store<Sample, false>;
}

// Sample i of a packed row, words above the top value held at it.
template <typename Sample>
inline uint32_t SampleAt(const uint8_t* row, int32_t i, uint32_t maxValue) {
    return static_cast<uint32_t>(LoadOne<Sample>(row, i, maxValue));
}

// The luminance the presence measure reads, on a scale of 0 to 4095 at
// every depth: the sample itself, or (R + 2G + B) / 4.
template <typename Sample, int C>
void LumaOf(const void* src, uint32_t* dst, int32_t width, uint32_t maxValue) {
    const auto* from = static_cast<const uint8_t*>(src);
    const int shift = maxValue <= 255 ? 4 : maxValue <= 1023 ? 2 : 0;
    for (int32_t x = 0; x < width; ++x) {
        if constexpr (C == 1) {
            dst[x] = SampleAt<Sample>(from, x, maxValue) << shift;
        } else {
            const uint32_t sum = SampleAt<Sample>(from, 3 * x, maxValue) + 2 * SampleAt<Sample>(from, 3 * x + 1, maxValue) +
                                 SampleAt<Sample>(from, 3 * x + 2, maxValue);
            dst[x] = (sum << shift) >> 2;
        }
    }
}

// scan + weight x (blur - scan) / 256, rounded, for each sample of a pixel.
template <typename Sample, int C>
void Blend(const void* scan, const void* blurred, const uint16_t* weights, void* dst, int32_t width,
           uint32_t maxValue) {
    const auto* raw = static_cast<const uint8_t*>(scan);
    const auto* soft = static_cast<const uint8_t*>(blurred);
    auto* to = static_cast<uint8_t*>(dst);
    for (int32_t x = 0; x < width; ++x) {
        const auto w = static_cast<int32_t>(weights[x]);
        for (int c = 0; c < C; ++c) {
            const int32_t i = C * x + c;
            const auto a = static_cast<int32_t>(SampleAt<Sample>(raw, i, maxValue));
            const auto b = static_cast<int32_t>(SampleAt<Sample>(soft, i, maxValue));
            // An arithmetic shift: the difference may be negative.
            const auto value = static_cast<uint32_t>(a + (((b - a) * w + 128) >> 8));
            if constexpr (sizeof(Sample) == 1) {
                to[i] = static_cast<uint8_t>(value);
            } else {
                to[2 * i] = static_cast<uint8_t>(value);
                to[2 * i + 1] = static_cast<uint8_t>(value >> 8);
            }
        }
    }
}

// The edge pixels that a box of `reach` reads beyond each lane's pixels:
// repeats of the line's edge pixels at the line's ends, the neighbouring
// lane's pixels where two lanes meet. With two lanes, the positions of the
// second lane past the line's end repeat the line's last pixel too.
template <int C, int L>
void FillMargins(uint64_t* in, const Lanes& lanes, int32_t reach) {
    auto at = [in](int32_t pos, int c, int lane) -> uint64_t& { return in[(pos * C + c) * L + lane]; };
    const int32_t h = lanes.laneWidth;
    for (int32_t i = 1; i <= reach + 1; ++i) {
        for (int c = 0; c < C; ++c) at(-i, c, 0) = at(0, c, 0);
    }
    const int32_t end = lanes.width - (L - 1) * h;  // the last lane's pixels
    for (int32_t pos = end; pos <= h + reach; ++pos) {
        for (int c = 0; c < C; ++c) at(pos, c, L - 1) = at(end - 1, c, L - 1);
    }
    if constexpr (L == 2) {
        for (int32_t i = 0; i <= reach; ++i) {
            for (int c = 0; c < C; ++c) {
                at(h + i, c, 0) = at(i, c, 1);
                at(-1 - i, c, 1) = at(h - 1 - i, c, 0);
            }
        }
    }
}

// What the last pass along a line does with its outputs.
enum class Output {
    kLanes,      // an inner pass: the lanes' layout, for the next pass
    kLine,       // the last pass: the line's own layout
    kSharpened,  // the last pass of a sharpened cascade: finished, the line's layout
};

// One box along a line of `width` pixels of C samples: every output is the
// weighted sum of the box around it, in units of 1/(2 x boxWidth). The line
// runs in L lanes side by side (see Lanes), whose running sums are
// independent, so the compiler can keep them in one vector. The input has
// room for reach + 1 pixels on either side of each lane, which it fills
// first. The last box of a sharpened cascade finishes its outputs as
// gain x once - amount x output.
template <int C, int L, bool Even, Output Out>
void BoxAlongOf(uint64_t* in, uint64_t* out, const Lanes& lanes, int32_t reach, const Sharpening& finish) {
    FillMargins<C, L>(in, lanes, reach);
    constexpr int K = C * L;
    const int32_t h = lanes.laneWidth;
    const uint64_t* __restrict once = finish.once;
    const uint64_t gain = finish.gain, amount = finish.amount;
    const uint64_t* __restrict p = in - reach * K;
    uint64_t* __restrict to = out;
    // Even: taps 1, 2, ..., 2, 1 over 2 x reach + 1 pixels, the sum of two
    // windows of boxWidth pixels a pixel apart, each the last one moved on.
    // Odd: twice the window of 2 x reach + 1 pixels; the input has one
    // pixel past the window's last position.
    uint64_t sum[K] = {};
    for (int32_t k = 0; k < (Even ? 2 * reach : 2 * reach + 1); ++k) {
        for (int j = 0; j < K; ++j) sum[j] += p[k * K + j];
    }
    auto step = [&](int32_t x, bool allLanes) {
        uint64_t value[K];
        for (int j = 0; j < K; ++j) {
            if constexpr (Even) {
                const uint64_t next = sum[j] + p[(x + 2 * reach) * K + j] - p[x * K + j];
                value[j] = sum[j] + next;
                sum[j] = next;
            } else {
                value[j] = 2 * sum[j];
                sum[j] += p[(x + 2 * reach + 1) * K + j] - p[x * K + j];
            }
        }
        for (int j = 0; j < K; ++j) {
            if constexpr (Out == Output::kLanes) {
                to[x * K + j] = value[j];
            } else {
                const int lane = j % L, c = j / L;
                if (lane != 0 && !allLanes) continue;
                const uint64_t v = Out == Output::kSharpened ? gain * once[x * K + j] - amount * value[j] : value[j];
                to[(lane * h + x) * C + c] = v;
            }
        }
    };
    // Every lane holds a pixel up to `full`; past it only the first lane.
    const int32_t full = Out == Output::kLanes ? h : lanes.width - (L - 1) * h;
#pragma GCC unroll 4
    for (int32_t x = 0; x < full; ++x) step(x, true);
    for (int32_t x = full; x < h; ++x) step(x, false);
}

template <int C, int L>
void BoxAlong(uint64_t* in, uint64_t* out, const Lanes& lanes, int boxWidth, const Sharpening& finish,
              bool last) {
    const int32_t reach = boxWidth / 2;
    const bool even = boxWidth % 2 == 0;
    if (!last) {
        (even ? BoxAlongOf<C, L, true, Output::kLanes> : BoxAlongOf<C, L, false, Output::kLanes>)(in, out, lanes,
                                                                                                  reach, finish);
    } else if (finish.once != nullptr) {
        (even ? BoxAlongOf<C, L, true, Output::kSharpened>
              : BoxAlongOf<C, L, false, Output::kSharpened>)(in, out, lanes, reach, finish);
    } else {
        (even ? BoxAlongOf<C, L, true, Output::kLine> : BoxAlongOf<C, L, false, Output::kLine>)(in, out, lanes,
                                                                                                reach, finish);
    }
}

uint64_t CascadeWeight(const BoxCascade& cascade) {
    uint64_t weight = 1;
    for (int i = 0; i < cascade.count; ++i) weight *= 2u * static_cast<uint64_t>(cascade.widths[i]);
    return weight;
}

uint64_t* Take(std::size_t count) { return static_cast<uint64_t*>(Allocate(count * sizeof(uint64_t))); }

const uint64_t* RingRow(const AcrossStage& stage, int32_t line, int32_t lines, int32_t rowSamples) {
    const int32_t clamped = std::clamp(line, 0, lines - 1);
    return stage.ring + static_cast<std::size_t>(clamped % stage.ringRows) * rowSamples;
}

bool Emittable(const AcrossStage& stage, int32_t lines) {
    return stage.emitted < lines && stage.received > std::min(stage.emitted + stage.reach, lines - 1);
}

// Computes the stage's next row into `out`: the running sums move on by one
// line, then the box's taps are read off them. An odd box keeps the sum of
// its window; an even box, whose taps 1, 2, ..., 2, 1 are two windows of its
// width a line apart, keeps the upper of the two.
void Emit(AcrossStage& stage, int32_t lines, int32_t n, uint64_t* out) {
    const int32_t j = stage.emitted;
    const int a = stage.reach;
    uint64_t* sum = stage.sum;
    if (j == 0) {
        std::fill(sum, sum + n, uint64_t{0});
        for (int32_t v = -a; v <= (stage.even ? a - 1 : a); ++v) {
            const uint64_t* row = RingRow(stage, v, lines, n);
            for (int32_t i = 0; i < n; ++i) sum[i] += row[i];
        }
    }
    // The rows and the sums are distinct memory; saying so lets the
    // compiler use vectors.
    uint64_t* __restrict sums = sum;
    uint64_t* __restrict to = out;
    const uint64_t* __restrict enter = RingRow(stage, j + a, lines, n);
    if (stage.even) {
        const uint64_t* __restrict leave = RingRow(stage, j - a, lines, n);
        for (int32_t i = 0; i < n; ++i) {
            const uint64_t next = sums[i] + enter[i] - leave[i];
            to[i] = sums[i] + next;
            sums[i] = next;
        }
    } else if (j == 0) {
        for (int32_t i = 0; i < n; ++i) to[i] = 2 * sums[i];
    } else {
        const uint64_t* __restrict leave = RingRow(stage, j - 1 - a, lines, n);
        for (int32_t i = 0; i < n; ++i) {
            const uint64_t total = sums[i] + enter[i] - leave[i];
            sums[i] = total;
            to[i] = 2 * total;
        }
    }
    ++stage.emitted;
}

// The next free row of the finished rows, or null when memory is short.
uint8_t* NextHeld(BlurStream& stream) {
    if (stream.holdCount == stream.holdCapacity && !StreamReserve(stream, stream.holdCapacity * 2 + 1)) {
        return nullptr;  // the row is lost, the job delivers what it has
    }
    const int32_t slot = (stream.holdFirst + stream.holdCount) % stream.holdCapacity;
    return stream.hold + static_cast<std::size_t>(slot) * stream.rowBytes;
}

uint8_t* RingSlot(uint8_t* ring, int32_t index, const BlurStream& stream) {
    return ring + static_cast<std::size_t>(index % stream.ringRows) * stream.rowBytes;
}

// Weighed rows: every row that both the blur and the measure have
// finished is blended and held.
void Settle(BlurStream& stream) {
    while (stream.rowsWeighed < stream.rowsBlurred && stream.rowsWeighed < stream.presence.weightsMade) {
        const int32_t row = stream.rowsWeighed;
        uint8_t* to = NextHeld(stream);
        if (to == nullptr) return;
        stream.blend(RingSlot(stream.scanRing, row, stream), RingSlot(stream.blurRing, row, stream),
                     PresenceWeights(stream.presence, row), to, stream.format.width, stream.format.maxValue);
        ++stream.holdCount;
        ++stream.rowsWeighed;
    }
}

// Stores a finished row; `once` is the row of the cascade's first run when
// the kernel is sharpened across. Weighed, the row waits for its weights.
void Finish(BlurStream& stream, const uint64_t* once, const uint64_t* sums) {
    uint8_t* to = stream.weighed ? RingSlot(stream.blurRing, stream.rowsBlurred, stream) : NextHeld(stream);
    if (to == nullptr) return;
    const BoxCascade& across = stream.kernel.across;
    stream.store(once, sums, to, stream.rowSamples, (8 + across.sharpen) * CascadeWeight(across),
                 static_cast<uint64_t>(across.sharpen), stream.weight / 2, stream.norm, stream.format.maxValue);
    if (!stream.weighed) {
        ++stream.holdCount;
        return;
    }
    ++stream.rowsBlurred;
    Settle(stream);
}

// Where stage k's next row goes: straight into the ring of the stage after
// it, or, for the last stage, into its own output row.
uint64_t* NextInput(BlurStream& stream, int k) {
    if (k + 1 == stream.stageCount) return stream.stages[k].out;
    const AcrossStage& next = stream.stages[k + 1];
    return next.ring + static_cast<std::size_t>(next.received % next.ringRows) * stream.rowSamples;
}

// A finished sum row; sharpened across, (8 + s) W B - s B * B, with B's row
// from the ring of the stage that runs the cascade the second time.
void FinishAcross(BlurStream& stream, const uint64_t* row) {
    const BoxCascade& across = stream.kernel.across;
    const uint64_t* once = nullptr;
    if (across.sharpen != 0) {
        const AcrossStage& last = stream.stages[stream.stageCount - 1];
        once = RingRow(stream.stages[across.count], last.emitted - 1, stream.format.lines, stream.rowSamples);
    }
    Finish(stream, once, row);
}

// Stage k has a new row in its ring: runs it, and every stage after it, as
// far as the rows they have allow.
void Feed(BlurStream& stream, int k) {
    AcrossStage& stage = stream.stages[k];
    ++stage.received;
    while (Emittable(stage, stream.format.lines)) {
        uint64_t* out = NextInput(stream, k);
        Emit(stage, stream.format.lines, stream.rowSamples, out);
        if (k + 1 == stream.stageCount) {
            FinishAcross(stream, out);
        } else {
            Feed(stream, k + 1);
        }
    }
}

bool ValidCascade(const BoxCascade& cascade) {
    if (cascade.count < 0 || cascade.count > kMaxBoxes || cascade.sharpen < 0 || cascade.sharpen > 8 ||
        (cascade.sharpen != 0 && cascade.count == 0)) {
        return false;
    }
    for (int i = 0; i < cascade.count; ++i) {
        if (cascade.widths[i] < 1 || cascade.widths[i] > 4 * kMaxPeriod) return false;
    }
    return true;
}

}  // namespace

bool StreamServes(const StreamFormat& format, const Kernel& kernel) {
    if (format.width <= 0 || format.lines <= 0 || (format.samplesPerPixel != 1 && format.samplesPerPixel != 3) ||
        (format.bytesPerSample != 1 && format.bytesPerSample != 2) || format.maxValue == 0 ||
        format.maxValue > (format.bytesPerSample == 1 ? 255u : 65535u) || !ValidCascade(kernel.along) ||
        !ValidCascade(kernel.across)) {
        return false;
    }
    const double magnitude = static_cast<double>(Weight(kernel.along)) * (kernel.along.sharpen != 0 ? 3 : 1) *
                             static_cast<double>(Weight(kernel.across)) * (kernel.across.sharpen != 0 ? 3 : 1);
    if (kernel.presencePeriodX != 0 || kernel.presencePeriodY != 0) {
        if (kernel.presencePeriodX < 2 || kernel.presencePeriodX > kMaxPeriod || kernel.presencePeriodY < 2 ||
            kernel.presencePeriodY > kMaxPeriod) {
            return false;
        }
    }
    return magnitude * (format.maxValue + 1.0) <= kLargestSum;
}

bool StreamOpen(BlurStream& stream, const StreamFormat& format, const Kernel& kernel, int32_t holdRows) {
    StreamClose(stream);
    if (!StreamServes(format, kernel)) return false;

    stream.format = format;
    stream.kernel = kernel;
    stream.rowSamples = format.width * format.samplesPerPixel;
    stream.rowBytes = static_cast<std::size_t>(stream.rowSamples) * format.bytesPerSample;
    stream.weight = Weight(kernel.along) * Weight(kernel.across);
    stream.norm = MakeReciprocal(stream.weight);
    stream.load = format.bytesPerSample == 1 ? Load<uint8_t> : Load<uint16_t>;
    stream.store = format.bytesPerSample == 1 ? ChooseStore<uint8_t>(kernel.across.sharpen != 0)
                                              : ChooseStore<uint16_t>(kernel.across.sharpen != 0);
    stream.reach = RowsReach(kernel);
    int maxReach = 0;
    for (int i = 0; i < kernel.along.count; ++i) maxReach = std::max(maxReach, kernel.along.widths[i] / 2);
    stream.margin = maxReach + 1;
    // Two lanes when each half of the line is wider than the margin, so that
    // the halves' margins hold only pixels of the other half or repeats of
    // the line's edges.
    Lanes& lanes = stream.lanes;
    lanes.width = format.width;
    lanes.samples = format.samplesPerPixel;
    lanes.count = 1;
    lanes.laneWidth = format.width;
    if (!gPlainPasses && Passes(kernel.along) != 0 && format.width / 2 > stream.margin) {
        lanes.count = 2;
        lanes.laneWidth = (format.width + 1) / 2;
    }
    if (format.samplesPerPixel == 1) {
        stream.boxAlong = lanes.count == 1 ? BoxAlong<1, 1> : BoxAlong<1, 2>;
    } else {
        stream.boxAlong = lanes.count == 1 ? BoxAlong<3, 1> : BoxAlong<3, 2>;
    }
    const auto n = static_cast<std::size_t>(stream.rowSamples);
    bool ok = true;
    for (uint64_t*& line : stream.lines) {
        line = Take(static_cast<std::size_t>(lanes.count) * format.samplesPerPixel *
                    (static_cast<std::size_t>(lanes.laneWidth) + 2 * static_cast<std::size_t>(stream.margin)));
        ok = ok && line != nullptr;
    }
    const BoxCascade& across = kernel.across;
    stream.stageCount = Passes(across);
    for (int i = 0; ok && i < stream.stageCount; ++i) {
        AcrossStage& stage = stream.stages[i];
        const int width = across.widths[i % across.count];
        stage.reach = width / 2;
        stage.even = width % 2 == 0;
        // The window of a row and the row leaving it; for the stage that
        // starts the second cascade of a sharpened kernel, also the rows
        // that the second cascade still holds back.
        stage.ringRows = 2 * stage.reach + 2;
        if (across.sharpen != 0 && i == across.count) stage.ringRows += Reach(across) / 2;
        stage.ring = Take(n * stage.ringRows);
        stage.sum = Take(n);
        stage.out = Take(n);
        ok = stage.ring != nullptr && stage.sum != nullptr && stage.out != nullptr;
    }
    if (ok && (kernel.presencePeriodX != 0)) {
        // Rings for the rows between the oldest one not yet weighed and the
        // newest line: the blur and the measure each finish every row up to
        // `reach` lines behind the newest (the measure, on pairs of rows, one
        // more), and the measure runs first, so no ring holds more than
        // reach + 2 rows that still wait. The weights' ring is as long.
        stream.weighed = true;
        stream.ringRows = stream.reach + 4;
        const bool gray = format.samplesPerPixel == 1, bytes = format.bytesPerSample == 1;
        stream.lumaOf = bytes ? (gray ? LumaOf<uint8_t, 1> : LumaOf<uint8_t, 3>)
                              : (gray ? LumaOf<uint16_t, 1> : LumaOf<uint16_t, 3>);
        stream.blend = bytes ? (gray ? Blend<uint8_t, 1> : Blend<uint8_t, 3>)
                             : (gray ? Blend<uint16_t, 1> : Blend<uint16_t, 3>);
        stream.scanRing = static_cast<uint8_t*>(Allocate(stream.rowBytes * stream.ringRows));
        stream.blurRing = static_cast<uint8_t*>(Allocate(stream.rowBytes * stream.ringRows));
        stream.luma = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * static_cast<std::size_t>(format.width)));
        ok = stream.scanRing != nullptr && stream.blurRing != nullptr && stream.luma != nullptr &&
             PresenceOpen(stream.presence, format.width, format.lines, kernel.presencePeriodX,
                          kernel.presencePeriodY, stream.ringRows);
    }
    if (!ok || !StreamReserve(stream, holdRows)) {
        StreamClose(stream);
        return false;
    }
    return true;
}

bool StreamReserve(BlurStream& stream, int32_t holdRows) {
    if (holdRows <= stream.holdCapacity) return true;
    auto* hold = static_cast<uint8_t*>(Allocate(stream.rowBytes * static_cast<std::size_t>(holdRows)));
    if (hold == nullptr) return false;
    for (int32_t i = 0; i < stream.holdCount; ++i) {
        const int32_t slot = (stream.holdFirst + i) % stream.holdCapacity;
        std::memcpy(hold + stream.rowBytes * i, stream.hold + stream.rowBytes * slot, stream.rowBytes);
    }
    Release(stream.hold);
    stream.hold = hold;
    stream.holdCapacity = holdRows;
    stream.holdFirst = 0;
    return true;
}

void StreamPush(BlurStream& stream, const void* line) {
    if (stream.linesIn >= stream.format.lines) return;
    if (stream.weighed) {
        std::memcpy(RingSlot(stream.scanRing, stream.linesIn, stream), line, stream.rowBytes);
        stream.lumaOf(line, stream.luma, stream.format.width, stream.format.maxValue);
        PresencePush(stream.presence, stream.luma);
    }
    ++stream.linesIn;
    const int32_t n = stream.rowSamples;
    const std::size_t margin =
        static_cast<std::size_t>(stream.margin) * stream.format.samplesPerPixel * stream.lanes.count;
    uint64_t* current = stream.lines[0] + margin;
    uint64_t* other = stream.lines[1] + margin;
    uint64_t* spare = stream.lines[2] + margin;
    stream.load(line, current, stream.lanes, stream.format.maxValue);
    // The last pass writes straight into the first stage's ring.
    AcrossStage& first = stream.stages[0];
    uint64_t* into = nullptr;
    if (stream.stageCount != 0) {
        into = first.ring + static_cast<std::size_t>(first.received % first.ringRows) * n;
    }
    const BoxCascade& along = stream.kernel.along;
    const int passes = Passes(along);
    const uint64_t* once = nullptr;
    for (int i = 0; i < passes; ++i) {
        // Sharpened, the first cascade's result stays where it is and the
        // second cascade runs on the other two lines.
        const bool keep = along.sharpen != 0 && i == along.count;
        if (keep) once = current;
        Sharpening finish;
        uint64_t* out = other;
        if (i + 1 == passes) {
            if (along.sharpen != 0) {
                finish = Sharpening{once, (8 + along.sharpen) * CascadeWeight(along),
                                    static_cast<uint64_t>(along.sharpen)};
            }
            if (into != nullptr) out = into;
        }
        stream.boxAlong(current, out, stream.lanes, along.widths[i % along.count], finish, i + 1 == passes);
        other = keep ? spare : current;
        current = out;
    }
    if (stream.stageCount == 0) {
        Finish(stream, nullptr, current);
        return;
    }
    if (current != into) std::memcpy(into, current, sizeof(uint64_t) * static_cast<std::size_t>(n));
    Feed(stream, 0);
    if (stream.weighed) Settle(stream);
}

int32_t StreamRowsAfter(const BlurStream& stream, int32_t lines) {
    if (lines >= stream.format.lines) return stream.format.lines;
    return std::max(0, lines - stream.reach);
}

int32_t StreamTake(BlurStream& stream, void* dst, std::size_t stride, int32_t rows) {
    const int32_t count = std::min(rows, stream.holdCount);
    auto* to = static_cast<uint8_t*>(dst);
    for (int32_t i = 0; i < count; ++i) {
        std::memcpy(to + stride * i, stream.hold + stream.rowBytes * stream.holdFirst, stream.rowBytes);
        stream.holdFirst = (stream.holdFirst + 1) % stream.holdCapacity;
    }
    stream.holdCount -= count;
    stream.rowsOut += count;
    return count;
}

void StreamClose(BlurStream& stream) {
    for (uint64_t* line : stream.lines) Release(line);
    for (AcrossStage& stage : stream.stages) {
        Release(stage.ring);
        Release(stage.sum);
        Release(stage.out);
    }
    Release(stream.hold);
    Release(stream.scanRing);
    Release(stream.blurRing);
    Release(stream.luma);
    PresenceClose(stream.presence);
    stream = BlurStream{};
}

}  // namespace blur
