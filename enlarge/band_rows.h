// What both kernel families share: the carried row of the sample size, the
// band's temporary block of widened rows, the job's column plan and the
// copying of rows at their strides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "enlarge/row_shuffle.h"
#include "resample/locked_block.h"
#include "resample/scaler_state.h"

template <typename Sample>
Sample* CarriedRow(ScalerState& state);
template <>
inline std::uint8_t* CarriedRow<std::uint8_t>(ScalerState& state) { return state.carry8; }
template <>
inline std::uint16_t* CarriedRow<std::uint16_t>(ScalerState& state) { return state.carry16; }

// The band that brought the image's last source line has run.
inline bool ImageComplete(const ScalerState& state) { return state.firstBand == 0 && state.srcLinesToGo < 2; }

// One block per band: `count` rows of `stride` samples. Every row is written
// whole before it is read, and the samples between a row's end and its
// stride are never read, so the block is not zero-filled.
template <typename Sample>
class BandBlock {
public:
    BandBlock(std::uint32_t count, std::uint32_t stride)
        : block_(static_cast<std::uint64_t>(count) * stride * sizeof(Sample), false) {}

    bool ok() const { return block_.address() != nullptr; }
    Sample* rows() const { return static_cast<Sample*>(block_.address()); }

private:
    ScopedBlock block_;
};

// The job's column plan, made once by the set-up: every row of a job is
// widened or stretched alike. The block holds one `Entry` per destination
// pixel for the reference loops, then, from the next multiple of 64 bytes,
// the shuffle blocks (`shuffleBlocks` of them).
inline std::size_t PlanTableBytes(std::size_t entries, std::size_t entryBytes) {
    return (entries * entryBytes + 63) & ~std::size_t{63};
}

template <typename Entry>
const Entry* PlanTable(const ScalerState& state) {
    return reinterpret_cast<const Entry*>(state.columnPlan);
}
template <typename Entry>
const ShuffleBlock* PlanBlocks(const ScalerState& state, std::uint32_t dstPixels) {
    return reinterpret_cast<const ShuffleBlock*>(state.columnPlan + PlanTableBytes(dstPixels, sizeof(Entry)));
}

// Takes the plan's block for `dstPixels` pixels of `perBlock` pixels per
// shuffle block into the state. Returns false, with nothing taken, when the
// block cannot be had.
template <typename Entry>
bool TakeColumnPlan(ScalerState& state, std::uint32_t dstPixels, std::size_t perBlock, Entry*& table,
                    ShuffleBlock*& blocks) {
    const std::size_t tableBytes = PlanTableBytes(dstPixels, sizeof(Entry));
    const std::size_t bytes = tableBytes + (dstPixels / perBlock + 1) * sizeof(ShuffleBlock);
    if (!TakeLockedBlock(bytes, state.columnPlanHandle, state.columnPlan)) return false;
    table = reinterpret_cast<Entry*>(state.columnPlan);
    blocks = reinterpret_cast<ShuffleBlock*>(state.columnPlan + tableBytes);
    return true;
}

template <typename Sample>
inline void CopyRow(Sample* to, const Sample* from, std::size_t samples) {
    std::memcpy(to, from, samples * sizeof(Sample));
}
