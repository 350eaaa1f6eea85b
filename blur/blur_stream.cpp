#include "blur/blur_stream.h"

#include <algorithm>
#include <cstring>

#include "blur/blur_memory.h"

namespace blur {

namespace {

// The largest sum the kernel may form, the top sample value times the sum of
// the taps' magnitudes, plus half the weight for the rounding, must stay
// below 2^63 (Divide, and the signed reading of sharpened sums). The taps of
// a direction sharpened by s eighths add up to at most (8 + 2s) / 8 <= 3
// times its weight in magnitude.
constexpr double kLargestSum = 4611686018427387904.0;  // 2^62, a margin below 2^63

// Samples of 10 and 12 bits are little-endian words; rows at an odd stride
// leave them unaligned, so they are read and written byte by byte.
// Words above the depth's top value count as the top value.
template <typename Sample>
void Load(const void* src, uint64_t* dst, int32_t count, uint32_t maxValue) {
    const auto* from = static_cast<const uint8_t*>(src);
    for (int32_t i = 0; i < count; ++i) {
        if constexpr (sizeof(Sample) == 1) {
            dst[i] = from[i];
        } else {
            const uint32_t word = from[2 * i] | static_cast<uint32_t>(from[2 * i + 1]) << 8;
            dst[i] = word > maxValue ? maxValue : word;
        }
    }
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

// One box along a line of `width` pixels of C samples: every output is the
// weighted sum of the box around it, in units of 1/(2 x boxWidth). The input
// has room for reach + 1 pixels on either side, which it fills with the
// edge pixels first. The last box of a sharpened cascade finishes its
// outputs as gain x once - amount x output.
template <int C, bool Even, bool Sharpened>
void BoxAlongOf(uint64_t* in, uint64_t* out, int32_t width, int32_t reach, const Sharpening& finish) {
    const uint64_t* __restrict once = finish.once;
    const uint64_t gain = finish.gain, amount = finish.amount;
    for (int32_t i = 1; i <= reach + 1; ++i) {
        for (int c = 0; c < C; ++c) {
            in[-i * C + c] = in[c];
            in[(width - 1 + i) * C + c] = in[(width - 1) * C + c];
        }
    }
    // The samples of a pixel run side by side: C independent running sums.
    const uint64_t* __restrict p = in - reach * C;
    uint64_t* __restrict to = out;
    uint64_t sum[C] = {};
    if constexpr (Even) {
        // Taps 1, 2, ..., 2, 1 over 2 x reach + 1 pixels: the sum of two
        // windows of boxWidth pixels a pixel apart, each the last one moved on.
        for (int32_t k = 0; k < 2 * reach; ++k) {
            for (int c = 0; c < C; ++c) sum[c] += p[k * C + c];
        }
#pragma GCC unroll 4
        for (int32_t x = 0; x < width; ++x) {
            for (int c = 0; c < C; ++c) {
                const uint64_t next = sum[c] + p[(x + 2 * reach) * C + c] - p[x * C + c];
                const uint64_t value = sum[c] + next;
                to[x * C + c] = Sharpened ? gain * once[x * C + c] - amount * value : value;
                sum[c] = next;
            }
        }
    } else {
        for (int32_t k = 0; k <= 2 * reach; ++k) {
            for (int c = 0; c < C; ++c) sum[c] += p[k * C + c];
        }
#pragma GCC unroll 4
        for (int32_t x = 0; x < width; ++x) {
            for (int c = 0; c < C; ++c) {
                to[x * C + c] = Sharpened ? gain * once[x * C + c] - amount * (2 * sum[c]) : 2 * sum[c];
                // The line has one pixel past the window's last position.
                sum[c] += p[(x + 2 * reach + 1) * C + c] - p[x * C + c];
            }
        }
    }
}

template <int C>
void BoxAlong(uint64_t* in, uint64_t* out, int32_t width, int boxWidth, const Sharpening& finish) {
    const bool even = boxWidth % 2 == 0;
    if (finish.once != nullptr) {
        (even ? BoxAlongOf<C, true, true> : BoxAlongOf<C, false, true>)(in, out, width, boxWidth / 2, finish);
    } else {
        (even ? BoxAlongOf<C, true, false> : BoxAlongOf<C, false, false>)(in, out, width, boxWidth / 2, finish);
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

// Stores a finished row; `once` is the row of the cascade's first run when
// the kernel is sharpened across.
void Finish(BlurStream& stream, const uint64_t* once, const uint64_t* sums) {
    if (stream.holdCount == stream.holdCapacity &&
        !StreamReserve(stream, stream.holdCapacity * 2 + 1)) {
        return;  // memory is short: the row is lost, the job delivers what it has
    }
    const int32_t slot = (stream.holdFirst + stream.holdCount) % stream.holdCapacity;
    const BoxCascade& across = stream.kernel.across;
    stream.store(once, sums, stream.hold + static_cast<std::size_t>(slot) * stream.rowBytes, stream.rowSamples,
                 (8 + across.sharpen) * CascadeWeight(across), static_cast<uint64_t>(across.sharpen),
                 stream.weight / 2, stream.norm, stream.format.maxValue);
    ++stream.holdCount;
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
    stream.boxAlong = format.samplesPerPixel == 1 ? BoxAlong<1> : BoxAlong<3>;

    int maxReach = 0;
    for (int i = 0; i < kernel.along.count; ++i) maxReach = std::max(maxReach, kernel.along.widths[i] / 2);
    const auto n = static_cast<std::size_t>(stream.rowSamples);
    stream.margin = maxReach + 1;
    bool ok = true;
    for (uint64_t*& line : stream.lines) {
        line = Take(n + 2 * static_cast<std::size_t>(stream.margin) * format.samplesPerPixel);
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
    ++stream.linesIn;
    const int32_t n = stream.rowSamples;
    const std::size_t margin = static_cast<std::size_t>(stream.margin) * stream.format.samplesPerPixel;
    uint64_t* current = stream.lines[0] + margin;
    uint64_t* other = stream.lines[1] + margin;
    uint64_t* spare = stream.lines[2] + margin;
    stream.load(line, current, n, stream.format.maxValue);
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
        stream.boxAlong(current, out, stream.format.width, along.widths[i % along.count], finish);
        other = keep ? spare : current;
        current = out;
    }
    if (stream.stageCount == 0) {
        Finish(stream, nullptr, current);
        return;
    }
    if (current != into) std::memcpy(into, current, sizeof(uint64_t) * static_cast<std::size_t>(n));
    Feed(stream, 0);
}

int32_t StreamRowsAfter(const BlurStream& stream, int32_t lines) {
    if (lines >= stream.format.lines) return stream.format.lines;
    return std::max(0, lines - Reach(stream.kernel.across));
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
    stream = BlurStream{};
}

}  // namespace blur
