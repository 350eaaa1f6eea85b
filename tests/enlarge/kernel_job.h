// Runs one enlargement kernel over a source in bands, on a resampler opened
// for the geometry, the way the band dispatcher does on path 0.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "enlarge/enlarge.h"
#include "scaler_support/scaler_job.h"

namespace kernel_test {

using scaler_test::Raster;

template <typename Sample>
using Kernel = std::int16_t (*)(ScalerState&, const Sample*, Sample*, std::uint32_t);

struct KernelRun {
    std::vector<std::int16_t> results;
    Raster output;
    int lines = 0;
};

// Feeds `source` to `kernel` in bands of the given heights; the resampler
// must be open. The output has room for `room` lines.
template <typename Sample>
KernelRun Feed(Kernel<Sample> kernel, const Raster& source, ImageFormat destination, const std::vector<int>& heights,
               int room = -1) {
    KernelRun run;
    if (room >= 0) destination.lines = room;
    run.output = scaler_test::Blank(destination);
    int line = 0;
    for (int h : heights) {
        const auto* src = reinterpret_cast<const Sample*>(source.bytes.data() +
                                                          static_cast<std::size_t>(line) * source.format.stride);
        auto* dst = reinterpret_cast<Sample*>(run.output.bytes.data() +
                                              static_cast<std::size_t>(run.lines) * destination.stride);
        const std::int16_t result = kernel(*scaler, src, dst, static_cast<std::uint32_t>(h));
        run.results.push_back(result);
        if (result > 0) run.lines += result;
        line += h;
    }
    return run;
}

// A raster whose rows are given sample by sample.
inline Raster RasterOf(int bits, int kind, int width, const std::vector<std::vector<std::uint32_t>>& rows,
                       std::uint32_t padding = 0) {
    Raster r = scaler_test::Blank(scaler_test::Format(bits, kind, width, static_cast<int>(rows.size()), padding));
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t i = 0; i < rows[y].size(); ++i) r.SetSample(static_cast<int>(y), i, rows[y][i]);
    return r;
}

}  // namespace kernel_test
