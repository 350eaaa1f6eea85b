// The band dispatcher: runs one band of source lines through the stages of
// the job's ScalePath, the reduction engine and then the enlargement kernel
// that fits the method, the pixel layout and the depth.
#include <cstdint>
#include <cstring>

#include "enlarge/enlarge.h"
#include "resample/scaler_state.h"

namespace {

// The enlargement kernel of the job, over untyped rows: bytes at 8 bits,
// 16-bit words above.
std::int16_t Enlarge(ScalerState& state, const void* src, void* dst, std::uint32_t count) {
    const bool wide = state.bitsPerSample > 8;
    const auto* src8 = static_cast<const std::uint8_t*>(src);
    const auto* src16 = static_cast<const std::uint16_t*>(src);
    auto* dst8 = static_cast<std::uint8_t*>(dst);
    auto* dst16 = static_cast<std::uint16_t*>(dst);
    if (state.method == MethodReplicate)
        return wide ? ReplicateBand16(state, src16, dst16, count) : ReplicateBand8(state, src8, dst8, count);
    switch (SamplesPerPixel(state.pixelKind)) {
        case 1:
            return wide ? InterpolateBand16x1(state, src16, dst16, count)
                        : InterpolateBand8x1(state, src8, dst8, count);
        case 3:
            return wide ? InterpolateBand16x3(state, src16, dst16, count)
                        : InterpolateBand8x3(state, src8, dst8, count);
        default:
            return wide ? InterpolateBand16x4(state, src16, dst16, count)
                        : InterpolateBand8x4(state, src8, dst8, count);
    }
}

// Whether the stages of the path are in place: a failed open leaves a state
// whose set-ups stopped part way, which no band may run on.
bool SetUp(const ScalerState& state) {
    const bool reduces = state.path != PathEnlarge;
    const bool enlarges = state.path != PathReduce;
    if (reduces && state.reducer == nullptr) return false;
    if (enlarges && (state.bitsPerSample > 8 ? state.carry16 == nullptr : state.carry8 == nullptr)) return false;
    // The column plan is the set-up's last block: replication has its maps
    // once it has the plan.
    if (enlarges && state.method == MethodReplicate && state.columnPlan == nullptr) return false;
    // Stretched rows follow the column plan.
    if (enlarges && state.method == MethodInterpolate && state.srcRowSamples != state.dstRowSamples &&
        state.srcRowSamples > 1 && state.columnPlan == nullptr)
        return false;
    return true;
}

}  // namespace

extern "C" std::int16_t ScalerBandIn(ScalerSlot* slot, const void* src, void* dst, std::uint32_t count) {
    if (slot->state == nullptr || !SetUp(*slot->state)) return ScalerNotOpen;
    ScalerState& state = *slot->state;
    std::int16_t result = 0;
    if (state.path != PathEnlarge) result = ReducerBand(state.reducer, src, dst, count);
    if (state.path == PathReduce) return result;

    switch (state.method) {
        case MethodReplicate:  // reaches here on path 0 only
        case MethodInterpolate: break;
        case MethodPassThrough: return result;
        default: return ScalerBadMethod;
    }
    if (state.path == PathEnlarge) return Enlarge(state, src, dst, count);

    // Mixed paths: the kernel writes over the reduced lines it reads, so it
    // reads a private copy of them. Both paths enlarge the lines that the
    // reduction engine returned. The reduced rows lie `srcStride` apart (the
    // open made it the destination's), each of srcRowSamples pixels.
    if (result < 0) return ScalerNoMemory;
    const auto lines = static_cast<std::uint32_t>(result);
    if (lines == 0) return Enlarge(state, dst, dst, 0);
    const std::uint64_t unit = state.bitsPerSample > 8 ? 2 : 1;
    const std::uint64_t rowSamples = static_cast<std::uint64_t>(state.srcRowSamples) * SamplesPerPixel(state.pixelKind);
    // In 64 bits, so that a 32-bit build refuses a copy it cannot address.
    const std::uint64_t bytes = ((lines - 1) * static_cast<std::uint64_t>(state.srcStride) + rowSamples) * unit;
    if (bytes > SIZE_MAX) return ScalerNoMemory;
    void* copy = platform::HeapAllocate(static_cast<std::size_t>(bytes));
    if (copy == nullptr) return ScalerNoMemory;
    std::memcpy(copy, dst, static_cast<std::size_t>(bytes));
    result = Enlarge(state, copy, dst, lines);
    platform::HeapRelease(copy);
    return result;
}
