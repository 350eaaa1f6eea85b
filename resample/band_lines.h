// How many destination lines the resampler makes from the source lines it
// is given, worked out from the sizes alone, without a raster: the line
// schedule of the reduction engine (decimation, linear blending, block means)
// followed by that of the enlargement kernels (replication, interpolation),
// as ScalerOpen chooses them. Both are cumulative: what a band makes is the
// count after its last source line less the count before its first, however
// the image is cut into bands.
#pragma once

#include <cstdint>
#include <optional>

#include "reduce/line_tables.h"
#include "resample/replication_marks.h"
#include "resample/resample.h"

namespace resample {

// The reduction engine's lines as source lines arrive.
class ReducedLines {
public:
    enum class Kind { None, Decimate, Blend, Average };
    ReducedLines(Kind kind, std::int32_t srcLines, std::int32_t dstLines);
    // Takes the next source line; the destination lines complete so far.
    std::uint32_t Advance();

private:
    Kind kind_;
    std::int64_t srcLines_, dstLines_;
    std::int64_t rows_ = 0;
    std::uint32_t made_ = 0;
    std::uint32_t yStep_ = 0;
    reduce::DecimationPositions dropped_;
    reduce::BlockEnds ends_;
    std::int64_t next_ = 0;  // the next line left out, or the next block end
};

// The enlargement kernels' lines as their source lines arrive (on the mixed
// paths those are the reduced lines).
class EnlargedLines {
public:
    enum class Kind { Copy, Interpolate, Replicate };
    EnlargedLines(Kind kind, std::int32_t srcLines, std::int32_t dstLines);
    std::uint32_t Advance();

private:
    Kind kind_;
    std::int64_t srcLines_, dstLines_;
    std::int64_t rows_ = 0;
    std::uint32_t made_ = 0;
    bool complete_ = false;
    std::uint32_t yStep_ = 0;
    // Replication: the line map read as the kernel reads it, one character
    // ahead, and the insertions still owed.
    ReplicationMarks marks_;
    char peek_ = 0;
    std::int64_t owed_ = 0;
};

class LineCount {
public:
    // The line schedule of a job that ScalerOpen would open with `method`
    // and the two descriptions (their strides are not looked at); none for
    // a job it would refuse.
    static std::optional<LineCount> Of(std::uint16_t method, const ImageFormat& source,
                                       const ImageFormat& destination);

    // Takes the next source line; the destination lines made so far.
    std::uint32_t Advance();

    // The most destination lines one band of at most `rows` source lines
    // can make, wherever in the image it starts.
    std::uint32_t MostInBand(std::uint32_t rows) const;

private:
    LineCount(ReducedLines reduced, EnlargedLines enlarged, std::int32_t srcLines, bool copiesEveryRow)
        : reduced_(reduced), enlarged_(enlarged), srcLines_(srcLines), copiesEveryRow_(copiesEveryRow) {}

    ReducedLines reduced_;
    EnlargedLines enlarged_;
    std::int32_t srcLines_;
    // Equal heights by interpolation: every band's lines are copied through,
    // also past the image's last line.
    bool copiesEveryRow_;
    std::uint32_t fed_ = 0;   // reduced lines handed to the enlargement
    std::uint32_t made_ = 0;  // destination lines made of them
};

}  // namespace resample
