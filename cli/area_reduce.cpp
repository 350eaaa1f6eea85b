#include "cli/area_reduce.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "cli/failure.h"
#include "cli/samples.h"
#include "reduce/reduce.h"

namespace cli {
namespace {

// The engine's block means truncate. An 8-bit sample b goes in as the
// 12-bit value 16 b + 8 and its mean comes back shifted right by 4: for a
// block of n samples of sum S that is floor((16 S + 8 n) / n / 16) =
// floor(S / n + 1/2), the mean rounded to nearest, and 16 * 255 + 8 = 4088
// stays within 12 bits. A 16-bit sample goes in as its 12-bit value, whose
// truncated mean is within one 12-bit level of the exact one.
constexpr uint16_t kByteScale = 16;
constexpr uint16_t kByteHalf = 8;

}  // namespace

AreaReducer::AreaReducer(const ScanReduction& reduction, std::function<const void*()> readRow, uint32_t bandRows)
    : geometry_(reduction), readRow_(std::move(readRow)), bandRows_(std::max<uint32_t>(bandRows, 1)) {
    const ScanReduction& g = geometry_;
    if (g.fileDpi % g.scanDpi == 0) {
        // k x k file pixels to a scan pixel, exactly as the scanner bins them.
        const uint32_t k = g.fileDpi / g.scanDpi;
        sourceWidth_ = k * g.scanWidth;
        sourceLines_ = k * g.scanLines;
    } else {
        // The file spans the scan. At least two file pixels to a scan pixel
        // keeps the engine on block means (it blends below that); the scan
        // size is within a pixel or two of half the file's at most, so only
        // the edge repeats.
        sourceWidth_ = std::max(g.fileWidth, 2 * g.scanWidth);
        sourceLines_ = std::max(g.fileLines, 2 * g.scanLines);
    }
    const size_t sourceSamples = size_t(sourceWidth_) * g.samples;
    const size_t scanSamples = size_t(g.scanWidth) * g.samples;
    scanRowBytes_ = scanSamples * FilterSampleBytes(g.bits);
    ReducerContext* context = nullptr;
    // Method 2 at two or more source pixels to one takes block means.
    if (ReducerOpen(2, 12, int16_t(g.samples == 3 ? 1 : 0), int32_t(sourceWidth_), int32_t(sourceLines_),
                    int32_t(g.scanWidth), int32_t(g.scanLines), int32_t(sourceSamples * 2), int32_t(scanSamples * 2),
                    &context) != 1)
        throw std::bad_alloc();
    engine_ = context;
    band_.resize(size_t(bandRows_) * sourceSamples);
    // Every block is at least two source rows high, so a band of n rows
    // completes at most n / 2 + 1 scan rows (the one the band before left
    // open, then whole blocks).
    made_.resize(size_t(bandRows_ / 2 + 1) * scanSamples);
}

AreaReducer::~AreaReducer() { ReducerClose(engine_); }

// One file row as the engine's source row: 12-bit words, the last pixel
// repeated out to the source width or the row cut to it.
void AreaReducer::ConvertRow(const void* fileRow, uint16_t* out) const {
    const int samples = geometry_.samples;
    const size_t copied = size_t(std::min(sourceWidth_, geometry_.fileWidth)) * samples;
    if (geometry_.bits == 8) {
        const auto* in = static_cast<const uint8_t*>(fileRow);
        for (size_t i = 0; i < copied; ++i) out[i] = uint16_t(in[i] * kByteScale + kByteHalf);
    } else {
        const auto* in = static_cast<const uint16_t*>(fileRow);
        for (size_t i = 0; i < copied; ++i) out[i] = To12(in[i]);
    }
    const size_t total = size_t(sourceWidth_) * samples;
    for (size_t i = copied; i < total; i += samples) std::memcpy(out + i, out + copied - samples, samples * sizeof *out);
}

void AreaReducer::FeedBand() {
    const size_t sourceSamples = size_t(sourceWidth_) * geometry_.samples;
    const uint32_t count = std::min(bandRows_, sourceLines_ - sourceFed_);
    if (count == 0) Fail("the scan's reduction ran out of rows");  // the engine completes every row by the last
    for (uint32_t r = 0; r < count; ++r) {
        uint16_t* out = band_.data() + r * sourceSamples;
        if (fileRead_ < geometry_.fileLines) {
            ConvertRow(readRow_(), out);
            if (++fileRead_ == geometry_.fileLines && sourceLines_ > geometry_.fileLines) lastFileRow_.assign(out, out + sourceSamples);
        } else {
            // Below the file: its last row again.
            std::memcpy(out, lastFileRow_.data(), sourceSamples * sizeof *out);
        }
    }
    sourceFed_ += count;
    const int16_t made = ReducerBand(engine_, band_.data(), made_.data(), count);
    if (made < 0) Fail("the scan could not be reduced to " + std::to_string(geometry_.scanDpi) + " dpi");
    madeCount_ = uint32_t(made);
    madeNext_ = 0;
}

void AreaReducer::NextRow(uint8_t* out) {
    if (rowsOut_ >= geometry_.scanLines) Fail("the scan has only " + std::to_string(geometry_.scanLines) + " rows");
    // A band may complete no row when a block is taller than the band.
    while (madeNext_ >= madeCount_) FeedBand();
    const size_t scanSamples = size_t(geometry_.scanWidth) * geometry_.samples;
    const uint16_t* words = made_.data() + madeNext_ * scanSamples;
    if (geometry_.bits == 8) {
        for (size_t i = 0; i < scanSamples; ++i) out[i] = uint8_t(words[i] / kByteScale);
    } else {
        std::memcpy(out, words, scanSamples * sizeof *words);
    }
    ++madeNext_;
    ++rowsOut_;
}

}  // namespace cli
