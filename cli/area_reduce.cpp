#include "cli/area_reduce.h"

#include <algorithm>
#include <cmath>

namespace cli {

AreaReducer::AreaReducer(uint32_t srcWidth, uint32_t srcLines, uint32_t dstWidth, uint32_t dstLines, int samples, int bits,
                         std::function<const void*()> readRow)
    : srcLines_(srcLines), dstLines_(dstLines), samples_(samples), bits_(bits), readRow_(std::move(readRow)),
      reduced_(size_t(dstWidth) * samples), out_(size_t(dstWidth) * samples) {
    // The kernel for the layout, chosen once.
    if (bits == 16) {
        reduceColumns_ = samples == 3 ? &Reduce<uint16_t, 3> : &Reduce<uint16_t, 1>;
    } else {
        reduceColumns_ = samples == 3 ? &Reduce<uint8_t, 3> : &Reduce<uint8_t, 1>;
    }
    const double step = double(srcWidth) / dstWidth;
    spans_.reserve(dstWidth);
    for (uint32_t x = 0; x < dstWidth; ++x) {
        const double from = x * step;
        // The last column ends exactly at the edge, whatever the rounding of the step.
        const double to = x + 1 == dstWidth ? double(srcWidth) : std::min(double(srcWidth), (x + 1) * step);
        Span span{uint32_t(from), 0, uint32_t(weights_.size())};
        for (uint32_t column = span.first; column < srcWidth && column < to; ++column) {
            const double covered = std::min(to, column + 1.0) - std::max(from, double(column));
            if (covered <= 0) continue;
            weights_.push_back(float(covered / (to - from)));
            ++span.count;
        }
        spans_.push_back(span);
    }
}

// One body for every layout; the samples per pixel are a constant, so the
// inner loop over them unrolls.
template <typename Sample, int Samples>
void AreaReducer::ReduceColumns(const Sample* in) {
    float* out = reduced_.data();
    for (const Span& span : spans_) {
        float sums[Samples] = {};
        const Sample* pixel = in + size_t(span.first) * Samples;
        const float* weight = &weights_[span.weight];
        for (uint32_t i = 0; i < span.count; ++i, pixel += Samples) {
            for (int s = 0; s < Samples; ++s) sums[s] += weight[i] * float(pixel[s]);
        }
        for (int s = 0; s < Samples; ++s) *out++ = sums[s];
    }
}

const std::vector<float>& AreaReducer::ReducedSourceRow(uint32_t line) {
    // Lines only move forward, and the one shared by two destination rows is the last one read.
    while (reducedLine_ < int64_t(line)) {
        const void* row = readRow_();
        reduceColumns_(this, row);
        ++reducedLine_;
    }
    return reduced_;
}

const std::vector<float>& AreaReducer::NextRow() {
    const double step = double(srcLines_) / dstLines_;
    const uint32_t line = std::min(nextLine_, dstLines_ - 1);
    const double from = line * step;
    const double to = line + 1 == dstLines_ ? double(srcLines_) : std::min(double(srcLines_), (line + 1) * step);
    std::fill(out_.begin(), out_.end(), 0.0f);
    for (uint32_t source = uint32_t(from); source < srcLines_ && source < to; ++source) {
        const double covered = std::min(to, source + 1.0) - std::max(from, double(source));
        if (covered <= 0) continue;
        const float weight = float(covered / (to - from));
        const std::vector<float>& row = ReducedSourceRow(source);
        for (size_t i = 0; i < out_.size(); ++i) out_[i] += weight * row[i];
    }
    ++nextLine_;
    return out_;
}

}  // namespace cli
