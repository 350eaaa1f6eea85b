// Widening and stretching rows by byte shuffles, where the processor has
// them. A row of output samples is cut into blocks of 16 bytes; each block
// takes its samples from one 16-byte window of the source row (the output of
// an enlargement never moves faster along the row than its source), so one
// shuffle gathers them. Interpolation gathers the later neighbours from the
// window one pixel further on, with the same shuffle, and blends in 16-bit
// lanes with the exact arithmetic of the reference loops.
//
// The plan is made once per job; blocks whose pixels no window within the
// source row holds are left to the reference loops, which also serve
// processors without shuffles (ActiveRowLoops, enlarge/line_blend.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// One block of 16 output bytes. Plans live in movable blocks, whose
// address is only 8-byte aligned on 32-bit Windows: the loops load the
// weights and controls unaligned, and the record asks for no alignment.
struct ShuffleBlock {
    std::int16_t weights[16];  // bytes: the fraction of each sample; words: (16384 - f, f) per sample
    std::uint8_t control[16];  // byte of the window for each output byte
    std::uint32_t base;        // first source sample of the window
};

// Pixels per block: as many whole pixels as 16 bytes hold.
constexpr std::size_t PixelsPerBlock(std::size_t spp, std::size_t sampleBytes) { return 16 / (spp * sampleBytes); }

// Plans the blocks of an output row of `pixels` pixels of Spp samples of
// SampleBytes bytes, output pixel j coming from the source pixel at sample
// offset earlierOf(j) (and, when interpolating, from the pixel `later`
// samples after it with fraction fractionOf(j)). The source offsets must not
// decrease from pixel to pixel nor grow by more than one pixel. A source row
// holds `sourceSamples` samples. Returns the number of blocks planned; the
// pixels after them are the reference loops'.
template <std::size_t Spp, std::size_t SampleBytes, typename EarlierOf, typename FractionOf>
std::size_t PlanShuffles(std::size_t pixels, std::size_t sourceSamples, std::size_t later, EarlierOf earlierOf,
                         FractionOf fractionOf, ShuffleBlock* blocks) {
    constexpr std::size_t perBlock = PixelsPerBlock(Spp, SampleBytes);
    std::size_t b = 0;
    // Every block stores 16 bytes, which must stay within the output row.
    for (std::size_t first = 0; (first * Spp * SampleBytes) + 16 <= pixels * Spp * SampleBytes;
         first += perBlock, ++b) {
        ShuffleBlock& block = blocks[b];
        // The window (and the later neighbours' window) must lie in the row:
        // near the row's end it is moved back to end with the row, and still
        // serves while it holds the block's pixels.
        constexpr std::size_t windowSamples = 16 / SampleBytes;
        if (sourceSamples < later + windowSamples) break;
        const std::size_t base = std::min<std::size_t>(earlierOf(first), sourceSamples - later - windowSamples);
        // Lanes after the block's whole pixels gather byte 0; their output is
        // overwritten by the next block or lies beyond the pixels planned.
        if constexpr (perBlock * Spp * SampleBytes < 16) {
            for (std::size_t i = perBlock * Spp * SampleBytes; i < 16; ++i) block.control[i] = 0;
        }
        for (std::size_t j = 0; j < perBlock; ++j) {
            const std::int32_t f = fractionOf(first + j);
            const std::size_t offset = earlierOf(first + j) - base;
            if ((offset + Spp) * SampleBytes > 16) return b;  // not an enlarging row
            for (std::size_t c = 0; c < Spp; ++c) {
                const std::size_t i = j * Spp + c;
                for (std::size_t byte = 0; byte < SampleBytes; ++byte)
                    block.control[i * SampleBytes + byte] =
                        static_cast<std::uint8_t>((offset + c) * SampleBytes + byte);
                if (later == 0) continue;  // copying: no weights
                if constexpr (SampleBytes == 1) {
                    block.weights[i] = static_cast<std::int16_t>(f);
                } else {
                    block.weights[2 * i] = static_cast<std::int16_t>(16384 - f);
                    block.weights[2 * i + 1] = static_cast<std::int16_t>(f);
                }
            }
        }
        block.base = static_cast<std::uint32_t>(base);
    }
    return b;
}

// Each function below writes `blocks` blocks, block b at `out` plus b times
// `blockSamples` samples (whole pixels), each store 16 bytes wide.
// Gathers samples unchanged.
void ShuffleCopy(const void* source, std::size_t sampleBytes, const ShuffleBlock* plan, std::size_t blocks,
                 std::size_t blockSamples, void* out);
// Interpolates between each sample and the one `later` samples after it.
void ShuffleBlend8(const std::uint8_t* source, std::size_t later, const ShuffleBlock* plan, std::size_t blocks,
                   std::size_t blockSamples, std::uint8_t* out);
// The same, two blocks at a time, for processors with AVX2.
void ShuffleBlend8Wide(const std::uint8_t* source, std::size_t later, const ShuffleBlock* plan, std::size_t blocks,
                       std::size_t blockSamples, std::uint8_t* out);
void ShuffleBlend16(const std::uint16_t* source, std::size_t later, const ShuffleBlock* plan, std::size_t blocks,
                    std::size_t blockSamples, std::uint16_t* out);
