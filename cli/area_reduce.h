// Area reduction of a raster to an exact smaller size, as a scanner makes
// its lower resolutions: each output pixel is the mean of the source area it
// covers, with the source pixels on its edges counted by the part of them
// that it covers. Rows go through one at a time: the reducer pulls source
// rows as it needs them and keeps only the last one.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace cli {

class AreaReducer {
public:
    // `readRow` gives the next source row (srcWidth pixels of `samples`
    // samples, bytes at bits 8, native 16-bit words at bits 16).
    AreaReducer(uint32_t srcWidth, uint32_t srcLines, uint32_t dstWidth, uint32_t dstLines, int samples, int bits,
                std::function<const void*()> readRow);

    // The next destination row, dstWidth × samples means in source units.
    const std::vector<float>& NextRow();

private:
    // A destination column: `count` source columns from `first`, with their
    // weights (summing to 1) from `weight`.
    struct Span {
        uint32_t first;
        uint32_t count;
        uint32_t weight;
    };

    const std::vector<float>& ReducedSourceRow(uint32_t line);
    template <typename Sample, int Samples>
    void ReduceColumns(const Sample* in);

    template <typename Sample, int Samples>
    static void Reduce(AreaReducer* reducer, const void* row) {
        reducer->ReduceColumns<Sample, Samples>(static_cast<const Sample*>(row));
    }

    void (*reduceColumns_)(AreaReducer*, const void*) = nullptr;
    uint32_t srcLines_, dstLines_;
    int samples_, bits_;
    std::function<const void*()> readRow_;
    std::vector<Span> spans_;
    std::vector<float> weights_;
    std::vector<float> reduced_;  // the last source row read, reduced along the line
    int64_t reducedLine_ = -1;
    std::vector<float> out_;
    uint32_t nextLine_ = 0;
};

}  // namespace cli
