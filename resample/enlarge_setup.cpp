// The enlargement set-up: the carried row, the replication maps of method 1
// and the Q14 steps of method 2, then the column plan, made once per job
// inside ScalerOpen.
#include <cassert>
#include <cstdint>

#include "enlarge/enlarge.h"
#include "resample/locked_block.h"
#include "resample/replication_marks.h"
#include "resample/scaler_state.h"

std::int16_t BuildReplicationMap(std::int32_t sourceCount, std::int32_t destinationCount,
                                 std::int32_t& insertions, platform::BlockHandle& handle, char*& map) {
    insertions = destinationCount - sourceCount;
    if (!TakeLockedBlock(static_cast<std::size_t>(destinationCount), handle, map)) return ScalerNoMemory;
    ReplicationMarks marks(sourceCount, destinationCount);
    std::int64_t written = 0;
    for (char mark = marks.Next(); mark != 0; mark = marks.Next(), ++written) {
        assert(written < destinationCount);
        map[written] = mark;
    }
    return ScalerOk;
}

std::uint32_t Q14Step(std::int32_t source, std::int32_t destination) {
    // The quotient is taken in double and the product truncated toward zero.
    return static_cast<std::uint32_t>(16384.0 * (static_cast<double>(source) / static_cast<double>(destination)));
}

std::int16_t EnlargeSetup(ScalerState& state, std::int32_t srcWidth, std::int32_t srcLines, std::int32_t dstWidth,
                          std::int32_t dstLines) {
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
        return PlanReplicationColumns(state);
    }
    if (state.method == MethodInterpolate) {
        // The row lengths are still in samples here; their quotient is the
        // quotient of the widths. The line counts are the state's, which the
        // open has already substituted on the mixed paths.
        state.xStep = Q14Step(state.srcRowSamples, state.dstRowSamples);
        state.yStep = Q14Step(state.srcLines, state.dstLines);
        state.srcRowSamples = srcWidth;
        state.dstRowSamples = dstWidth;
        return PlanInterpolationColumns(state);
    }
    return ScalerUnsupported;
}
