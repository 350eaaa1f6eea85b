// Opening and closing the resampler: the checks on the two image
// descriptions, the sizes and strides the stages work with, the choice of the
// ScalePath and the set-up of the engines it needs; and their release.
#include <cstdint>

#include "platform/workers.h"
#include "resample/locked_block.h"
#include "resample/scaler_state.h"

platform::BlockHandle scalerHandle = nullptr;
ScalerState* scaler = nullptr;

namespace {

// The largest width or line count the resampler serves: Q14 positions of
// whole source rows and lines must fit in 32 bits.
constexpr std::int64_t kMaxSize = 262143;

bool SizeServed(std::int32_t size) { return size >= 1 && size <= kMaxSize; }

// The reduction engine takes strides as signed 32-bit byte counts.
constexpr std::uint32_t kMaxStride = 0x7FFFFFFF;

// Every size is served and every stride holds its row, in storage units,
// and fits the reduction engine.
bool GeometryServed(const ScalerState& state, const ImageFormat& source, const ImageFormat& destination) {
    if (!SizeServed(source.width) || !SizeServed(source.lines) || !SizeServed(destination.width) ||
        !SizeServed(destination.lines))
        return false;
    if (source.stride > kMaxStride || destination.stride > kMaxStride) return false;
    return state.srcStride >= static_cast<std::uint32_t>(state.srcRowSamples) &&
           state.dstStride >= static_cast<std::uint32_t>(state.dstRowSamples);
}

// The reduction engine looks at the low byte of the method code only; a code
// that does not fit a byte must not pass for a smaller one.
std::uint8_t ReducerMethod(std::uint16_t method) { return method <= 0xff ? static_cast<std::uint8_t>(method) : 0; }

}  // namespace

// The process's resampler as a slot, for the length of one call.
class ProcessSlot {
public:
    ProcessSlot() : slot_{scalerHandle, scaler} {}
    ~ProcessSlot() {
        scalerHandle = slot_.handle;
        scaler = slot_.state;
    }
    ProcessSlot(const ProcessSlot&) = delete;
    ProcessSlot& operator=(const ProcessSlot&) = delete;
    ScalerSlot* operator&() { return &slot_; }

private:
    ScalerSlot slot_;
};

extern "C" std::int16_t ScalerOpenIn(ScalerSlot* slot, std::uint16_t method, const ImageFormat* source,
                                     const ImageFormat* destination) {
    // One resampler a slot: a state left open is released first.
    ScalerCloseIn(slot);

    if (!TakeLockedBlock(sizeof(ScalerState), slot->handle, slot->state)) {
        slot->handle = nullptr;
        slot->state = nullptr;
        return ScalerNoMemory;
    }
    ScalerState& state = *slot->state;

    const std::uint16_t bits = source->bitsPerSample;
    if (bits != 8 && bits != 10 && bits != 12) return ScalerBadDepth;
    state.bitsPerSample = bits;

    const std::int16_t kind = source->pixelKind;
    if (!((kind >= 0 && kind <= 6) || kind == 9)) return ScalerBadPixelKind;
    state.pixelKind = kind;

    const int spp = SamplesPerPixel(kind);
    state.srcRowSamples = SizeServed(source->width) ? source->width * spp : 0;
    state.dstRowSamples = SizeServed(destination->width) ? destination->width * spp : 0;
    if (bits >= 10) {
        state.srcStride = source->stride / 2;
        state.dstStride = destination->stride / 2;
    } else {
        state.srcStride = source->stride;
        state.dstStride = destination->stride;
    }
    state.method = method;
    state.srcLines = source->lines;
    state.srcLinesToGo = source->lines;
    state.dstLines = destination->lines;
    state.srcLineIndex = 0;
    state.yPos = 0;
    state.firstBand = 1;

    if (!GeometryServed(state, *source, *destination)) return ScalerBadSize;

    const std::int32_t ws = source->width, ls = source->lines;
    const std::int32_t wd = destination->width, ld = destination->lines;
    const auto srcStrideBytes = static_cast<std::int32_t>(source->stride);
    const auto dstStrideBytes = static_cast<std::int32_t>(destination->stride);
    // On the mixed paths the enlargement reads the reduced rows back at the
    // destination stride in storage units, so that is where they are written
    // (the same bytes unless an odd stride holds 16-bit words).
    const auto reducedStrideBytes = static_cast<std::int32_t>(state.dstStride * (bits > 8 ? 2u : 1u));

    if (wd >= ws && ld >= ls) {
        const std::int16_t status = EnlargeSetup(state, ws, ls, wd, ld);
        if (status != ScalerOk) return status;
        state.path = PathEnlarge;
        return ScalerOk;
    }
    if (wd <= ws && ld <= ls) {
        const std::int16_t status = ReducerOpen(ReducerMethod(method), bits, kind, ws, ls, wd, ld, srcStrideBytes,
                                                dstStrideBytes, &state.reducer);
        if (status != 1) return status;
        state.path = PathReduce;
        return ScalerOk;
    }
    if (method != MethodInterpolate) return ScalerUnsupported;

    if (wd > ws) {
        // Lines shrink, columns grow. The reduced rows keep the source width
        // and are written at the destination's stride, which always holds
        // them, so they never reach past the lines the band yields; the
        // enlargement then sees a source as tall as the destination.
        std::int16_t status = ReducerOpen(ReducerMethod(method), bits, kind, ws, ls, ws, ld, srcStrideBytes,
                                          reducedStrideBytes, &state.reducer);
        if (status != 1) return status;
        state.srcStride = state.dstStride;
        state.srcLines = state.dstLines;
        status = EnlargeSetup(state, ws, ld, wd, ld);
        if (status != ScalerOk) return status;
        state.path = PathReduceLinesEnlargeColumns;
        return ScalerOk;
    }
    // Columns shrink, lines grow. The reduced rows have the destination's
    // width and stride, so the enlargement's horizontal pass is a copy.
    std::int16_t status = ReducerOpen(ReducerMethod(method), bits, kind, ws, ls, wd, ls, srcStrideBytes,
                                      reducedStrideBytes, &state.reducer);
    if (status != 1) return status;
    state.srcStride = state.dstStride;
    state.srcRowSamples = state.dstRowSamples;
    status = EnlargeSetup(state, wd, ls, wd, ld);
    if (status != ScalerOk) return status;
    state.path = PathReduceColumnsEnlargeLines;
    return ScalerOk;
}

void ScalerSetWorkersIn(ScalerSlot* slot, platform::Workers* workers) {
    if (slot->state == nullptr) return;
    ScalerState& state = *slot->state;
    // The reduction engine spreads its block means and linear blends, the
    // enlargement kernels their rows and lines; each falls back to the
    // calling thread when short of memory for the threads.
    if (state.reducer != nullptr) ReducerSetWorkers(state.reducer, workers);
    state.workers = workers != nullptr && workers->Threads() > 1 ? workers : nullptr;
}

ReducerContext* ScalerColumnReducerIn(ScalerSlot* slot) {
    const ScalerState* state = slot->state;
    if (state == nullptr || state->path != PathReduce || !ReducerSplitsColumns(state->reducer)) return nullptr;
    return state->reducer;
}

extern "C" std::int16_t ScalerCloseIn(ScalerSlot* slot) {
    if (slot->state == nullptr) return ScalerOk;
    ScalerState& state = *slot->state;
    ReleaseLockedBlock(state.carry8Handle, state.carry8);
    ReleaseLockedBlock(state.carry16Handle, state.carry16);
    // Only method 1 builds maps; their addresses are null otherwise.
    ReleaseLockedBlock(state.xMapHandle, state.xMap);
    ReleaseLockedBlock(state.yMapHandle, state.yMap);
    ReleaseLockedBlock(state.columnPlanHandle, state.columnPlan);
    if (state.reducer != nullptr) {
        ReducerClose(state.reducer);
        state.reducer = nullptr;
    }
    ReleaseLockedBlock(slot->handle, slot->state);
    return ScalerOk;
}

extern "C" std::int16_t ScalerOpen(std::uint16_t method, const ImageFormat* source,
                                   const ImageFormat* destination) {
    ProcessSlot slot;
    return ScalerOpenIn(&slot, method, source, destination);
}

extern "C" std::int16_t ScalerBand(const void* src, void* dst, std::uint32_t count) {
    ProcessSlot slot;
    return ScalerBandIn(&slot, src, dst, count);
}

extern "C" std::int16_t ScalerClose(void) {
    ProcessSlot slot;
    return ScalerCloseIn(&slot);
}
