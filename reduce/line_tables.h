// The running sums behind the reduction engine's tables, one entry at a
// time, and the choices the engine makes from the sizes alone. The set-up
// fills its tables from them; the resampler's line count (how many lines a
// band can make) walks them without a table, so both see the same entries.
#pragma once

#include <cstdint>

namespace reduce {

// The `drop` left-out positions of `size` (columns or lines), spread by a
// double-precision running sum, then `size` for ever as the end mark. The
// running sum ends at `size` up to rounding, so the last position left out is
// size - 1.
class DecimationPositions {
public:
    DecimationPositions(int32_t size, int32_t drop)
        : size_(size), drop_(drop), step_(drop > 0 ? static_cast<double>(size) / drop : 0.0) {}

    int32_t Next() {
        if (k_ >= drop_) return size_;
        ++k_;
        accumulator_ += step_;
        return accumulator_ >= size_ ? size_ - 1 : static_cast<int32_t>(accumulator_);
    }

private:
    int32_t size_;
    int32_t drop_;
    double step_;
    double accumulator_ = 0.0;
    int32_t k_ = 0;
};

// The exclusive end of each of the `dst` blocks of `src` (columns or lines),
// from a double-precision running sum of the ratio, the last block ending at
// `src` whatever the sum reached; then `src` + 1 for ever as the end mark.
class BlockEnds {
public:
    BlockEnds(int32_t src, int32_t dst) : src_(src), dst_(dst), ratio_(static_cast<double>(src) / dst) {}

    int32_t Next() {
        if (m_ >= dst_) return src_ + 1;
        accumulator_ += ratio_;
        return m_++ == dst_ - 1 ? src_ : static_cast<int32_t>(accumulator_);
    }

private:
    int32_t src_;
    int32_t dst_;
    double ratio_;
    double accumulator_ = 0.0;
    int32_t m_ = 0;
};

// Method 2 blends linearly when the columns shrink by less than 2 (the
// double-precision ratio below 2.0), and takes block means otherwise.
inline bool BlendsLinearly(int32_t method, int32_t srcWidth, int32_t dstWidth) {
    return method == 2 && static_cast<double>(srcWidth) / dstWidth < 2.0;
}

// The linear variant's Q14 step, truncating: every destination position
// m * step lies below (src - 1) * 16384.
inline uint32_t LinearStep(int32_t src, int32_t dst) {
    return static_cast<uint32_t>((static_cast<int64_t>(src) - 1) * 16384 / dst);
}

}  // namespace reduce
