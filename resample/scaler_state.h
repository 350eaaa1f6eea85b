// The resampler's state: one ScalerState per open resampler, kept in a
// zero-filled movable block that stays locked from its open to its close,
// and named by the job's ScalerSlot. Every operation of the resampler and of
// the enlargement kernels is given the state it works on.
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/platform.h"
#include "reduce/reduce.h"
#include "resample/resample.h"

// Method codes.
enum ScaleMethod : std::uint16_t {
    MethodReplicate = 1,    // repeat pixels and lines / leave columns and lines out
    MethodInterpolate = 2,  // linear interpolation / blending or block means
    MethodPassThrough = 5,  // let through by the band dispatcher, accepted by no set-up
};

// How a job combines the reduction engine and the enlargement kernels.
enum ScalePath : std::uint16_t {
    PathEnlarge = 0,                    // Wd >= Ws and Ld >= Ls
    PathReduce = 1,                     // Wd <= Ws and Ld <= Ls, not both equal
    PathReduceLinesEnlargeColumns = 2,  // Wd > Ws and Ld < Ls (method 2)
    PathReduceColumnsEnlargeLines = 3,  // Wd < Ws and Ld > Ls (method 2)
};

// Strides and row lengths count storage units: bytes at 8 bits, 16-bit words
// at 10 and 12 bits. Under method 2, once EnlargeSetup has run, the two row
// lengths hold widths in pixels.
struct ScalerState {
    std::uint16_t method;
    std::uint16_t bitsPerSample;
    std::int16_t pixelKind;
    std::uint32_t srcStride;
    std::uint32_t dstStride;  // also the length of the carried row
    std::int32_t srcRowSamples;
    std::int32_t srcLines;
    std::int32_t dstRowSamples;
    std::int32_t dstLines;
    ReducerContext* reducer;
    platform::BlockHandle carry8Handle;
    platform::BlockHandle carry16Handle;
    platform::BlockHandle xMapHandle;
    platform::BlockHandle yMapHandle;
    std::uint8_t* carry8;
    std::uint16_t* carry16;
    char* xMap;
    char* yMap;
    std::int32_t xInsertions;  // method 1: columns inserted per row
    std::int32_t yInsertions;  // method 1: lines still to insert; method 2: lines still owed
    std::int32_t srcLinesToGo;
    const char* yMapCursor;
    std::int32_t srcLineIndex;
    std::uint32_t xStep;  // Q14 source columns between destination columns
    std::uint32_t yStep;  // Q14 source lines between destination lines
    std::uint32_t firstBand;
    std::uint16_t path;  // a ScalePath
    std::uint32_t yPos;  // Q14 position of the next destination line
    // Where each destination pixel of a row comes from, made once by the
    // set-up (method 1 always, method 2 when rows are stretched); null
    // otherwise.
    platform::BlockHandle columnPlanHandle;
    unsigned char* columnPlan;
    std::uint32_t shuffleBlocks;  // row blocks the plan gives to the shuffles
    // The threads the enlargement spreads each band's rows and lines over;
    // null: the calling thread alone.
    platform::Workers* workers;
};
// The record lives in zero-filled raw memory: all-zero bytes must be a valid,
// empty state.
static_assert(std::is_trivially_copyable_v<ScalerState> && std::is_standard_layout_v<ScalerState>);

struct ScalerSlot {
    platform::BlockHandle handle;
    ScalerState* state;  // the locked block, or null when none is open
};

// The process's own resampler, which ScalerOpen, ScalerBand and ScalerClose
// work on.
extern platform::BlockHandle scalerHandle;
extern ScalerState* scaler;

// Samples per pixel of a PixelKind, or 0 for a code with no layout.
constexpr int SamplesPerPixel(int kind) {
    switch (kind) {
        case 0: return 1;
        case 1: case 4: return 3;
        case 2: case 3: case 5: case 6: case 9: return 4;
        default: return 0;
    }
}

// Prepares the enlargement half of the resampler: the carried row, then the
// replication maps (method 1) or the Q14 steps (method 2), then the column
// plan.
std::int16_t EnlargeSetup(ScalerState& state, std::int32_t srcWidth, std::int32_t srcLines, std::int32_t dstWidth,
                          std::int32_t dstLines);

// Builds the ReplicationMap of an axis with `sourceCount` elements enlarged to
// `destinationCount` (destinationCount >= sourceCount >= 0) into a new
// zero-filled block of destinationCount bytes. Stores the insertion count, the
// handle and the locked address; returns ScalerOk or ScalerNoMemory (the
// insertion count is stored either way).
std::int16_t BuildReplicationMap(std::int32_t sourceCount, std::int32_t destinationCount,
                                 std::int32_t& insertions, platform::BlockHandle& handle, char*& map);

// The Q14 distance between neighbouring destination elements, in source
// elements, for a source of `source` and a destination of `destination`
// elements (destination >= 1).
std::uint32_t Q14Step(std::int32_t source, std::int32_t destination);
