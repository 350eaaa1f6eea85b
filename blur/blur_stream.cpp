#include "blur/blur_stream.h"

#include <algorithm>
#include <cstring>

#include "blur/blur_loops.h"
#include "blur/blur_memory.h"

namespace blur {

namespace {

// The largest sum the kernel may form, the top sample value times the sum of
// the taps' magnitudes, plus half the weight for the rounding, must stay
// below 2^63 (Divide, and the signed reading of sharpened sums). The taps of
// a direction sharpened by s eighths add up to at most (8 + 2s) / 8 <= 3
// times its weight in magnitude.
constexpr double kLargestSum = 4611686018427387904.0;  // 2^62, a margin below 2^63

uint64_t CascadeWeight(const BoxCascade& cascade) {
    uint64_t weight = 1;
    for (int i = 0; i < cascade.count; ++i) weight *= 2u * static_cast<uint64_t>(cascade.widths[i]);
    return weight;
}

uint8_t* RingRow(const BlurStream& stream, const AcrossStage& stage, int32_t line) {
    const int32_t clamped = std::clamp(line, 0, stream.format.lines - 1);
    return stage.ring + static_cast<std::size_t>(clamped % stage.ringRows) * stage.inRowBytes;
}

// The bytes of the words of row i along: the row from across, then each
// box's output (see BlurStream::narrowRows).
int32_t AlongRowBytes(const BlurStream& stream, int i) { return i < stream.narrowRows ? 4 : stream.alongBytes; }

// Row i along in `line`: its first lane's first pixel, past the margin.
uint8_t* AlongRow(const BlurStream& stream, uint8_t* line, int i) {
    return line + static_cast<std::size_t>(stream.margin) * stream.format.samplesPerPixel * stream.lanes.count *
                      static_cast<std::size_t>(AlongRowBytes(stream, i));
}

bool Emittable(const AcrossStage& stage, int32_t lines) {
    return stage.emitted < lines && stage.received > std::min(stage.emitted + stage.reach, lines - 1);
}

// Computes stage k's next row: the running sums move on by one line, then
// the box's taps are read off them. An odd box keeps the sum of its
// window; an even box, whose taps 1, 2, ..., 2, 1 are two windows of its
// width a line apart, keeps the upper of the two. The row goes to the ring
// of the stage after it; the last stage's, straight into the first line
// along, widened and, sharpened, formed as (8 + s) W B - s B * B there, with
// B's row from the ring of the stage that runs the cascade the second time.
void Emit(BlurStream& stream, int k) {
    const LoopTable& loops = *stream.loops;
    AcrossStage& stage = stream.stages[k];
    const int in = WordIndex(stage.inBytes), word = WordIndex(stage.outBytes);
    const int32_t n = stream.acrossCount;
    const int32_t j = stage.emitted;
    const int a = stage.reach;
    if (j == 0) {
        std::memset(stage.sum, 0, stage.outRowBytes);
        for (int32_t v = -a; v <= (stage.even ? a - 1 : a); ++v) {
            loops.acrossAdd[in][word](stage.sum, RingRow(stream, stage, v), n);
        }
    }
    const uint8_t* enter = RingRow(stream, stage, j + a);
    // The first row of an odd box is twice the window as it stands.
    const uint8_t* leave = stage.even ? RingRow(stream, stage, j - a)
                                      : j == 0 ? enter : RingRow(stream, stage, j - 1 - a);
    if (k + 1 == stream.stageCount) {
        const BoxCascade& across = stream.kernel.across;
        const void* once = across.sharpen != 0 ? RingRow(stream, stream.stages[across.count], j) : nullptr;
        stream.acrossSpread(stage.sum, enter, leave, once, AlongRow(stream, stream.lines[0], 0), n,
                            (8 + across.sharpen) * CascadeWeight(across), static_cast<uint64_t>(across.sharpen));
    } else {
        const AcrossStage& next = stream.stages[k + 1];
        uint8_t* to = next.ring + static_cast<std::size_t>(next.received % next.ringRows) * next.inRowBytes;
        (stage.even ? loops.acrossEven : loops.acrossOdd)[in][word](stage.sum, enter, leave, to, n);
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
// The band-stop's rows, as far as they are ready; false when memory is short.
bool DrainBandStop(BlurStream& stream) {
    while (BandStopReady(stream.bandStop)) {
        uint8_t* to = NextHeld(stream);
        if (to == nullptr) return false;
        BandStopEmit(stream.bandStop, to);
        ++stream.holdCount;
    }
    return true;
}

void Settle(BlurStream& stream) {
    const bool diagonal = stream.smoothBlend != nullptr;
    const int32_t blurred = diagonal ? DiagonalRows(stream.diagonal) : stream.rowsBlurred;
    while (stream.rowsWeighed < blurred && stream.rowsWeighed < stream.presence.weightsMade) {
        const int32_t row = stream.rowsWeighed;
        uint8_t* to = nullptr;
        if (stream.bandStopped) {
            if (!DrainBandStop(stream) || !BandStopRoom(stream.bandStop)) return;
            to = BandStopSlot(stream.bandStop);
        } else {
            to = NextHeld(stream);
        }
        if (to == nullptr) return;
        if (diagonal) {
            stream.smoothBlend(RingSlot(stream.scanRing, row, stream), RingSlot(stream.blurRing, row, stream),
                               DiagonalRow(stream.diagonal, row), PresenceWeights(stream.presence, row),
                               PresenceSmooth(stream.presence, row), to, stream.format.width,
                               stream.format.maxValue);
        } else {
            stream.blend(RingSlot(stream.scanRing, row, stream), RingSlot(stream.blurRing, row, stream),
                         PresenceWeights(stream.presence, row), to, stream.format.width, stream.format.maxValue);
        }
        if (stream.bandStopped) {
            BandStopPush(stream.bandStop,
                         stream.presence.directions ? PresenceDirection(stream.presence, row) : nullptr);
        } else {
            ++stream.holdCount;
        }
        ++stream.rowsWeighed;
    }
    if (stream.bandStopped) DrainBandStop(stream);
}

// Where the next blurred row goes: weighed, to the ring where it waits for
// its weights; else to the finished rows. Null when memory is short.
uint8_t* BlurredSlot(BlurStream& stream) {
    return stream.weighed ? RingSlot(stream.blurRing, stream.rowsBlurred, stream) : NextHeld(stream);
}

// A blurred row is in its slot.
void Blurred(BlurStream& stream, uint8_t* row) {
    if (!stream.weighed) {
        ++stream.holdCount;
        return;
    }
    if (stream.smoothBlend != nullptr) DiagonalPush(stream.diagonal, row, stream.format.bytesPerSample, stream.format.maxValue);
    ++stream.rowsBlurred;
    Settle(stream);
}

// Stores a finished row, in the line's layout, through `store(to)`.
// Weighed, the row waits for its weights; smoothed, it waits first for the
// rows its window reaches.
template <typename StoreRow>
void Finish(BlurStream& stream, StoreRow store) {
    uint8_t* to = stream.smoothed ? stream.smoothIn : BlurredSlot(stream);
    if (to == nullptr) return;
    store(to);
    if (!stream.smoothed) {
        Blurred(stream, to);
        return;
    }
    SmoothPush(stream.smooth, to);
    while (SmoothReady(stream.smooth)) {
        const int32_t next = stream.rowsBlurred;
        if (stream.blendSmoothed && stream.rowsWeighed == next && stream.presence.weightsMade > next) {
            uint8_t* held = NextHeld(stream);
            if (held == nullptr) return;
            SmoothEmitBlended(stream.smooth, held, RingSlot(stream.scanRing, next, stream),
                              PresenceWeights(stream.presence, next));
            ++stream.rowsBlurred;
            ++stream.rowsWeighed;
            ++stream.holdCount;
            continue;
        }
        uint8_t* row = BlurredSlot(stream);
        if (row == nullptr) return;
        SmoothEmit(stream.smooth, row);
        Blurred(stream, row);
    }
}


// The passes along the line, on a row in the lanes' layout in the first of
// the three lines, then the finished row.
void RunAlong(BlurStream& stream) {
    // The lines from their start: where a row's first pixel lies follows
    // its words (AlongRow).
    uint8_t* current = stream.lines[0];
    uint8_t* other = stream.lines[1];
    uint8_t* spare = stream.lines[2];
    const BoxCascade& along = stream.kernel.along;
    const int passes = Passes(along);
    const uint64_t half = stream.weight / 2;
    if (passes == 0) {
        Finish(stream, [&](uint8_t* to) {
            stream.store(AlongRow(stream, current, 0), to, stream.lanes, stream.scratch, half, stream.norm,
                         stream.format.maxValue);
        });
        return;
    }
    Sharpening finish;
    for (int i = 0; i < passes; ++i) {
        // Sharpened, the first cascade's result stays where it is and the
        // second cascade runs on the other two lines.
        const bool keep = along.sharpen != 0 && i == along.count;
        if (keep) {
            finish = Sharpening{AlongRow(stream, current, i), (8 + along.sharpen) * CascadeWeight(along),
                                static_cast<uint64_t>(along.sharpen), AlongRowBytes(stream, i)};
        }
        const int width = along.widths[i % along.count];
        if (i + 1 == passes) {
            // The last box finishes its sums into the row as it forms them.
            Finish(stream, [&](uint8_t* to) {
                stream.boxAlongStore(AlongRow(stream, current, i), to, stream.lanes, width, finish, stream.scratch,
                                     half, stream.norm, stream.format.maxValue);
            });
            return;
        }
        uint8_t* out = other;
        const int in = AlongRowBytes(stream, i), to = AlongRowBytes(stream, i + 1);
        stream.boxAlong[in == to ? (in == 4 ? 0 : 1) : 2](AlongRow(stream, current, i), AlongRow(stream, out, i + 1),
                                                          stream.lanes, width);
        other = keep ? spare : current;
        current = out;
    }
}

// Stage k has a new row in its ring: runs it, and every stage after it, as
// far as the rows they have allow; each row of the last stage runs along.
void Feed(BlurStream& stream, int k) {
    AcrossStage& stage = stream.stages[k];
    ++stage.received;
    while (Emittable(stage, stream.format.lines)) {
        Emit(stream, k);
        if (k + 1 == stream.stageCount) {
            RunAlong(stream);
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
    if (format.width <= 0 || format.lines <= 0 || format.keepFirst < 0 || format.keepWidth < 0 ||
        format.keepWidth > format.width - format.keepFirst || (format.keepWidth == 0 && format.keepFirst != 0) ||
        (format.samplesPerPixel != 1 && format.samplesPerPixel != 3) ||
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
    if ((kernel.smoothX == 0) != (kernel.smoothY == 0) || kernel.smoothX < 0 || kernel.smoothY < 0 ||
        kernel.smoothX > kWidestSmoothing || kernel.smoothY > kWidestSmoothing ||
        (kernel.smoothX != 0 && (kernel.smoothX % 2 == 0 || kernel.smoothY % 2 == 0))) {
        return false;
    }
    // The diagonal boxes serve gray scans weighed by presence; their
    // division by the boxes' weight is exact for widths up to the widest the
    // kernel chooses (its sums below 2^29), not beyond.
    if (kernel.diagonal != 0 &&
        (kernel.diagonal < 2 || kernel.diagonal > kWidestDiagonal || kernel.presencePeriodX == 0 ||
         format.samplesPerPixel != 1)) {
        return false;
    }
    // The band-stop serves gray scans weighed by presence, at the periods
    // its design covers.
    if (kernel.bandStop != 0 && (kernel.presencePeriodX == 0 || format.samplesPerPixel != 1 ||
                                 BandStopRowsReach(kernel.bandStop) == 0)) {
        return false;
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
    const LoopTable& loops = LoopTableOf(ActiveLoops());
    stream.loops = &loops;
    const int bytes = format.bytesPerSample - 1, colour = format.samplesPerPixel == 3 ? 1 : 0;
    stream.reach = RowsReach(kernel);
    int maxReach = 0;
    for (int i = 0; i < kernel.along.count; ++i) maxReach = std::max(maxReach, kernel.along.widths[i] / 2);
    stream.margin = maxReach + 1;
    // As many lanes as the loops run when each lane is wider than the
    // margin, so that a lane's margins hold only pixels of its neighbours or
    // repeats of the line's edges; fewer on a narrow line.
    Lanes& lanes = stream.lanes;
    lanes.width = format.width;
    lanes.samples = format.samplesPerPixel;
    lanes.count = 1;
    lanes.laneWidth = format.width;
    for (int32_t count = loops.lanesAlong[colour]; count > 1 && Passes(kernel.along) != 0; count /= 2) {
        const int32_t laneWidth = (format.width + count - 1) / count;
        if (format.width / count > stream.margin && format.width - (count - 1) * laneWidth > 0) {
            lanes.count = count;
            lanes.laneWidth = laneWidth;
            break;
        }
    }
    const int laneIndex = LaneIndex(lanes.count);
    // Unsharpened, every sum is at most the top sample value times the
    // kernel's weight; below 2^32 with the rounding's half weight, the
    // passes along run in 32-bit words, twice the lanes to a vector and
    // half the bytes. Sharpened sums subtract and are read as signed, in 64
    // bits.
    const bool narrow = kernel.along.sharpen == 0 && kernel.across.sharpen == 0 &&
                        static_cast<double>(format.maxValue) * static_cast<double>(stream.weight) +
                                static_cast<double>(stream.weight / 2) <
                            4294967296.0;
    stream.alongBytes = narrow ? 4 : 8;
    const int alongWord = narrow ? 0 : 1;
    const BoxCascade& across = kernel.across;
    stream.stageCount = Passes(across);
    if (!narrow) {
        // In 64-bit words, the rows along before the last box's input whose
        // values all lie within -2^31 to 2^31 - 1 are kept in 32-bit words:
        // modulo 2^32, sign-extended, each is its value again, so the 64-bit
        // sums after them are the same to the bit, with half the bytes and
        // twice the words to a vector before them. A box's taps are
        // non-negative and add up to 2w, so its output lies within 2w times
        // its input's range. The row from across lies within 0 to M (the
        // top sample value) times the weight across, or, sharpened by s,
        // within -s M W^2 to (8 + s) M W^2, W the weight of one run of its
        // cascade (gain x once - amount x twice, once from 0 to M W and
        // twice from 0 to M W^2).
        const double top = format.maxValue;
        const double runWeight = static_cast<double>(CascadeWeight(across));
        double highest = stream.stageCount == 0  ? top
                         : across.sharpen == 0 ? top * static_cast<double>(Weight(across))
                                               : (8 + across.sharpen) * top * runWeight * runWeight;
        double lowest = across.sharpen == 0 ? 0.0 : -across.sharpen * top * runWeight * runWeight;
        const int passesAlong = Passes(kernel.along);
        while (stream.narrowRows + 1 < passesAlong && highest < 2147483648.0 && lowest >= -2147483648.0) {
            const double taps = 2.0 * kernel.along.widths[stream.narrowRows % kernel.along.count];
            highest *= taps;
            lowest *= taps;
            ++stream.narrowRows;
        }
    }
    stream.load = loops.load[AlongRowBytes(stream, 0) == 4 ? 0 : 1][bytes][laneIndex];
    stream.boxAlong[0] = loops.boxAlong[0][colour][laneIndex];
    stream.boxAlong[1] = loops.boxAlong[alongWord][colour][laneIndex];
    stream.boxAlong[2] = loops.boxAlong[2][colour][laneIndex];
    stream.store = loops.store[alongWord][bytes][stream.norm.magic == 0 ? 1 : 0][laneIndex];
    stream.boxAlongStore = loops.boxAlongStore[alongWord][colour][bytes][stream.norm.magic == 0 ? 1 : 0][laneIndex];
    // The boxes across run first, on the scan's samples, so their sums grow
    // from the samples' size: box k's row is at most the top sample value
    // times the product of 2w over boxes 0 to k, and its running sums are
    // half of that. Each box keeps its sums and its row in the narrowest
    // words of 16, 32 or 64 bits above that bound, and its ring the words
    // of the box before it (the samples, in 16 bits, for the first): the
    // sums, kept modulo the words' size, may wrap in between, but every
    // finished row fits and is exact, and the early boxes, whose rows are
    // small, stream half or a quarter of the bytes. The sharpened difference
    // and the passes along are formed in 64 bits afterwards.
    stream.acrossCount = lanes.count * lanes.laneWidth * format.samplesPerPixel;
    {
        double largest = format.maxValue;
        int32_t inBytes = 2;
        for (int i = 0; i < stream.stageCount; ++i) {
            largest *= 2.0 * across.widths[i % across.count];
            AcrossStage& stage = stream.stages[i];
            stage.inBytes = inBytes;
            stage.outBytes = largest < 65536.0 ? 2 : largest < 4294967296.0 ? 4 : 8;
            stage.inRowBytes = static_cast<std::size_t>(stream.acrossCount) * stage.inBytes;
            stage.outRowBytes = static_cast<std::size_t>(stream.acrossCount) * stage.outBytes;
            inBytes = stage.outBytes;
        }
    }
    stream.loadWords = loops.loadWords[bytes][WordIndex(2)][laneIndex];
    if (stream.stageCount > 0) {
        // Sharpened, `once` is the first cascade's row, the ring's of the
        // stage that runs the cascade the second time.
        const AcrossStage& last = stream.stages[stream.stageCount - 1];
        const int once = across.sharpen != 0 ? 1 + WordIndex(stream.stages[across.count].inBytes) : 0;
        const bool even = across.widths[(stream.stageCount - 1) % across.count] % 2 == 0;
        stream.acrossSpread = loops.acrossSpread[even ? 1 : 0][AlongRowBytes(stream, 0) == 4 ? 0 : 1][WordIndex(last.inBytes)]
                                                [WordIndex(last.outBytes)][once];
    }
    // Every level compiles the loops of each lane count it may choose
    // (blur_loops_body.h); a missing one would be a table built wrong.
    if (stream.load == nullptr || stream.boxAlong[0] == nullptr || stream.boxAlong[1] == nullptr ||
        stream.boxAlong[2] == nullptr || stream.store == nullptr ||
        stream.boxAlongStore == nullptr || stream.loadWords == nullptr || (stream.stageCount > 0 && stream.acrossSpread == nullptr)) {
        StreamClose(stream);
        return false;
    }
    stream.scratch = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * static_cast<std::size_t>(stream.acrossCount)));
    bool ok = stream.scratch != nullptr;
    for (uint8_t*& line : stream.lines) {
        line = static_cast<uint8_t*>(Allocate(static_cast<std::size_t>(stream.alongBytes) * lanes.count *
                                              format.samplesPerPixel *
                                              (static_cast<std::size_t>(lanes.laneWidth) +
                                               2 * static_cast<std::size_t>(stream.margin))));
        ok = ok && line != nullptr;
    }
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
        stage.ring = static_cast<uint8_t*>(Allocate(stage.inRowBytes * stage.ringRows));
        stage.sum = Allocate(stage.outRowBytes);
        ok = stage.ring != nullptr && stage.sum != nullptr;
    }
    if (ok && (kernel.presencePeriodX != 0)) {
        // Rings for the rows between the oldest one not yet weighed and the
        // newest line: the blur and the measure each finish every row up to
        // `reach` lines behind the newest (the measure, on pairs of rows, one
        // more), and the measure runs first, so no ring holds more than
        // reach + 2 rows that still wait. The weights' ring is as long.
        stream.weighed = true;
        stream.ringRows = BlendRowsReach(kernel) + 4;
        stream.lumaOf = loops.lumaOf[bytes][colour];
        stream.blend = loops.blend[bytes][colour];
        stream.scanRing = static_cast<uint8_t*>(Allocate(stream.rowBytes * stream.ringRows));
        stream.blurRing = static_cast<uint8_t*>(Allocate(stream.rowBytes * stream.ringRows));
        stream.luma = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * static_cast<std::size_t>(format.width)));
        const bool diagonal = kernel.diagonal != 0;
        ok = stream.scanRing != nullptr && stream.blurRing != nullptr && stream.luma != nullptr &&
             PresenceOpen(stream.presence, format.width, format.lines, kernel.presencePeriodX,
                          kernel.presencePeriodY, stream.ringRows, loops, diagonal, 4095u, kernel.presenceDirection,
                          kernel.bandStop != 0) &&
             (!diagonal || DiagonalOpen(stream.diagonal, format.width, format.lines, kernel.diagonal, format.maxValue,
                                                                stream.ringRows, loops));
        if (diagonal) stream.smoothBlend = loops.smoothBlend[bytes];
        if (ok && kernel.bandStop != 0) {
            stream.bandStopped = true;
            const int32_t kept = format.keepWidth != 0 ? format.keepWidth : format.width;
            ok = BandStopOpen(stream.bandStop, format.width, format.lines, format.column, format.keepFirst,
                              format.keepFirst + kept, format.bytesPerSample, format.maxValue, kernel.bandStop,
                              stream.ringRows, loops);
        }
        if (colour && kernel.lumaBlend) stream.blend = loops.blendLuma[bytes];
    }
    if (ok && kernel.smoothX != 0) {
        stream.smoothed = true;
        stream.smoothIn = static_cast<uint8_t*>(Allocate(stream.rowBytes));
        ok = stream.smoothIn != nullptr && SmoothOpen(stream.smooth, format.width, format.lines,
                                                      format.samplesPerPixel, format.bytesPerSample,
                                                      format.maxValue, kernel.smoothX, kernel.smoothY, loops);
        stream.blendSmoothed = stream.weighed && colour && stream.blend == loops.blendLuma[bytes] &&
                               stream.smoothBlend == nullptr && !stream.bandStopped;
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
        if (stream.bandStopped) BandStopScan(stream.bandStop, line);
    }
    ++stream.linesIn;
    if (stream.stageCount == 0) {
        stream.load(line, AlongRow(stream, stream.lines[0], 0), stream.lanes, stream.format.maxValue);
        RunAlong(stream);
        return;
    }
    AcrossStage& first = stream.stages[0];
    stream.loadWords(line, first.ring + static_cast<std::size_t>(first.received % first.ringRows) * first.inRowBytes,
                     stream.lanes, stream.format.maxValue);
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
    for (uint8_t* line : stream.lines) Release(line);
    for (AcrossStage& stage : stream.stages) {
        Release(stage.ring);
        Release(stage.sum);
    }
    Release(stream.hold);
    Release(stream.scanRing);
    Release(stream.blurRing);
    Release(stream.luma);
    Release(stream.scratch);
    PresenceClose(stream.presence);
    DiagonalClose(stream.diagonal);
    BandStopClose(stream.bandStop);
    Release(stream.smoothIn);
    SmoothClose(stream.smooth);
    stream = BlurStream{};
}

}  // namespace blur
