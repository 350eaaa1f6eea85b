// Our kernels beside OpenCV and memcpy, on the same buffers in one run, at
// one thread and at all of them:
//
//   bench_side_by_side [--threads N] [--repeat R]
//
// - blur + reduce at screen periods 4, 8 and 16: the blur component's
//   kernel streamed into the resampler's block means by P / 2 (the output at
//   twice the ruling); OpenCV GaussianBlur (sigma 0.35 P) + resize INTER_AREA;
// - area at 2, 3, 4 and 2.2556 and linear at 1.5: the resampler; OpenCV
//   resize INTER_AREA and INTER_LINEAR to the same sizes;
// - enlargement x1.5 and x2.25: the resampler's interpolation; OpenCV
//   INTER_LINEAR;
// - the command's scan-resolution step, 1200 to 600 dpi (cli::AreaReducer);
//   OpenCV INTER_AREA by 2.
// Each on an A4 page at 600 dpi (the scan-resolution step: at 1200), gray
// and RGB, 8-bit. memcpy copies the case's source bytes. At N threads
// OpenCV runs its own threads; ours and memcpy cut the page into N strips
// of whole output lines, one to a thread (the blur's strips overlap by the
// kernel's reach). Times are the best of R runs; the ratios are the peer's
// time over ours (above 1: ours is faster).
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "blur/blur_kernel.h"
#include "blur/blur_stream.h"
#include "cli/area_reduce.h"
#include "resample/resample.h"
#include "resample/scaler_state.h"

namespace {

// A4 at 600 dpi, the scan the filter works on at 1200 dpi.
constexpr int kWidth = 4961;
constexpr int kLines = 7016;

struct Page {
    int width = 0, lines = 0, samples = 1;
    std::vector<uint8_t> v;
    size_t Stride() const { return size_t(width) * samples; }
    const uint8_t* Row(int y) const { return v.data() + Stride() * y; }
};

// A smooth ramp with noise, so that the work is a real scan's.
Page MakePage(int width, int lines, int samples) {
    Page page{width, lines, samples, std::vector<uint8_t>(size_t(width) * lines * samples)};
    uint32_t noise = 12345;
    for (size_t i = 0; i < page.v.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        page.v[i] = uint8_t(i / 7 + (noise >> 26));
    }
    return page;
}

double Seconds(const std::function<void()>& run, int repeat) {
    double best = 1e30;
    for (int r = 0; r < repeat; ++r) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Runs part(i, n) for i in [0, n) on n threads (the caller's among them).
void Split(int n, const std::function<void(int, int)>& part) {
    std::vector<std::thread> threads;
    for (int i = 1; i < n; ++i) threads.emplace_back(part, i, n);
    part(0, n);
    for (std::thread& t : threads) t.join();
}

// Output lines [first, last) of strip i of n.
void StripLines(int lines, int i, int n, int* first, int* last) {
    *first = int(int64_t(lines) * i / n);
    *last = int(int64_t(lines) * (i + 1) / n);
}

// Rows [top, bottom) of `page` through the resampler (method 2) to rows of
// dst, `dstWidth` wide and `dstLines` high, from the whole page's geometry;
// the strip's share of the destination is written from `out`.
void Resample(const uint8_t* src, int srcWidth, int srcLines, int samples, int dstWidth, int dstLines, uint8_t* out) {
    const int16_t kind = samples == 3 ? 1 : 0;
    const ImageFormat source{8, kind, uint32_t(srcWidth * samples), srcWidth, srcLines};
    const ImageFormat destination{8, kind, uint32_t(dstWidth * samples), dstWidth, dstLines};
    ScalerSlot slot{};
    if (ScalerOpenIn(&slot, 2, &source, &destination) != ScalerOk) {
        std::fprintf(stderr, "the resampler refused %dx%d to %dx%d\n", srcWidth, srcLines, dstWidth, dstLines);
        std::exit(1);
    }
    constexpr int kBand = 32;
    const size_t srcStride = size_t(srcWidth) * samples, dstStride = size_t(dstWidth) * samples;
    int made = 0;
    for (int top = 0; top < srcLines; top += kBand) {
        const uint32_t count = uint32_t(std::min(kBand, srcLines - top));
        const int16_t lines = ScalerBandIn(&slot, src + srcStride * top, out + dstStride * made, count);
        if (lines > 0) made += lines;
    }
    ScalerCloseIn(&slot);
}

// The peer at memory speed: the page copied whole, one strip per thread.
double CopySeconds(const Page& page, int threads, int repeat, std::vector<uint8_t>& copy) {
    copy.resize(page.v.size());
    return Seconds(
        [&] {
            Split(threads, [&](int i, int n) {
                int first, last;
                StripLines(page.lines, i, n, &first, &last);
                std::memcpy(copy.data() + page.Stride() * first, page.Row(first), page.Stride() * (last - first));
            });
        },
        repeat);
}

struct Measured {
    double ours, opencv, copy;
};

// The source of a resampling case on n threads: strips of whole output
// lines, each resampled from the source rows it covers. A strip of a
// reduction by a whole factor starts on a block; other ratios resample each
// strip on its own as an image of its own height.
Measured ResampleCase(const Page& page, int dstWidth, int dstLines, int interpolation, int threads, int repeat,
                      std::vector<uint8_t>& out, std::vector<uint8_t>& copy) {
    out.assign(size_t(dstWidth) * (dstLines + 64) * page.samples, 0);
    const double ours = Seconds(
        [&] {
            Split(threads, [&](int i, int n) {
                int first, last;
                StripLines(dstLines, i, n, &first, &last);
                const int top = int(int64_t(first) * page.lines / dstLines);
                const int bottom = int(int64_t(last) * page.lines / dstLines);
                if (last > first && bottom > top)
                    Resample(page.Row(top), page.width, bottom - top, page.samples, dstWidth, last - first,
                             out.data() + size_t(dstWidth) * page.samples * first);
            });
        },
        repeat);
    const cv::Mat src(page.lines, page.width, page.samples == 3 ? CV_8UC3 : CV_8UC1, const_cast<uint8_t*>(page.v.data()));
    cv::Mat dst;
    const double opencv = Seconds([&] { cv::resize(src, dst, cv::Size(dstWidth, dstLines), 0, 0, interpolation); }, repeat);
    const double copied = CopySeconds(page, threads, repeat, copy);
    return {ours, opencv, copied};
}

// The blur component's descreening kernel at `period` streamed into block
// means by `factor`, over output lines [first, last); the strip reads the
// kernel's reach of rows beyond its own.
void BlurReduceStrip(const Page& page, int period, int factor, int first, int last, uint8_t* out) {
    blur::Kernel kernel;
    blur::ChooseKernel(blur::kModeDescreen, period, period, page.samples, &kernel);
    const int reach = 4 * period;
    const int top = std::max(0, first * factor - reach);
    const int bottom = std::min(page.lines, last * factor + reach);
    const int rows = bottom - top;
    const blur::StreamFormat format{page.width, rows, page.samples, 1, 255};
    blur::BlurStream stream;
    if (!blur::StreamOpen(stream, format, kernel, 64)) {
        std::fprintf(stderr, "the blur refused period %d\n", period);
        std::exit(1);
    }
    const int dstWidth = page.width / factor;
    const int16_t kind = page.samples == 3 ? 1 : 0;
    // Only the strip's own rows go to the reduction.
    const int ownTop = first * factor - top, ownRows = (last - first) * factor;
    const ImageFormat source{8, kind, uint32_t(page.Stride()), page.width, ownRows};
    const ImageFormat destination{8, kind, uint32_t(dstWidth * page.samples), dstWidth, last - first};
    ScalerSlot slot{};
    if (ScalerOpenIn(&slot, 2, &source, &destination) != ScalerOk) std::exit(1);
    constexpr int kBand = 32;
    std::vector<uint8_t> band(page.Stride() * (kBand + 64));
    int blurred = 0, fed = 0, made = 0, held = 0;
    const size_t dstStride = size_t(dstWidth) * page.samples;
    for (int y = 0; y < rows; ++y) {
        blur::StreamPush(stream, page.Row(top + y));
        while (blur::StreamReady(stream) > 0) {
            const int row = blurred++;
            blur::StreamTake(stream, band.data() + page.Stride() * held, page.Stride(), 1);
            if (row < ownTop || row >= ownTop + ownRows) continue;
            if (++held == kBand || fed + held == ownRows) {
                const int16_t lines = ScalerBandIn(&slot, band.data(), out + dstStride * made, uint32_t(held));
                if (lines > 0) made += lines;
                fed += held;
                held = 0;
            }
        }
    }
    ScalerCloseIn(&slot);
    blur::StreamClose(stream);
}

Measured BlurReduceCase(const Page& page, int period, int threads, int repeat, std::vector<uint8_t>& out,
                        std::vector<uint8_t>& copy) {
    const int factor = period / 2;
    const int dstWidth = page.width / factor, dstLines = page.lines / factor;
    out.assign(size_t(dstWidth) * (dstLines + 64) * page.samples, 0);
    const double ours = Seconds(
        [&] {
            Split(threads, [&](int i, int n) {
                int first, last;
                StripLines(dstLines, i, n, &first, &last);
                if (last > first)
                    BlurReduceStrip(page, period, factor, first, last, out.data() + size_t(dstWidth) * page.samples * first);
            });
        },
        repeat);
    const cv::Mat src(page.lines, page.width, page.samples == 3 ? CV_8UC3 : CV_8UC1, const_cast<uint8_t*>(page.v.data()));
    cv::Mat blurred, dst;
    const double opencv = Seconds(
        [&] {
            cv::GaussianBlur(src, blurred, cv::Size(0, 0), 0.35 * period);
            cv::resize(blurred, dst, cv::Size(dstWidth, dstLines), 0, 0, cv::INTER_AREA);
        },
        repeat);
    const double copied = CopySeconds(page, threads, repeat, copy);
    return {ours, opencv, copied};
}

// The command's scan-resolution step from a page at 1200 dpi to 600 dpi.
Measured ScanStepCase(const Page& file, int threads, int repeat, std::vector<uint8_t>& out, std::vector<uint8_t>& copy) {
    const int scanWidth = file.width / 2, scanLines = file.lines / 2;
    const size_t scanStride = size_t(scanWidth) * file.samples;
    out.assign(scanStride * scanLines, 0);
    const double ours = Seconds(
        [&] {
            Split(threads, [&](int i, int n) {
                int first, last;
                StripLines(scanLines, i, n, &first, &last);
                if (last <= first) return;
                const cli::ScanReduction reduction{uint32_t(file.width), uint32_t(2 * (last - first)), uint32_t(scanWidth),
                                                   uint32_t(last - first), 1200, 600, file.samples, 8};
                int next = 2 * first;
                cli::AreaReducer reducer(reduction, [&]() -> const void* { return file.Row(next++); });
                for (int y = first; y < last; ++y) reducer.NextRow(out.data() + scanStride * y);
            });
        },
        repeat);
    const cv::Mat src(file.lines, file.width, file.samples == 3 ? CV_8UC3 : CV_8UC1, const_cast<uint8_t*>(file.v.data()));
    cv::Mat dst;
    const double opencv =
        Seconds([&] { cv::resize(src, dst, cv::Size(scanWidth, scanLines), 0, 0, cv::INTER_AREA); }, repeat);
    const double copied = CopySeconds(file, threads, repeat, copy);
    return {ours, opencv, copied};
}

}  // namespace

int main(int argc, char** argv) {
    int allThreads = int(std::max(1u, std::thread::hardware_concurrency()));
    int repeat = 5;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) allThreads = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--threads N] [--repeat R]\n", argv[0]);
            return 2;
        }
    }
    std::printf("A4 at 600 dpi (%d x %d; the scan step from 1200 dpi), 8-bit, best of %d; OpenCV %s\n"
                "ratios: the peer's time over ours\n\n",
                kWidth, kLines, repeat, CV_VERSION);
    std::printf("| case | kind | threads | ours ms | OpenCV ms | memcpy ms | OpenCV / ours | memcpy / ours |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    std::vector<uint8_t> out, copy;
    for (int samples : {1, 3}) {
        const Page page = MakePage(kWidth, kLines, samples);
        const Page file = MakePage(2 * kWidth, 2 * kLines, samples);
        const char* kind = samples == 3 ? "RGB" : "gray";
        for (int threads : {1, allThreads}) {
            cv::setNumThreads(threads);
            auto row = [&](const std::string& name, const Measured& m) {
                std::printf("| %s | %s | %d | %.1f | %.1f | %.1f | %.2f | %.2f |\n", name.c_str(), kind, threads,
                            m.ours * 1e3, m.opencv * 1e3, m.copy * 1e3, m.opencv / m.ours, m.copy / m.ours);
                std::fflush(stdout);
            };
            for (int period : {4, 8, 16})
                row("blur + reduce P " + std::to_string(period), BlurReduceCase(page, period, threads, repeat, out, copy));
            for (double ratio : {2.0, 3.0, 4.0, 2.2556}) {
                char name[32];
                std::snprintf(name, sizeof name, "area 1/%g", ratio);
                row(name, ResampleCase(page, int(kWidth / ratio), int(kLines / ratio), cv::INTER_AREA, threads, repeat, out, copy));
            }
            row("linear 1/1.5", ResampleCase(page, int(kWidth / 1.5), int(kLines / 1.5), cv::INTER_LINEAR, threads, repeat, out, copy));
            for (double scale : {1.5, 2.25}) {
                char name[32];
                std::snprintf(name, sizeof name, "enlarge x%g", scale);
                row(name, ResampleCase(page, int(kWidth * scale), int(kLines * scale), cv::INTER_LINEAR, threads, repeat, out, copy));
            }
            row("scan step 1200 to 600", ScanStepCase(file, threads, repeat, out, copy));
        }
    }
    return 0;
}
