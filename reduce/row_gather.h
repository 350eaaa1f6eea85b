// Reducing rows along the line by byte shuffles, where the processor has
// them. The destination row is cut into blocks of a few samples (8 byte
// samples or 4 word samples), and each block finds both source samples of
// every one of its samples, the earlier and the later of its pair, in one
// 16-byte window of the source row, so one shuffle per neighbour gathers
// them straight into the lanes of the blend. The blend is the reference
// loop's exact arithmetic.
//
// The plan depends on the columns alone, so it is made once, at set-up, for
// every row of the job. Blocks whose windows would pass the end of the row
// or would not hold their pairs end the plan; the reference loop does the
// samples after it, and serves alone on processors without shuffles.
#pragma once

#include <cstddef>
#include <cstdint>

// One block of destination samples. Plans live on the heap, which only
// promises 8-byte alignment on 32-bit Windows: the loops load everything
// unaligned.
struct GatherBlock {
    // Bytes: the window byte of each sample's earlier (later) neighbour in
    // the low byte of a 16-bit lane, the high byte zeroed. Words: earlier
    // and later neighbour of each sample, word after word, in `earlier`.
    std::uint8_t earlier[16];
    std::uint8_t later[16];
    // Bytes: the fraction f of each sample. Words: (16384 - f, f).
    std::int16_t weights[8];
    std::uint32_t base;  // first source byte of the window
};

// Destination samples per block.
constexpr std::size_t GatherSamples(std::size_t sampleBytes) { return sampleBytes == 1 ? 8 : 4; }

// Plans the blocks of a destination row of `pixels` pixels of `spp`
// samples of `sampleBytes` bytes, destination pixel m taken from source
// pixel position(m) >> 14 and the one `next` samples after it (0 or spp),
// at fraction position(m) & 16383, position(m) = m * step, from a source row
// of `sourceSamples` samples. Writes at most pixels * spp / GatherSamples
// blocks and returns how many it planned.
std::size_t PlanGathers(std::size_t pixels, std::size_t spp, std::size_t sampleBytes, std::uint32_t step,
                        std::size_t next, std::size_t sourceSamples, GatherBlock* blocks);

// Reduces one row by the plan: block b writes the GatherSamples samples
// from b * GatherSamples on.
void GatherBlend8(const std::uint8_t* source, const GatherBlock* plan, std::size_t blocks, std::uint8_t* out);
void GatherBlend16(const std::uint16_t* source, const GatherBlock* plan, std::size_t blocks, std::uint16_t* out);
