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
// - the command's scan-resolution step, 1200 to 600 and to 400 dpi
//   (cli::AreaReducer); OpenCV INTER_AREA by 2 and by 3.
// Each on an A4 page at 600 dpi (the scan-resolution step: at 1200), gray
// and RGB, 8-bit: for blur + reduce a print screened at the case's period
// (MakePrint), for the rest a ramp with noise. memcpy copies the case's
// source bytes.
//
// At N threads OpenCV runs its own threads; ours and memcpy run on the job
// library's pool of N threads (jobapi::WorkerPool, the one a job of the
// command runs on), made before the timing.
// - Blur + reduce runs as the blur component's job runs it: one stream over
//   the page's lines, cut into the column strips the stream chooses for the
//   threads (one thread: the plain stream), in bands of the planned height
//   (twice that on several threads, as the command asks for); on one
//   thread each band's rows go to the resampler's block means, on several
//   each strip reduces its own columns of the band, its strips meeting
//   where the block means' column blocks do, as in a job of the job library.
// - The area and linear reductions and the enlargements run on the
//   resampler's own threads, which spread each band over them (bands of 32
//   rows a thread): the block means, the rows and lines of the linear
//   reduction, the stretched rows and lines of the enlargements.
// - memcpy and the scan step cut the page into one strip of whole output
//   lines a thread.
// Every case's output on N threads is checked against its output on one,
// byte for byte, and the run fails if they differ.
//
// What is timed: each peer's work from its source page to its output.
// Every peer's output buffer is allocated and written once before the
// timing (ours and memcpy's vectors, OpenCV's Mats); the working memory of
// each (our streams and resampler slots, OpenCV's temporaries) is taken and
// given back inside it. Times are the best of R runs; the ratios are the
// peer's time over ours (above 1: ours is faster).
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
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "blur/blur_job.h"
#include "blur/blur_kernel.h"
#include "blur/blur_stream.h"
#include "blur/blur_strips.h"
#include "cli/area_reduce.h"
#include "jobapi/worker_pool.h"
#include "platform/workers.h"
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

// A print screened at `period` pixels and scanned: a 45-degree dot screen
// over tones that run across the page (each channel its own way), with the
// scanner's noise, so that the blur's presence measure and band-stop find a
// screen to work on, as in a real scan.
Page MakePrint(int width, int lines, int samples, int period) {
    Page page{width, lines, samples, std::vector<uint8_t>(size_t(width) * lines * samples)};
    // The screen is cos(2 pi u / P) + cos(2 pi v / P) along the diagonals
    // u = (x + y) / sqrt 2 and v = (x - y) / sqrt 2: one table, read at x + y
    // and at x - y (offset by `lines` to stay positive).
    std::vector<float> wave(size_t(width) + 2 * lines);
    const double step = 2 * M_PI / (period * std::sqrt(2.0));
    for (size_t k = 0; k < wave.size(); ++k) wave[k] = float(std::cos(step * (double(k) - lines)));
    uint32_t noise = 777;
    uint8_t* at = page.v.data();
    for (int y = 0; y < lines; ++y) {
        for (int x = 0; x < width; ++x) {
            const float screen = (wave[size_t(x + y + lines)] + wave[size_t(x - y + lines)] + 2) / 4;
            for (int c = 0; c < samples; ++c) {
                const float tone = float((x * (c + 1) + y * (3 - c)) % 4096) / 4096;
                noise = noise * 1103515245u + 12345u;
                *at++ = uint8_t((tone > screen ? 235 : 20) + int(noise >> 28) - 8);
            }
        }
    }
    return page;
}

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "bench_side_by_side: %s\n", message.c_str());
    std::exit(1);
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

// The threads our kernels and memcpy run on: the job library's pool, or the
// calling thread alone.
class Team {
public:
    explicit Team(int threads) {
        if (threads > 1 && (pool_ = jobapi::WorkerPool::Create(threads)) == nullptr)
            Fail("no pool of " + std::to_string(threads) + " threads");
    }
    int Threads() const { return pool_ != nullptr ? pool_->Threads() : 1; }
    platform::Workers* Workers() { return pool_.get(); }
    // Runs task(0) to task(count - 1), each once; the pool's threads take
    // the next one as they come free.
    void Run(int count, std::function<void(int)> task) { platform::ForEach(pool_.get(), count, task); }

private:
    std::unique_ptr<jobapi::WorkerPool> pool_;
};

// Output lines [first, last) of strip i of n.
void StripLines(int lines, int i, int n, int* first, int* last) {
    *first = int(int64_t(lines) * i / n);
    *last = int(int64_t(lines) * (i + 1) / n);
}

// A source page through the resampler (method 2) to rows of `out`,
// `dstWidth` wide and `dstLines` high, in bands of `band` rows, each spread
// over `workers` (null: this thread alone).
void Resample(const uint8_t* src, int srcWidth, int srcLines, int samples, int dstWidth, int dstLines, uint8_t* out,
              int band, platform::Workers* workers) {
    const int16_t kind = samples == 3 ? 1 : 0;
    const ImageFormat source{8, kind, uint32_t(srcWidth * samples), srcWidth, srcLines};
    const ImageFormat destination{8, kind, uint32_t(dstWidth * samples), dstWidth, dstLines};
    ScalerSlot slot{};
    if (ScalerOpenIn(&slot, 2, &source, &destination) != ScalerOk)
        Fail("the resampler refused " + std::to_string(srcWidth) + "x" + std::to_string(srcLines) + " to " +
             std::to_string(dstWidth) + "x" + std::to_string(dstLines));
    if (workers != nullptr) ScalerSetWorkersIn(&slot, workers);
    const size_t srcStride = size_t(srcWidth) * samples, dstStride = size_t(dstWidth) * samples;
    int made = 0;
    for (int top = 0; top < srcLines; top += band) {
        const uint32_t count = uint32_t(std::min(band, srcLines - top));
        const int16_t lines = ScalerBandIn(&slot, src + srcStride * top, out + dstStride * made, count);
        if (lines < 0) Fail("the resampler stopped at row " + std::to_string(top));
        made += lines;
    }
    ScalerCloseIn(&slot);
    if (made != dstLines) Fail("the resampler made " + std::to_string(made) + " of its " + std::to_string(dstLines) + " lines");
}

// The peer at memory speed: the page copied whole, one strip per thread.
double CopySeconds(const Page& page, Team& team, int repeat, std::vector<uint8_t>& copy) {
    copy.resize(page.v.size());
    const int n = team.Threads();
    return Seconds(
        [&] {
            team.Run(n, [&](int i) {
                int first, last;
                StripLines(page.lines, i, n, &first, &last);
                std::memcpy(copy.data() + page.Stride() * first, page.Row(first), page.Stride() * (last - first));
            });
        },
        repeat);
}

struct Measured {
    double ours, opencv, copy;
    size_t bytes;  // of our output
};

cv::Mat MatOf(const Page& page) {
    return cv::Mat(page.lines, page.width, page.samples == 3 ? CV_8UC3 : CV_8UC1, const_cast<uint8_t*>(page.v.data()));
}

// An output buffer, written once so that no peer's timing pays for its
// first touch.
cv::Mat OutputMat(int lines, int width, int samples) {
    cv::Mat mat(lines, width, samples == 3 ? CV_8UC3 : CV_8UC1);
    mat.setTo(cv::Scalar::all(0));
    return mat;
}

// A resampling case, on the resampler's own threads (ScalerSetWorkersIn),
// which spread each band over them, giving the bytes of one thread; a band
// is 32 rows a thread.
Measured ResampleCase(const Page& page, int dstWidth, int dstLines, int interpolation, Team& team, int repeat,
                      std::vector<uint8_t>& out, std::vector<uint8_t>& copy) {
    out.assign(size_t(dstWidth) * (dstLines + 64) * page.samples, 0);
    constexpr int kBand = 32;
    const double ours = Seconds(
        [&] {
            Resample(page.v.data(), page.width, page.lines, page.samples, dstWidth, dstLines, out.data(),
                     kBand * team.Threads(), team.Workers());
        },
        repeat);
    const cv::Mat src = MatOf(page);
    cv::Mat dst = OutputMat(dstLines, dstWidth, page.samples);
    const double opencv = Seconds([&] { cv::resize(src, dst, cv::Size(dstWidth, dstLines), 0, 0, interpolation); }, repeat);
    const double copied = CopySeconds(page, team, repeat, copy);
    return {ours, opencv, copied, size_t(dstWidth) * dstLines * page.samples};
}

Measured BlurReduceCase(const Page& page, int period, Team& team, int repeat, std::vector<uint8_t>& out,
                        std::vector<uint8_t>& copy) {
    blur::Kernel kernel;
    if (!blur::ChooseKernel(blur::kModeDescreen, period, period, page.samples, &kernel))
        Fail("no kernel for period " + std::to_string(period));
    const int factor = period / 2;
    const int outWidth = page.width / factor, outLines = page.lines / factor;
    out.assign(size_t(outWidth) * outLines * page.samples, 0);
    const size_t rowBytes = page.Stride(), outStride = size_t(outWidth) * page.samples;
    const int threads = team.Threads();
    // The component's job: its stream cut into the column strips it chooses
    // for the threads, in bands of the planned height (twice that on several
    // threads, as the command asks for). On one thread each band's rows are
    // reduced once they are finished; on several, as a job of the job
    // library runs it, the strips deliver columns up to the ends of the
    // resampler's column blocks and each reduces its own columns of the
    // band as soon as it has finished them, on its thread.
    const int reach = blur::RowsReach(kernel);
    const int band = blur::kPlannedBandRows * (threads > 1 ? 2 : 1);
    const int firstLines = std::min(band + reach, page.lines);
    const blur::StreamFormat format{page.width, page.lines, page.samples, 1, 255};
    const int16_t kind = page.samples == 3 ? 1 : 0;
    const ImageFormat source{8, kind, uint32_t(rowBytes), page.width, page.lines};
    const ImageFormat destination{8, kind, uint32_t(outStride), outWidth, outLines};
    std::vector<uint8_t> rows(rowBytes * band);
    const double ours = Seconds(
        [&] {
            ScalerSlot slot{};
            if (ScalerOpenIn(&slot, 2, &source, &destination) != ScalerOk) Fail("the resampler refused the page");
            if (team.Workers() != nullptr) ScalerSetWorkersIn(&slot, team.Workers());
            ReducerContext* reducer = threads > 1 ? ScalerColumnReducerIn(&slot) : nullptr;
            const blur::StripMeets meets{[](const void* context, int32_t pixel) {
                                             return ReducerBlockEnd(static_cast<const ReducerContext*>(context), pixel);
                                         },
                                         reducer};
            blur::StripedStream stream;
            if (!stream.Open(format, kernel, band + reach, threads, reducer != nullptr ? &meets : nullptr) ||
                !stream.Reserve(firstLines + reach, band))
                Fail("the blur refused the page");
            if (stream.Strips() < 2) reducer = nullptr;
            if (reducer != nullptr) {
                std::vector<int32_t> firsts;
                for (int k = 0; k < stream.Strips(); ++k) firsts.push_back(stream.KeptFrom(k));
                ReducerPlanRanges(reducer, firsts.data(), int32_t(firsts.size()));
            }
            // Where the strips' columns of the band in hand go.
            struct Into {
                const ReducerContext* reducer;
                uint8_t* lines;
                int rows;
            } into{reducer, nullptr, 0};
            const blur::StripSink sink{[](void* context, int32_t first, int32_t pixels, const uint8_t* strip,
                                          size_t stride, int32_t count) {
                                           const auto& to = *static_cast<const Into*>(context);
                                           if (count == to.rows)
                                               ReducerColumns(to.reducer, strip, ptrdiff_t(stride), to.lines, first,
                                                              first + pixels);
                                       },
                                       &into};
            int pushed = 0, blurred = 0, made = 0;
            while (blurred < page.lines) {
                const int lines = std::min(pushed == 0 ? firstLines : band, page.lines - pushed);
                const int owed = std::min(band, stream.RowsAfter(pushed + lines) - blurred);
                int16_t reduced = 0;
                if (reducer != nullptr) {
                    reduced = ReducerColumnsBegin(reducer, uint32_t(owed));
                    into.lines = out.data() + outStride * made;
                    into.rows = owed;
                }
                const int taken = stream.Run(page.v.data() + rowBytes * pushed, rowBytes, lines, rows.data(), rowBytes,
                                             owed, team.Workers(), reducer != nullptr ? &sink : nullptr);
                pushed += lines;
                if (taken != owed || (taken == 0 && lines == 0)) Fail("the blur stopped at row " + std::to_string(blurred));
                blurred += taken;
                if (reducer != nullptr) ReducerColumnsEnd(reducer);
                else if (taken > 0)
                    reduced = ScalerBandIn(&slot, rows.data(), out.data() + outStride * made, uint32_t(taken));
                if (reduced > 0) made += reduced;
            }
            ScalerCloseIn(&slot);
            if (made != outLines) Fail("the reduction made " + std::to_string(made) + " of its " + std::to_string(outLines) + " lines");
        },
        repeat);
    const cv::Mat src = MatOf(page);
    cv::Mat blurred = OutputMat(page.lines, page.width, page.samples);
    cv::Mat dst = OutputMat(outLines, outWidth, page.samples);
    const double opencv = Seconds(
        [&] {
            cv::GaussianBlur(src, blurred, cv::Size(0, 0), 0.35 * period);
            cv::resize(blurred, dst, cv::Size(outWidth, outLines), 0, 0, cv::INTER_AREA);
        },
        repeat);
    const double copied = CopySeconds(page, team, repeat, copy);
    return {ours, opencv, copied, out.size()};
}

// The command's scan-resolution step from a page at 1200 dpi to 1200 / k dpi.
Measured ScanStepCase(const Page& file, int k, Team& team, int repeat, std::vector<uint8_t>& out,
                      std::vector<uint8_t>& copy) {
    const int scanWidth = file.width / k, scanLines = file.lines / k;
    const size_t scanStride = size_t(scanWidth) * file.samples;
    out.assign(scanStride * scanLines, 0);
    const int n = team.Threads();
    const double ours = Seconds(
        [&] {
            team.Run(n, [&](int i) {
                int first, last;
                StripLines(scanLines, i, n, &first, &last);
                if (last <= first) return;
                const cli::ScanReduction reduction{uint32_t(file.width), uint32_t(k * (last - first)), uint32_t(scanWidth),
                                                   uint32_t(last - first), 1200, uint32_t(1200 / k), file.samples, 8};
                int next = k * first;
                cli::AreaReducer reducer(reduction, [&]() -> const void* { return file.Row(next++); });
                for (int y = first; y < last; ++y) reducer.NextRow(out.data() + scanStride * y);
            });
        },
        repeat);
    // OpenCV on the file pixels that the step reduces (it cuts the file to
    // whole k x k blocks), so that it too takes whole blocks.
    const cv::Mat src = MatOf(file)(cv::Rect(0, 0, k * scanWidth, k * scanLines));
    cv::Mat dst = OutputMat(scanLines, scanWidth, file.samples);
    const double opencv =
        Seconds([&] { cv::resize(src, dst, cv::Size(scanWidth, scanLines), 0, 0, cv::INTER_AREA); }, repeat);
    const double copied = CopySeconds(file, team, repeat, copy);
    return {ours, opencv, copied, out.size()};
}

}  // namespace

// FNV-1a over a case's output, to hold the one-thread result against.
uint64_t Digest(const std::vector<uint8_t>& bytes, size_t count) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

int main(int argc, char** argv) {
    int allThreads = jobapi::AvailableCores();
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
    std::vector<int> threadCounts{1};  // one thread, then all of them (once, for --threads 1)
    if (allThreads > 1) threadCounts.push_back(allThreads);
    for (int samples : {1, 3}) {
        const Page page = MakePage(kWidth, kLines, samples);
        const Page file = MakePage(2 * kWidth, 2 * kLines, samples);
        const char* kind = samples == 3 ? "RGB" : "gray";
        // Each case's output at one thread, which every thread count must give.
        std::map<std::string, uint64_t> oneThread;
        for (int threads : threadCounts) {
            Team team(threads);
            cv::setNumThreads(threads);
            auto row = [&](const std::string& name, const Measured& m) {
                const uint64_t digest = Digest(out, m.bytes);
                if (threads == 1) oneThread[name] = digest;
                else if (oneThread[name] != digest)
                    Fail(name + " " + kind + ": the output on " + std::to_string(threads) +
                         " threads differs from the output on one");
                std::printf("| %s | %s | %d | %.1f | %.1f | %.1f | %.2f | %.2f |\n", name.c_str(), kind, threads,
                            m.ours * 1e3, m.opencv * 1e3, m.copy * 1e3, m.opencv / m.ours, m.copy / m.ours);
                std::fflush(stdout);
            };
            for (int period : {4, 8, 16}) {
                const Page print = MakePrint(kWidth, kLines, samples, period);
                row("blur + reduce P " + std::to_string(period), BlurReduceCase(print, period, team, repeat, out, copy));
            }
            for (double ratio : {2.0, 3.0, 4.0, 2.2556}) {
                char name[32];
                std::snprintf(name, sizeof name, "area 1/%g", ratio);
                row(name, ResampleCase(page, int(kWidth / ratio), int(kLines / ratio), cv::INTER_AREA, team, repeat,
                                       out, copy));
            }
            row("linear 1/1.5",
                ResampleCase(page, int(kWidth / 1.5), int(kLines / 1.5), cv::INTER_LINEAR, team, repeat, out, copy));
            for (double scale : {1.5, 2.25}) {
                char name[32];
                std::snprintf(name, sizeof name, "enlarge x%g", scale);
                row(name, ResampleCase(page, int(kWidth * scale), int(kLines * scale), cv::INTER_LINEAR, team, repeat,
                                       out, copy));
            }
            for (int k : {2, 3})
                row("scan step 1200 to " + std::to_string(1200 / k), ScanStepCase(file, k, team, repeat, out, copy));
        }
    }
    return 0;
}
