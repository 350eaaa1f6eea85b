// The enlargement set-up: the carried row, the replication maps of method 1
// and the Q14 steps of method 2, then the column plan, made once per job
// inside ScalerOpen.
#include <cassert>
#include <cstdint>

#include "enlarge/enlarge.h"
#include "resample/locked_block.h"
#include "resample/scaler_state.h"

std::int16_t BuildReplicationMap(std::int32_t sourceCount, std::int32_t destinationCount,
                                 std::int32_t& insertions, platform::BlockHandle& handle, char*& map) {
    insertions = destinationCount - sourceCount;
    // Insertions fall at successive multiples of `ratio` (counted from 1):
    // each goes after the element whose 1-based number is the integer part of
    // its position. With no insertions the ratio is infinite and no position
    // falls on an element.
    const double ratio = static_cast<double>(sourceCount) / static_cast<double>(insertions);
    double nextPos = ratio >= 1.0 ? ratio : ratio + 1.0;

    if (!TakeLockedBlock(static_cast<std::size_t>(destinationCount), handle, map)) return ScalerNoMemory;

    // The counters are 64-bit so that no size an int32 can hold wraps them.
    std::int64_t k = 1;
    std::int64_t budget = insertions;
    bool again = true;
    std::int64_t written = 0;
    for (std::int64_t pos = 1; pos <= sourceCount; ++pos, ++written) {
        assert(written < destinationCount);
        const double here = static_cast<double>(pos);
        char mark = '0';
        if (here <= nextPos && nextPos < here + 1.0 && budget > 0) {
            --budget;
            mark = again ? '1' : '2';
            ++k;
            nextPos = static_cast<double>(k) * ratio;
            if (nextPos < 1.0) {
                // A multiple below the first element moves up by one, and the
                // multiple after it is skipped.
                nextPos += 1.0;
                ++k;
            }
            again = !(here <= nextPos && nextPos < here + 1.0);
            if (!again) --pos;  // hold the element: its next copy is a "2"
        }
        map[written] = mark;
    }
    return ScalerOk;
}

std::uint32_t Q14Step(std::int32_t source, std::int32_t destination) {
    // The quotient is taken in double and the product truncated toward zero.
    return static_cast<std::uint32_t>(16384.0 * (static_cast<double>(source) / static_cast<double>(destination)));
}

std::int16_t EnlargeSetup(std::int32_t srcWidth, std::int32_t srcLines, std::int32_t dstWidth,
                          std::int32_t dstLines) {
    ScalerState& state = *scaler;
    if (state.bitsPerSample > 8) {
        if (!TakeLockedBlock(2 * static_cast<std::size_t>(state.dstStride), state.carry16Handle, state.carry16))
            return ScalerNoMemory;
    } else {
        if (!TakeLockedBlock(static_cast<std::size_t>(state.dstStride), state.carry8Handle, state.carry8))
            return ScalerNoMemory;
    }

    if (state.method == MethodReplicate) {
        if (BuildReplicationMap(srcWidth, dstWidth, state.xInsertions, state.xMapHandle, state.xMap) != ScalerOk)
            return ScalerNoMemory;
        if (BuildReplicationMap(srcLines, dstLines, state.yInsertions, state.yMapHandle, state.yMap) != ScalerOk)
            return ScalerNoMemory;
        state.yMapCursor = state.yMap;
        return PlanReplicationColumns();
    }
    if (state.method == MethodInterpolate) {
        // The row lengths are still in samples here; their quotient is the
        // quotient of the widths. The line counts are the state's, which the
        // open has already substituted on the mixed paths.
        state.xStep = Q14Step(state.srcRowSamples, state.dstRowSamples);
        state.yStep = Q14Step(state.srcLines, state.dstLines);
        state.srcRowSamples = srcWidth;
        state.dstRowSamples = dstWidth;
        return PlanInterpolationColumns();
    }
    return ScalerUnsupported;
}
