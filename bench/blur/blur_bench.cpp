// Blur cost per source megapixel (each iteration is one megapixel) at
// periods 2, 4, 8 and 16, gray and RGB, with two peers on the same rows: a
// copy, and the filter's resampler halving them. The ratios are the figures
// to compare, since they do not depend on the machine's speed.
// BENCH_BLUR_LOOPS (plain, base, wide or wider) caps the blur's loop level,
// to time each level on one machine.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blur/blur_kernel.h"
#include "blur/blur_loops.h"
#include "blur/blur_presence.h"
#include "blur/blur_stream.h"
#include "resample/resample.h"

namespace {

constexpr int kWidth = 1000;
constexpr int kLines = 1000;  // one megapixel

// The level BENCH_BLUR_LOOPS names, taken before any stream opens.
const bool kLoopsCapped = [] {
    const char* name = std::getenv("BENCH_BLUR_LOOPS");
    if (name == nullptr) return false;
    const std::string level = name;
    blur::LimitLoops(level == "plain"  ? blur::Loops::kPlain
                     : level == "base" ? blur::Loops::kBase
                     : level == "wide" ? blur::Loops::kWide
                                       : blur::Loops::kWider);
    return true;
}();

// A page's width (A4 at 600 dpi) and a thousand of its lines, five
// megapixels: the presence measure's rows of scratch outgrow the caches on
// a page, as they do not on the megapixel's short lines, and its memory is
// taken once for enough lines that taking it costs little.
constexpr int kPageWidth = 4961;
constexpr int kPageLines = 1000;

std::vector<uint8_t> Scan(int samples, int width = kWidth, int lines = kLines) {
    std::vector<uint8_t> scan(static_cast<std::size_t>(width) * lines * samples);
    uint32_t state = 12345;
    for (uint8_t& v : scan) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(state >> 24);
    }
    return scan;
}

void BlurMegapixel(benchmark::State& state) {
    const int period = static_cast<int>(state.range(0));
    const int samples = static_cast<int>(state.range(1));
    const std::vector<uint8_t> scan = Scan(samples);
    std::vector<uint8_t> out(scan.size());
    blur::Kernel kernel;
    blur::ChooseKernel(blur::kModeDescreen, period, period, samples, &kernel);
    blur::StreamFormat format{kWidth, kLines, samples, 1, 255};
    const std::size_t rowBytes = static_cast<std::size_t>(kWidth) * samples;
    for (auto _ : state) {
        blur::BlurStream stream;
        blur::StreamOpen(stream, format, kernel, 64);
        int32_t done = 0;
        for (int y = 0; y < kLines; ++y) {
            blur::StreamPush(stream, scan.data() + rowBytes * y);
            done += blur::StreamTake(stream, out.data() + rowBytes * done, rowBytes, kLines - done);
        }
        blur::StreamClose(stream);
        benchmark::DoNotOptimize(out.data());
    }
}

// The presence measure alone on a page-wide strip's luminance, each
// line formed into one buffer before it goes in, as the stream forms it:
// gray with the smoothness weights (the second argument 0), gray with the
// direction tensor as well (1), colour with the tensor (2).
void PresenceStrip(benchmark::State& state) {
    const int period = static_cast<int>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    const std::vector<uint8_t> scan = Scan(1, kPageWidth, kPageLines);
    std::vector<uint32_t> luma(kPageWidth);
    const blur::LoopTable& loops = blur::LoopTableOf(blur::ActiveLoops());
    for (auto _ : state) {
        blur::PresenceStream stream;
        blur::PresenceOpen(stream, kPageWidth, kPageLines, period, period, 64, loops, mode != 2, 4095u, mode != 0);
        for (int y = 0; y < kPageLines; ++y) {
            const uint8_t* row = scan.data() + static_cast<std::size_t>(kPageWidth) * y;
            for (int x = 0; x < kPageWidth; ++x) luma[x] = uint32_t{row[x]} << 4;
            blur::PresencePush(stream, luma.data());
        }
        benchmark::DoNotOptimize(stream.weights);
        blur::PresenceClose(stream);
    }
}

void CopyMegapixel(benchmark::State& state) {
    const int samples = static_cast<int>(state.range(0));
    const std::vector<uint8_t> scan = Scan(samples);
    std::vector<uint8_t> out(scan.size());
    const std::size_t rowBytes = static_cast<std::size_t>(kWidth) * samples;
    for (auto _ : state) {
        for (int y = 0; y < kLines; ++y) std::memcpy(out.data() + rowBytes * y, scan.data() + rowBytes * y, rowBytes);
        benchmark::DoNotOptimize(out.data());
    }
}

void ResampleMegapixel(benchmark::State& state) {
    const int samples = static_cast<int>(state.range(0));
    const std::vector<uint8_t> scan = Scan(samples);
    const auto stride = static_cast<uint32_t>(kWidth * samples);
    const int16_t kind = samples == 3 ? 1 : 0;
    const ImageFormat source{8, kind, stride, kWidth, kLines};
    const ImageFormat destination{8, kind, stride / 2, kWidth / 2, kLines / 2};
    std::vector<uint8_t> out(static_cast<std::size_t>(stride / 2) * (kLines / 2 + 2));
    constexpr int kBand = 32;
    for (auto _ : state) {
        ScalerOpen(2, &source, &destination);
        int made = 0;
        for (int top = 0; top < kLines; top += kBand) {
            const int16_t lines = ScalerBand(scan.data() + static_cast<std::size_t>(stride) * top,
                                             out.data() + static_cast<std::size_t>(stride / 2) * made, kBand);
            if (lines > 0) made += lines;
        }
        ScalerClose();
        benchmark::DoNotOptimize(out.data());
    }
}

}  // namespace

BENCHMARK(BlurMegapixel)->ArgsProduct({{2, 4, 8, 16}, {1, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(PresenceStrip)->ArgsProduct({{4, 8, 16}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(CopyMegapixel)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ResampleMegapixel)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
