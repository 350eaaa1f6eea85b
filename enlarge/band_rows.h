// What both kernel families share: the carried row of the sample size, the
// band's temporary block of widened rows, the job's column plan, the copying
// of rows at their strides and the runs a band is spread over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/workers.h"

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

// One block per band: `count` rows of `stride` samples, and a row of its
// own for each of the band's `runs` runs but the first; short of memory for
// those, the block of one run, and `runs` becomes 1. Every row is written
// whole before it is read, and the samples between a row's end and its
// stride are never read, so the block is not zero-filled.
template <typename Sample>
class BandBlock {
public:
    BandBlock(std::uint32_t count, std::uint32_t stride, int& runs) : block_(Bytes(count, stride, runs), false) {
        if (block_.address() == nullptr && runs > 1) {
            runs = 1;
            block_.Retake(Bytes(count, stride, 1), false);
        }
    }

    bool ok() const { return block_.address() != nullptr; }
    Sample* rows() const { return static_cast<Sample*>(block_.address()); }

private:
    static std::uint64_t Bytes(std::uint32_t count, std::uint32_t stride, int runs) {
        return (static_cast<std::uint64_t>(count) + static_cast<std::uint64_t>(runs) - 1) * stride * sizeof(Sample);
    }
    ScopedBlock block_;
};

// The least source rows a run of a band takes on a thread of its own: each
// run but the first widens the row above its own once more, so short runs
// would spend their share on it.
constexpr std::uint32_t kLeastRowsPerRun = 8;

// The runs that `rows` source rows of a band are spread over on the state's
// workers: one without them.
inline int RunsFor(const ScalerState& state, std::uint32_t rows) {
    if (state.workers == nullptr) return 1;
    const std::uint32_t most = rows / kLeastRowsPerRun;
    const auto threads = static_cast<std::uint32_t>(state.workers->Threads());
    return static_cast<int>(most < 1 ? 1 : most < threads ? most : threads);
}

// Runs run(index, begin, end) for each of `runs` runs of consecutive items
// of [0, items), on the state's workers when there are several runs.
template <typename Run>
void SpreadRuns(const ScalerState& state, int runs, std::uint32_t items, Run&& run) {
    platform::ForEach(runs > 1 ? state.workers : nullptr, runs, [&](int index) {
        const auto begin = static_cast<std::uint32_t>(static_cast<std::uint64_t>(items) * index / runs);
        const auto end = static_cast<std::uint32_t>(static_cast<std::uint64_t>(items) * (index + 1) / runs);
        run(index, begin, end);
    });
}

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
