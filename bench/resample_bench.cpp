// Resampler speed on an A4 page scanned at 150 dpi (1240 x 1754 pixels), fed
// in bands of 32 source lines: linear enlargement by 1.5 and 2.25,
// replication by 1.5, gray and RGB at 8 and 12 bits, one job on each mixed
// path, and a memcpy of each destination-sized buffer as the peer to compare
// against. Reports source megapixels per second and destination bytes per
// second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "resample/resample.h"

namespace {

constexpr int kPageWidth = 1240;
constexpr int kPageLines = 1754;
constexpr int kBandLines = 32;

ImageFormat Format(int bits, int kind, int width, int lines) {
    ImageFormat f{};
    f.bitsPerSample = static_cast<std::uint16_t>(bits);
    f.pixelKind = static_cast<std::int16_t>(kind);
    f.width = width;
    f.lines = lines;
    f.stride = static_cast<std::uint32_t>(width * (kind == 0 ? 1 : 3) * (bits > 8 ? 2 : 1));
    return f;
}

std::vector<std::uint8_t> Page(const ImageFormat& f) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(f.stride) * f.lines);
    std::mt19937 rng(1);
    // Smooth content with some noise, within the depth.
    const std::uint32_t mask = (1u << f.bitsPerSample) - 1;
    for (std::size_t i = 0; i < bytes.size(); i += f.bitsPerSample > 8 ? 2 : 1) {
        const std::uint32_t v = ((static_cast<std::uint32_t>(i) / 7) + (rng() & 15)) & mask;
        bytes[i] = static_cast<std::uint8_t>(v);
        if (f.bitsPerSample > 8) bytes[i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    return bytes;
}

// bits, kind (0 gray, 1 RGB), method, destination width and lines.
void Resample(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    const auto method = static_cast<std::uint16_t>(state.range(2));
    const ImageFormat source = Format(bits, kind, kPageWidth, kPageLines);
    const ImageFormat destination =
        Format(bits, kind, static_cast<int>(state.range(3)), static_cast<int>(state.range(4)));
    const auto page = Page(source);
    // Room for the reduced lines of the mixed paths' last band as well.
    std::vector<std::uint8_t> output(static_cast<std::size_t>(destination.stride) * (destination.lines + kBandLines));
    for (auto _ : state) {
        if (ScalerOpen(method, &source, &destination) != ScalerOk) {
            state.SkipWithError("open refused");
            break;
        }
        int written = 0;
        for (int line = 0; line < kPageLines; line += kBandLines) {
            const int count = std::min(kBandLines, kPageLines - line);
            written += ScalerBand(page.data() + static_cast<std::size_t>(line) * source.stride,
                                  output.data() + static_cast<std::size_t>(written) * destination.stride,
                                  static_cast<std::uint32_t>(count));
        }
        ScalerClose();
        benchmark::DoNotOptimize(output.data());
        if (written != destination.lines) {
            state.SkipWithError("wrong line count");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(destination.stride) * destination.lines);
    state.counters["srcMP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPageWidth * kPageLines / 1e6,
                                                   benchmark::Counter::kIsRate);
}

// bits, kind, destination width and lines: a memcpy of the destination size.
void DestinationCopy(benchmark::State& state) {
    const ImageFormat destination = Format(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                           static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
    const std::size_t bytes = static_cast<std::size_t>(destination.stride) * destination.lines;
    std::vector<std::uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

constexpr int W15 = kPageWidth * 3 / 2, L15 = kPageLines * 3 / 2;    // x 1.5
constexpr int W225 = kPageWidth * 9 / 4, L225 = kPageLines * 9 / 4;  // x 2.25

void EnlargeCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"bits", "kind", "method", "dstW", "dstL"});
    for (int bits : {8, 12})
        for (int kind : {0, 1}) {
            b->Args({bits, kind, 2, W15, L15});
            b->Args({bits, kind, 2, W225, L225});
            b->Args({bits, kind, 1, W15, L15});
        }
    // Mixed paths: columns grow and lines shrink, and the other way round.
    b->Args({8, 1, 2, W15, kPageLines * 2 / 3});
    b->Args({8, 1, 2, kPageWidth * 2 / 3, L15});
}

void CopyCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"bits", "kind", "dstW", "dstL"});
    for (int bits : {8, 12})
        for (int kind : {0, 1}) {
            b->Args({bits, kind, W15, L15});
            b->Args({bits, kind, W225, L225});
        }
    b->Args({8, 1, W15, kPageLines * 2 / 3});
    b->Args({8, 1, kPageWidth * 2 / 3, L15});
}

BENCHMARK(Resample)->Apply(EnlargeCases)->Unit(benchmark::kMillisecond);
BENCHMARK(DestinationCopy)->Apply(CopyCases)->Unit(benchmark::kMillisecond);

}  // namespace
