// The quality benchmark: prints test images with halftone screens, scans the
// prints, descreens the scans in several ways and scores each result against
// the original at the output resolution.
//
//   descreen_quality [--image FILE.png]... [--rulings 85,133,...] [--quick]
//
// The chart is generated here; each --image adds a photograph (gray or RGB
// PNG). A gray job prints the image's luminance with one screen at 45
// degrees; a colour job prints RGB images with four screens.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "blur/blur_kernel.h"
#include "chart.h"
#include "cli/area_reduce.h"
#include "filters.h"
#include "image.h"
#include "library_host.h"
#include "parallel.h"
#include "picture.h"
#include "scores.h"
#include "simulate.h"

namespace quality {
namespace {

// The scanner of every job: the filter plans 600 per inch for all of them.
constexpr int kScannerResolution = 1200;
constexpr int kScanResolution = 600;
// 150 to 300 dpi; 100 dpi adds direct-path plans of the lower outputs (the
// filter scans those at 600 dpi only up to 133 lpi, so the others are left
// out there).
const int kOutputs[] = {100, 150, 200, 300};

struct Source {
    std::string name;
    Image image;
};

// The blur path as the filter plans it, for outputs above 133 per inch.
bool BlurPath(int ruling, int output) { return output > 133 && !(output <= 200 && ruling >= output); }

// The screen period in scan pixels that the filter tells the component.
int Period(int ruling) { return std::max(2, (kScanResolution + ruling - 1) / ruling); }

using BlurFn = std::function<Raster(const Raster& scan, int period)>;

struct Method {
    std::string name;
    BlurFn blur;  // null: no blur
};

blur::BoxCascade Boxes(std::initializer_list<int> widths) {
    blur::BoxCascade cascade;
    for (int w : widths) cascade.widths[cascade.count++] = std::max(1, w);
    return cascade;
}

BlurFn Cascade(std::function<blur::BoxCascade(int)> make) {
    return [make](const Raster& scan, int period) {
        blur::Kernel kernel;
        kernel.along = kernel.across = make(period);
        return ComponentBlur(scan, kernel);
    };
}

BlurFn Mode(int mode) {
    return [mode](const Raster& scan, int period) {
        blur::Kernel kernel;
        blur::ChooseKernel(mode, period, period, scan.channels, &kernel);
        return ComponentBlur(scan, kernel);
    };
}

BlurFn Float(std::function<Image(const Image&, int)> filter) {
    return [filter](const Raster& scan, int period) { return ToRaster(filter(ToImage(scan), period)); };
}

int OddNear(double x) { return std::max(1, 2 * static_cast<int>(std::lround((x - 1) / 2)) + 1); }

// The kernels compared, all at the integer screen period P that the filter
// tells the component, each followed by the same block means.
std::vector<Method> Methods() {
    std::vector<Method> methods;
    methods.push_back({"plain", nullptr});
    for (double k : {0.25, 0.30, 0.35, 0.40, 0.45, 0.50, 0.60}) {
        char name[32];
        std::snprintf(name, sizeof name, "gauss %.2fP", k);
        methods.push_back({name, Float([k](const Image& im, int p) { return GaussianBlur(im, k * p); })});
    }
    for (double c : {0.50, 0.70, 0.85}) {
        char name[32];
        std::snprintf(name, sizeof name, "sinc %.2f/P", c);
        methods.push_back({name, Float([c](const Image& im, int p) { return ConvolveSeparable(im, SincTaps(c / p)); })});
    }
    methods.push_back({"box P x2", Mode(blur::kModeBoxTwice)});
    methods.push_back({"box P,P/2", Cascade([](int p) { return Boxes({p, (p + 1) / 2}); })});
    methods.push_back({"3 box 2P/3", Mode(blur::kModeSmooth)});
    methods.push_back({"box P+diag", [](const Raster& scan, int p) {
                           const Raster boxed = Cascade([](int q) { return Boxes({q}); })(scan, p);
                           return ToRaster(DiagonalBoxes(ToImage(boxed), OddNear(p / std::sqrt(2.0))));
                       }});
    methods.push_back({"box P x2+diag", [](const Raster& scan, int p) {
                           const Raster boxed = Mode(blur::kModeBoxTwice)(scan, p);
                           return ToRaster(DiagonalBoxes(ToImage(boxed), OddNear(p / std::sqrt(2.0))));
                       }});
    methods.push_back({"sharp box P x2", Float([](const Image& im, int p) { return ConvolveSeparable(im, SharpenedBoxTaps(p, 2, 1.0)); })});
    methods.push_back({"sharp/2 box P x2", Float([](const Image& im, int p) { return ConvolveSeparable(im, SharpenedBoxTaps(p, 2, 0.5)); })});
    methods.push_back({"sharp/8 box P x2", Float([](const Image& im, int p) { return ConvolveSeparable(im, SharpenedBoxTaps(p, 2, 0.125)); })});
    methods.push_back({"component", Mode(blur::kModeDescreen)});
    return methods;
}

struct CaseResult {
    std::string image;
    bool colour = false;
    int ruling = 0;
    int output = 0;
    bool blurPath = false;
    std::vector<Scores> scores;  // per method
    Scores libraryOff;           // the filter library on the scan
    Scores libraryOn;            // the library on the scan blurred first (prefilter)
    bool library = false;        // the library ran
};

struct Options {
    std::vector<std::string> images;
    std::vector<int> rulings{85, 100, 120, 133, 150, 175};
    bool gray = true;
    std::string library = DefaultLibraryPath();
    std::string picture;
    // 0: the scan is made at the scan resolution. N: the scanner makes the
    // file at N dpi, and the command's scan-resolution step reduces it.
    int fileDpi = 0;
};

[[noreturn]] void Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--image FILE.png]... [--rulings 85,133,...] [--quick] [--colour]\n"
                 "          [--library libhtone32.so] [--picture OUT.png] [--file-dpi 1200]\n",
                 program);
    std::exit(2);
}

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--image") && more) {
            options.images.push_back(argv[++i]);
        } else if (!std::strcmp(argv[i], "--rulings") && more) {
            options.rulings.clear();
            for (char* p = std::strtok(argv[++i], ","); p != nullptr; p = std::strtok(nullptr, ",")) {
                options.rulings.push_back(std::atoi(p));
            }
        } else if (!std::strcmp(argv[i], "--library") && more) {
            options.library = argv[++i];
        } else if (!std::strcmp(argv[i], "--picture") && more) {
            options.picture = argv[++i];
        } else if (!std::strcmp(argv[i], "--file-dpi") && more) {
            options.fileDpi = std::atoi(argv[++i]);
            if (options.fileDpi < kScanResolution || options.fileDpi % kScanResolution != 0) Usage(argv[0]);
        } else if (!std::strcmp(argv[i], "--colour")) {
            options.gray = false;
        } else if (!std::strcmp(argv[i], "--quick")) {
            options.rulings = {85, 133, 175};
        } else {
            Usage(argv[0]);
        }
    }
    return options;
}

struct Mean {
    double psnr = 0, ssim = 0, residual = 0, sharpness = 0;
    int count = 0;
    void Add(const Scores& s) {
        psnr += s.psnr;
        ssim += s.ssim;
        residual += s.residual;
        sharpness += s.sharpness;
        ++count;
    }
    Scores Get() const {
        const double n = count > 0 ? count : 1;
        return Scores{psnr / n, ssim / n, residual / n, sharpness / n};
    }
};

// The scan at the scan resolution made from a file at a multiple of it, by
// the descreen command's own scan-resolution step.
Raster CommandReduction(const Raster& file, int factor) {
    Raster scan;
    scan.width = file.width / factor;
    scan.height = file.height / factor;
    scan.channels = file.channels;
    scan.v.resize(static_cast<std::size_t>(scan.width) * scan.height * scan.channels);
    const std::size_t fileRow = static_cast<std::size_t>(file.width) * file.channels;
    const cli::ScanReduction reduction{static_cast<uint32_t>(file.width), static_cast<uint32_t>(file.height),
                                       static_cast<uint32_t>(scan.width), static_cast<uint32_t>(scan.height),
                                       static_cast<uint32_t>(kScanResolution * factor), kScanResolution,
                                       file.channels, 8};
    int next = 0;
    cli::AreaReducer reducer(reduction, [&]() -> const void* { return file.v.data() + fileRow * next++; });
    for (int y = 0; y < scan.height; ++y) reducer.NextRow(scan.v.data() + reducer.RowBytes() * y);
    return scan;
}

void PrintScores(const Scores& s) { std::printf(" %6.2f %6.4f %5.2f |", s.psnr, s.ssim, s.residual); }

}  // namespace
}  // namespace quality

int main(int argc, char** argv) {
    using namespace quality;
    const Options options = Parse(argc, argv);
    std::vector<Source> sources{{"chart", MakeChart()}};
    for (const std::string& path : options.images) {
        Image image = ReadPng(path);
        if (image.width == 0) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        const std::size_t slash = path.find_last_of("/\\");
        sources.push_back({slash == std::string::npos ? path : path.substr(slash + 1), std::move(image)});
    }
    const std::vector<Method> methods = Methods();
    const std::size_t component = methods.size() - 1;
    const FilterLibrary library(options.library);
    if (!library.Loaded()) std::fprintf(stderr, "no filter library at %s: descreen not measured\n", options.library.c_str());

    struct Job {
        const Source* source;
        bool colour;
        int ruling;
    };
    std::vector<Job> jobs;
    for (const Source& source : sources) {
        for (bool colour : {false, true}) {
            if (colour && source.image.channels != 3) continue;
            if (!colour && !options.gray) continue;
            for (int ruling : options.rulings) jobs.push_back({&source, colour, ruling});
        }
    }
    // The library runs one job at a time: its state is process-wide.
    std::mutex libraryLock;
    // So does the resampler the benchmark links.
    std::mutex resamplerLock;
    Image pictureBefore, pictureAfter;
    std::vector<std::vector<CaseResult>> results(jobs.size());
    ParallelFor(static_cast<int>(jobs.size()), [&](int j) {
        const Job& job = jobs[j];
        PrintSetup setup;
        setup.ruling = job.ruling;
        setup.colour = job.colour;
        setup.scanResolution = options.fileDpi > 0 ? options.fileDpi : kScanResolution;
        setup.seed = static_cast<uint32_t>(j + 1);
        PrintedScan printed = PrintAndScan(job.source->image, setup);
        if (options.fileDpi > 0) {
            const int factor = options.fileDpi / kScanResolution;
            printed.scan = CommandReduction(printed.scan, factor);
            printed.contone = BlockMean(printed.contone, factor);
        }
        const int period = Period(job.ruling);
        std::vector<Raster> blurred;
        for (const Method& method : methods) blurred.push_back(method.blur ? method.blur(printed.scan, period) : printed.scan);
        for (int output : kOutputs) {
            const int scale = kScanResolution / output;
            const Image reference = BlockMean(printed.contone, scale);
            const auto freqs = ScreenFrequencies(job.ruling, output, ScreenAngles(job.colour));
            CaseResult result{job.source->name, job.colour, job.ruling, output, BlurPath(job.ruling, output), {}, {}, {}, false};
            // The scan the filter plans for this output: whole blocks of
            // scale x scale pixels.
            const int scanWidth = reference.width * scale, scanLines = reference.height * scale;
            for (const Raster& raster : blurred) {
                Raster resampled;
                {
                    std::lock_guard<std::mutex> hold(resamplerLock);
                    resampled = Resample(Crop(raster, scanWidth, scanLines), reference.width, reference.height);
                }
                result.scores.push_back(Score(ToImage(resampled), reference, freqs));
            }
            if (library.Loaded()) {
                LibraryJob request{kScannerResolution, job.ruling, output, reference.width, reference.height};
                Raster off, on;
                {
                    std::lock_guard<std::mutex> hold(libraryLock);
                    int res = 0, width = 0, lines = 0;
                    if (library.Plan(request, printed.scan.channels, &res, &width, &lines) && res == kScanResolution &&
                        width == scanWidth && lines == scanLines) {
                        off = library.Run(request, Crop(printed.scan, scanWidth, scanLines));
                        on = library.Run(request, Crop(blurred[component], scanWidth, scanLines));
                    }
                }
                if (off.width == reference.width && on.width == reference.width) {
                    result.library = true;
                    result.libraryOff = Score(ToImage(off), reference, freqs);
                    result.libraryOn = Score(ToImage(on), reference, freqs);
                    if (!options.picture.empty() && job.source->name == "chart" && job.colour && job.ruling == 133 &&
                        output == 300) {
                        std::lock_guard<std::mutex> resampling(resamplerLock);
                        pictureBefore =
                            ToImage(Resample(Crop(printed.scan, scanWidth, scanLines), reference.width, reference.height));
                        pictureAfter = ToImage(off);
                    }
                }
            }
            results[j].push_back(result);
        }
    });
    std::vector<CaseResult> cases;
    for (auto& list : results) cases.insert(cases.end(), list.begin(), list.end());

    std::printf("Scanner %d dpi, every scan at %d dpi", kScannerResolution, kScanResolution);
    if (options.fileDpi > 0) std::printf(", reduced from files at %d dpi by the command", options.fileDpi);
    std::printf("; images:");
    for (const Source& source : sources) std::printf(" %s", source.name.c_str());
    std::printf("\n\nKernels at the screen period P, then block means; mean over the blur-path cases\n");
    std::printf("(PSNR dB, SSIM, screen residual in levels, sharpness ratio)\n\n");
    std::printf("| %-16s | %-27s | %-27s |\n", "kernel", "gray", "colour");
    std::printf("|%s|%s|%s|\n", std::string(18, '-').c_str(), std::string(29, '-').c_str(), std::string(29, '-').c_str());
    std::size_t bestGauss[2] = {1, 1};
    for (int colour = 0; colour < 2; ++colour) {
        double best = -1;
        for (std::size_t m = 0; m < methods.size(); ++m) {
            if (methods[m].name.rfind("gauss", 0) != 0) continue;
            Mean mean;
            for (const CaseResult& c : cases) {
                if (c.blurPath && c.colour == colour) mean.Add(c.scores[m]);
            }
            if (mean.Get().psnr > best) {
                best = mean.Get().psnr;
                bestGauss[colour] = m;
            }
        }
    }
    for (std::size_t m = 0; m < methods.size(); ++m) {
        Mean mean[2];
        int wins[2] = {0, 0};
        for (const CaseResult& c : cases) {
            if (!c.blurPath) continue;
            mean[c.colour].Add(c.scores[m]);
            const Scores& k = c.scores[m];
            const Scores& g = c.scores[bestGauss[c.colour]];
            wins[c.colour] += k.psnr > g.psnr && k.ssim > g.ssim && k.residual <= g.residual;
        }
        std::printf("| %-16s |", methods[m].name.c_str());
        for (int colour = 0; colour < 2; ++colour) {
            const Scores s = mean[colour].Get();
            std::printf(" %5.2f %6.4f %5.2f %5.3f %2d |", s.psnr, s.ssim, s.residual, s.sharpness, wins[colour]);
        }
        std::printf("\n");
    }
    std::printf("\nLast column: cases where the kernel beats the best Gaussian (%s gray, %s colour, by mean\n"
                "PSNR) on PSNR and SSIM with no larger residual.\n",
                methods[bestGauss[0]].name.c_str(), methods[bestGauss[1]].name.c_str());

    if (!library.Loaded()) return 0;
    std::printf("\nPlain resampling, the best Gaussian then resampling, and descreen (the filter library;\n"
                "--prefilter auto: on for direct-path plans). PSNR dB, SSIM, screen residual in levels.\n\n");
    std::printf("| %-12s | %-6s | %3s | %3s | %-6s | %-22s | %-22s | %-22s | %-22s |\n", "image", "kind", "lpi", "dpi",
                "path", "plain", "best Gaussian", "descreen", "prefilter off");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    Mean sums[4][2];  // plain, gauss, descreen, off; per kind, blur path only
    int blurWins[2] = {0, 0}, blurCount[2] = {0, 0}, beatsPlain = 0, total = 0;
    for (const CaseResult& c : cases) {
        if (!c.library) continue;
        const Scores& plain = c.scores[0];
        const Scores& gauss = c.scores[bestGauss[c.colour]];
        const Scores& descreen = c.blurPath ? c.libraryOff : c.libraryOn;
        std::printf("| %-12.12s | %-6s | %3d | %3d | %-6s |", c.image.c_str(), c.colour ? "colour" : "gray", c.ruling,
                    c.output, c.blurPath ? "blur" : "direct");
        PrintScores(plain);
        PrintScores(gauss);
        PrintScores(descreen);
        if (c.blurPath) {
            std::printf(" %-22s |\n", "");
        } else {
            PrintScores(c.libraryOff);
            std::printf("\n");
        }
        ++total;
        beatsPlain += descreen.psnr > plain.psnr && descreen.residual < plain.residual;
        if (c.blurPath) {
            sums[0][c.colour].Add(plain);
            sums[1][c.colour].Add(gauss);
            sums[2][c.colour].Add(descreen);
            ++blurCount[c.colour];
            blurWins[c.colour] += descreen.psnr > gauss.psnr && descreen.ssim > gauss.ssim;
        }
    }
    // The same, each row the mean over the images.
    std::printf("\nMeans over the images (PSNR dB / SSIM / screen residual in levels):\n\n");
    std::printf("| kind | lpi | dpi | path | plain | best Gaussian | descreen |\n|---|---|---|---|---|---|---|\n");
    for (int colour = 0; colour < 2; ++colour) {
        for (int ruling : options.rulings) {
            for (int output : kOutputs) {
                Mean row[3];
                bool blurPath = false;
                for (const CaseResult& c : cases) {
                    if (!c.library || c.colour != colour || c.ruling != ruling || c.output != output) continue;
                    blurPath = c.blurPath;
                    row[0].Add(c.scores[0]);
                    row[1].Add(c.scores[bestGauss[c.colour]]);
                    row[2].Add(c.blurPath ? c.libraryOff : c.libraryOn);
                }
                if (row[0].count == 0) continue;
                std::printf("| %s | %d | %d | %s |", colour ? "colour" : "gray", ruling, output, blurPath ? "blur" : "direct");
                for (const Mean& m : row) {
                    const Scores s = m.Get();
                    std::printf(" %.2f / %.3f / %.2f |", s.psnr, s.ssim, s.residual);
                }
                std::printf("\n");
            }
        }
    }

    std::printf("\nBlur path, means (PSNR, SSIM, residual):\n");
    const char* names[3] = {"plain", "best Gaussian", "descreen"};
    for (int colour = 0; colour < 2; ++colour) {
        for (int k = 0; k < 3; ++k) {
            const Scores s = sums[k][colour].Get();
            std::printf("  %-6s %-14s %6.2f %6.4f %5.2f\n", colour ? "colour" : "gray", names[k], s.psnr, s.ssim, s.residual);
        }
        std::printf("  %-6s descreen beats the best Gaussian on PSNR and SSIM in %d of %d cases\n",
                    colour ? "colour" : "gray", blurWins[colour], blurCount[colour]);
    }
    std::printf("descreen beats plain resampling on PSNR and residual in %d of %d cases\n", beatsPlain, total);

    if (!options.picture.empty() && pictureAfter.width > 0) {
        if (!WriteBeforeAfter(options.picture, pictureBefore, pictureAfter)) {
            std::fprintf(stderr, "cannot write %s\n", options.picture.c_str());
            return 1;
        }
        std::printf("\nwrote %s: chart, colour, 133 lpi, 300 dpi; left plain resampling, right descreen\n",
                    options.picture.c_str());
    }
    return 0;
}
