// Speed of the reduction engine on a full page, 4960 x 7016 source pixels,
// fed band by band in bands of 32 lines: block means at 1/2, 1/3 and
// 1/2.2556 and linear blending at 1/1.5, for gray 8-bit, RGB 8-bit and gray
// 12-bit. The peer is a memcpy of the same source buffer in the same run:
// each reduction reports `vs_memcpy`, the memcpy's time over its own (1.0
// means as fast as copying the source once).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "reduce/reduce.h"

namespace {

constexpr int32_t kWidth = 4960;
constexpr int32_t kLines = 7016;
constexpr uint32_t kBand = 32;

struct Format {
    const char* name;
    int bits;
    int16_t pixelKind;
    int spp;
    int bytes;
};
constexpr Format kFormats[] = {{"gray 8-bit", 8, 0, 1, 1}, {"RGB 8-bit", 8, 1, 3, 1}, {"gray 12-bit", 12, 0, 1, 2}};

struct Page {
    std::vector<uint8_t> source;
    std::vector<uint8_t> copy;
    int32_t stride;
};

// One source page per format, filled with a smooth ramp plus noise so the
// work is that of a real scan; kept for the whole run.
Page& PageFor(int format) {
    static Page pages[3];
    Page& page = pages[format];
    if (page.source.empty()) {
        const Format& f = kFormats[format];
        page.stride = kWidth * f.spp * f.bytes;
        page.source.resize(static_cast<std::size_t>(page.stride) * kLines);
        page.copy.resize(page.source.size());
        uint32_t noise = 12345;
        const uint32_t mask = f.bits == 8 ? 0xFF : 0xFFF;
        for (std::size_t i = 0; i < page.source.size() / f.bytes; ++i) {
            noise = noise * 1103515245u + 12345u;
            const uint32_t value = (static_cast<uint32_t>(i / 7) + (noise >> 24)) & mask;
            if (f.bytes == 1) {
                page.source[i] = static_cast<uint8_t>(value);
            } else {
                const uint16_t word = static_cast<uint16_t>(value);
                std::memcpy(&page.source[2 * i], &word, 2);
            }
        }
        std::memcpy(page.copy.data(), page.source.data(), page.source.size());
    }
    return page;
}

// Seconds for one memcpy of the page's source buffer, the best of a few.
double MemcpySeconds(int format) {
    static double seconds[3] = {0, 0, 0};
    if (seconds[format] == 0) {
        Page& page = PageFor(format);
        double best = 1e30;
        for (int i = 0; i < 8; ++i) {
            const auto start = std::chrono::steady_clock::now();
            std::memcpy(page.copy.data(), page.source.data(), page.source.size());
            benchmark::ClobberMemory();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count());
        }
        seconds[format] = best;
    }
    return seconds[format];
}

// Source megapixels per second from the seconds the loop measured, and the
// source bytes per second.
void SetRates(benchmark::State& state, int format, double seconds) {
    const Page& page = PageFor(format);
    state.SetLabel(kFormats[format].name);
    state.counters["src_MPix_per_s"] =
        static_cast<double>(kWidth) * kLines * static_cast<double>(state.iterations()) / 1e6 / seconds;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.source.size()));
}

void BM_Memcpy(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    Page& page = PageFor(format);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(page.copy.data(), page.source.data(), page.source.size());
        benchmark::ClobberMemory();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    SetRates(state, format, seconds);
}

// range(0): format; range(1): source pixels per destination pixel x 10000.
void BM_Reduce(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    const double ratio = static_cast<double>(state.range(1)) / 10000.0;
    const Format& f = kFormats[format];
    Page& page = PageFor(format);
    const int32_t dstWidth = static_cast<int32_t>(kWidth / ratio);
    const int32_t dstLines = static_cast<int32_t>(kLines / ratio);
    const int32_t dstStride = dstWidth * f.spp * f.bytes;
    std::vector<uint8_t> destination(static_cast<std::size_t>(dstStride) * dstLines + dstStride);
    const double copySeconds = MemcpySeconds(format);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ReducerContext* context = nullptr;
        if (ReducerOpen(2, f.bits, f.pixelKind, kWidth, kLines, dstWidth, dstLines, page.stride, dstStride,
                        &context) != 1) {
            state.SkipWithError("ReducerOpen refused");
            break;
        }
        int32_t written = 0;
        for (int32_t line = 0; line < kLines; line += kBand) {
            const uint32_t count = std::min<uint32_t>(kBand, static_cast<uint32_t>(kLines - line));
            written += ReducerBand(context, page.source.data() + static_cast<std::size_t>(page.stride) * line,
                                   destination.data() + static_cast<std::size_t>(dstStride) * written, count);
        }
        ReducerClose(context);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        seconds += took.count();
        if (written != dstLines) state.SkipWithError("lines missing");
    }
    SetRates(state, format, seconds);
    state.counters["vs_memcpy"] = copySeconds * static_cast<double>(state.iterations()) / seconds;
}

void Formats(benchmark::internal::Benchmark* b) {
    b->ArgNames({"format", "ratio"});
    for (int format = 0; format < 3; ++format)
        for (int64_t ratio : {20000, 30000, 22556, 15000}) b->Args({format, ratio});
}

}  // namespace

BENCHMARK(BM_Memcpy)->ArgName("format")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reduce)->Apply(Formats)->Unit(benchmark::kMillisecond);
