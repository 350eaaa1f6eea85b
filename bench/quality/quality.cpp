// The quality benchmark: prints test pages with halftone screens, scans the
// prints, descreens the scans in several ways and scores each result against
// the original at the output resolution.
//
//   descreen_quality [--photos DIR] [--image FILE.png]... [--half tuning|held|all] [--quick]
//                    [--threads N] [--library libhtone32.so] [--fonts DIR] [--picture OUT.png]
//                    [--file-dpi 1200] [--dump DIR]
//
// Pages: the photographs of a folder (every PNG in it), the benchmark's own
// chart, two line drawings and two pages of type beside a photograph. They
// fall in two fixed halves: the tuning half, on which filters are chosen
// and tuned, and the held-back half, on which they are reported (see
// Split below). Each page is printed and scanned in four setups from a
// fixed table: three on the filter's blur path, one on its direct path.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "blur/blur_kernel.h"
#include "chart.h"
#include "cli/area_reduce.h"
#include "filters.h"
#include "image.h"
#include "library_host.h"
#include "notch.h"
#include "pages.h"
#include "parallel.h"
#include "picture.h"
#include "scores.h"
#include "simulate.h"

namespace quality {
namespace {

// One print-and-scan setup of the grid.
struct Setup {
    bool colour;
    bool elliptical;
    int ruling;      // lines per inch
    int scanner;     // the scanner's resolution; the filter plans the scan's
    int output;      // dots per inch wanted
    int bits;        // 8, or 16 (handed to the filter as 12)
    double rotation; // degrees
    bool misregistered;
    double dotGain;
};

// The grid: every ruling from 65 to 200, round and elliptical dots, gray and
// four-colour screens, scanners of 600, 1200 and 2400 per inch (scans at
// 300, 600 and 1200), 8 and 16 bits, turned prints, an off-register plate
// and dot gain. The first twelve take the blur path, the last four the
// direct path.
const Setup kBlurSetups[] = {
    {false, false, 133, 1200, 300, 8, 0.0, false, 0.0},  {true, false, 150, 1200, 200, 8, 0.5, false, 0.0},
    {false, true, 85, 1200, 200, 16, 0.0, false, 0.03},  {true, true, 100, 1200, 300, 8, 0.0, true, 0.0},
    {false, false, 65, 600, 150, 8, 1.0, false, 0.0},    {true, false, 120, 600, 300, 16, 0.0, false, 0.03},
    {false, false, 175, 2400, 400, 8, 0.3, false, 0.0},  {true, false, 200, 2400, 300, 8, 0.0, false, 0.03},
    {true, true, 65, 1200, 150, 8, 0.0, true, 0.0},      {false, true, 150, 600, 300, 8, 0.7, false, 0.0},
    {true, false, 175, 1200, 300, 16, 0.2, false, 0.03}, {false, false, 100, 2400, 200, 16, 0.0, false, 0.0},
};
const Setup kDirectSetups[] = {
    {false, false, 85, 1200, 100, 8, 0.0, false, 0.0},
    {true, false, 120, 1200, 100, 8, 0.4, false, 0.0},
    {false, true, 150, 1200, 150, 16, 0.0, false, 0.03},
    {true, false, 175, 1200, 150, 8, 0.0, true, 0.0},
};
constexpr int kBlurCount = sizeof kBlurSetups / sizeof kBlurSetups[0];
constexpr int kDirectCount = sizeof kDirectSetups / sizeof kDirectSetups[0];

// The scan resolution the filter plans, and its path (the planning table).
int ScanResolution(const Setup& s) {
    const int o = s.output, r = s.ruling, scanner = s.scanner;
    if (o <= 133) {
        if (r <= 133) return scanner >= 600 ? scanner / 2 : scanner;
        return scanner >= 1000 ? scanner / 3 : scanner >= 600 ? scanner / 2 : scanner;
    }
    if (o <= 200) {
        if (r >= o) return scanner > 600 ? scanner / 2 : scanner;
        return scanner >= 600 ? scanner / 2 : scanner;
    }
    return scanner > 600 && scanner / 3 >= o ? scanner / 2 : scanner;
}
bool BlurPath(const Setup& s) { return s.output > 200 || (s.output > 133 && s.ruling < s.output); }
int Period(const Setup& s) {
    const int res = ScanResolution(s);
    return std::max(2, (res + s.ruling - 1) / s.ruling);
}

struct Source {
    std::string name;
    Page page;
    bool held = false;  // in the held-back half
    bool type = false;  // a type page: blocks scored apart
    Block text, photo;  // in page pixels
};

// Every PNG of the folder, by name. Photographs wider or taller than 768 x
// 512 (or 512 x 768) are cut to their middle.
std::vector<std::pair<std::string, Image>> ReadPhotos(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".png") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::pair<std::string, Image>> photos;
    for (const std::string& file : files) {
        Image image = ReadPng(file);
        if (image.width == 0) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            std::exit(1);
        }
        const bool tall = image.height > image.width;
        const int maxW = tall ? 512 : 768, maxH = tall ? 768 : 512;
        if (image.width > maxW || image.height > maxH) {
            const int w = std::min(image.width, maxW), h = std::min(image.height, maxH);
            const int x0 = (image.width - w) / 2, y0 = (image.height - h) / 2;
            Image cut(w, h, image.channels);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    for (int c = 0; c < image.channels; ++c) cut.at(x, y, c) = image.at(x0 + x, y0 + y, c);
                }
            }
            image = std::move(cut);
        }
        photos.emplace_back(std::filesystem::path(file).stem().string(), std::move(image));
    }
    return photos;
}

Image ToColour(const Image& image) {
    if (image.channels == 3) return image;
    Image out(image.width, image.height, 3);
    for (std::size_t i = 0; i < image.v.size(); ++i) {
        for (int c = 0; c < 3; ++c) out.v[3 * i + c] = image.v[i];
    }
    return out;
}

// The middle half of a page each way (for scans at 1200 per inch, which
// would otherwise be large), its blocks moved and cut to match.
Source Middle(const Source& source) {
    Source out = source;
    const Image& image = source.page.image;
    const int w = image.width / 2, h = image.height / 2, x0 = image.width / 4, y0 = image.height / 4;
    out.page.image = Image(w, h, image.channels);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < image.channels; ++c) out.page.image.at(x, y, c) = image.at(x0 + x, y0 + y, c);
        }
    }
    const Image& mask = source.page.solid;
    if (mask.width > 0) {
        const int s = source.page.solidScale;
        out.page.solid = Image(w * s, h * s, 1);
        for (int y = 0; y < h * s; ++y) {
            for (int x = 0; x < w * s; ++x) out.page.solid.at(x, y, 0) = mask.at(x0 * s + x, y0 * s + y, 0);
        }
    }
    for (Block* block : {&out.text, &out.photo}) {
        *block = Block{std::max(0, block->left - x0), std::max(0, block->top - y0), std::min(w, block->right - x0),
                       std::min(h, block->bottom - y0)};
    }
    return out;
}

Image CropImage(const Image& image, const Block& block) {
    Image out(block.right - block.left, block.bottom - block.top, image.channels);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            for (int c = 0; c < image.channels; ++c) out.at(x, y, c) = image.at(block.left + x, block.top + y, c);
        }
    }
    return out;
}

// The methods compared on every case: each blurs the scan (or not) and the
// filter's resampler reduces it; "descreen" is the filter library itself
// (blur path) or the command's prefilter then the library (direct path).
constexpr double kGaussFirst = 0.30, kGaussStep = 0.05;
constexpr int kGaussCount = 9;  // 0.30 to 0.70 of the period
enum MethodIndex { kPlain = 0, kGauss = 1, kNotch = kGauss + kGaussCount, kDescreen, kMethodCount };

struct CaseResult {
    const Source* source = nullptr;
    int setup = 0;
    bool blurPath = false;
    bool ran = false;
    bool blocks = false;  // a type page with its blocks in the scan
    Scores scores[kMethodCount];
    Scores text[kMethodCount], photo[kMethodCount];  // type pages: the blocks alone
};

struct Options {
    std::string photos;
    std::vector<std::string> images;
    std::string half = "all";
    std::string library = DefaultLibraryPath();
    std::string fonts = DESCREEN_FONT_DIR;
    std::string picture;
    std::string dump;  // a folder for every case's images
    bool quick = false;
    // 0: each scan is made at its scan resolution. N (a multiple of 600):
    // the scanner makes the file at N / 600 times the scan resolution (N dpi
    // for the scans at 600), and the command's scan-resolution step reduces
    // it.
    int fileDpi = 0;
};

[[noreturn]] void Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--photos DIR] [--image FILE.png]... [--half tuning|held|all] [--quick]\n"
                 "          [--threads N] [--library libhtone32.so] [--fonts DIR] [--picture OUT.png]\n"
                 "          [--file-dpi 1200] [--dump DIR]\n",
                 program);
    std::exit(2);
}

std::string DefaultPhotos() {
    const std::filesystem::path shared = std::filesystem::path(DESCREEN_SOURCE_DIR) / ".." / "shared" / "photos";
    std::error_code error;
    if (std::filesystem::is_directory(shared, error)) return shared.lexically_normal().string();
    // Figures from the three bundled photographs are not those of the whole
    // set: say so, so that a run in another checkout is not taken for one.
    std::fprintf(stderr, "descreen_quality: %s not found; using the three bundled photographs (--photos DIR to choose)\n",
                 shared.lexically_normal().string().c_str());
    return (std::filesystem::path(DESCREEN_SOURCE_DIR) / "bench" / "quality" / "photos").string();
}

Options Parse(int argc, char** argv) {
    Options options;
    options.photos = DefaultPhotos();
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--photos") && more) {
            options.photos = argv[++i];
        } else if (!std::strcmp(argv[i], "--image") && more) {
            options.images.push_back(argv[++i]);
        } else if (!std::strcmp(argv[i], "--half") && more) {
            options.half = argv[++i];
            if (options.half != "tuning" && options.half != "held" && options.half != "all") Usage(argv[0]);
        } else if (!std::strcmp(argv[i], "--threads") && more) {
            kMaxThreads = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--library") && more) {
            options.library = argv[++i];
        } else if (!std::strcmp(argv[i], "--fonts") && more) {
            options.fonts = argv[++i];
        } else if (!std::strcmp(argv[i], "--picture") && more) {
            options.picture = argv[++i];
        } else if (!std::strcmp(argv[i], "--file-dpi") && more) {
            options.fileDpi = std::atoi(argv[++i]);
            if (options.fileDpi < 1200 || options.fileDpi % 600 != 0) Usage(argv[0]);
        } else if (!std::strcmp(argv[i], "--dump") && more) {
            options.dump = argv[++i];
        } else if (!std::strcmp(argv[i], "--quick")) {
            options.quick = true;
        } else {
            Usage(argv[0]);
        }
    }
    return options;
}

// The two halves. The photographs of the folder alternate by name (first,
// third, ... tuning; second, fourth, ... held back); the chart, the first
// line drawing and the type page beside the first tuning photograph tune;
// the second drawing and the type page beside the first held-back
// photograph are held back. --image adds to the tuning half.
std::vector<Source> MakeSources(const Options& options) {
    std::vector<Source> sources;
    auto add = [&](std::string name, Page page, bool held) {
        page.image = ToColour(page.image);
        sources.push_back(Source{std::move(name), std::move(page), held, false, {}, {}});
    };
    add("chart", Page{MakeChart(), {}, 1}, false);
    add("drawing-1", MakeLineDrawing(0), false);
    add("drawing-2", MakeLineDrawing(1), true);
    const auto photos = ReadPhotos(options.photos);
    if (photos.size() < 2) {
        std::fprintf(stderr, "%s holds fewer than two photographs (PNG)\n", options.photos.c_str());
        std::exit(1);
    }
    for (int held = 0; held < 2; ++held) {
        const Image& beside = photos[held].second;
        Source type;
        std::string error;
        const std::string font = options.fonts + (held ? "/DejaVuSans.ttf" : "/DejaVuSerif.ttf");
        type.page = MakeTypePage(ToColour(beside), font, held, &type.text, &type.photo, &error);
        if (type.page.image.width == 0) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        type.name = "type+" + photos[held].first;
        type.held = held != 0;
        type.type = true;
        type.page.image = ToColour(type.page.image);
        sources.push_back(std::move(type));
    }
    for (std::size_t i = 0; i < photos.size(); ++i) add(photos[i].first, Page{photos[i].second, {}, 1}, i % 2 == 1);
    for (const std::string& path : options.images) {
        Image image = ReadPng(path);
        if (image.width == 0) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            std::exit(1);
        }
        add(std::filesystem::path(path).stem().string(), Page{std::move(image), {}, 1}, false);
    }
    return sources;
}

// The scan at the scan resolution made from a file at `factor` times it, by
// the descreen command's own scan-resolution step. A 12-bit scan's file
// holds 16-bit words.
Raster CommandReduction(const Raster& file, int factor, int scanDpi) {
    Raster scan;
    scan.width = file.width / factor;
    scan.height = file.height / factor;
    scan.channels = file.channels;
    scan.bits = file.bits;
    scan.v.resize(scan.RowBytes() * scan.height);
    std::vector<uint16_t> words;
    if (file.bits > 8) {
        words.resize(file.v.size() / 2);
        for (std::size_t i = 0; i < words.size(); ++i) {
            const uint32_t value = file.v[2 * i] | file.v[2 * i + 1] << 8;
            words[i] = static_cast<uint16_t>((value * 65535u + file.Top() / 2) / file.Top());
        }
    }
    const std::size_t fileRow = static_cast<std::size_t>(file.width) * file.channels;
    const cli::ScanReduction reduction{static_cast<uint32_t>(file.width), static_cast<uint32_t>(file.height),
                                       static_cast<uint32_t>(scan.width), static_cast<uint32_t>(scan.height),
                                       static_cast<uint32_t>(scanDpi * factor), static_cast<uint32_t>(scanDpi),
                                       file.channels, file.bits > 8 ? 16 : 8};
    int next = 0;
    cli::AreaReducer reducer(reduction, [&]() -> const void* {
        const std::size_t row = fileRow * static_cast<std::size_t>(next++);
        return file.bits > 8 ? static_cast<const void*>(words.data() + row) : file.v.data() + row;
    });
    for (int y = 0; y < scan.height; ++y) reducer.NextRow(scan.v.data() + reducer.RowBytes() * y);
    return scan;
}

std::string SetupName(const Setup& s) {
    char name[96];
    std::snprintf(name, sizeof name, "%s %s %3d lpi %4d/%4d %3d dpi %2d bit%s%s%s", s.colour ? "cmyk" : "gray",
                  s.elliptical ? "ellip" : "round", s.ruling, s.scanner, ScanResolution(s), s.output, s.bits,
                  s.rotation != 0 ? " turned" : "", s.misregistered ? " off-register" : "", s.dotGain > 0 ? " gain" : "");
    return name;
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

// The best Gaussian of a case, each metric on its own (the oracle).
Scores BestGauss(const Scores* scores) {
    Scores best = scores[kGauss];
    for (int g = 1; g < kGaussCount; ++g) {
        const Scores& s = scores[kGauss + g];
        best.psnr = std::max(best.psnr, s.psnr);
        best.ssim = std::max(best.ssim, s.ssim);
        best.residual = std::min(best.residual, s.residual);
        best.sharpness = std::max(best.sharpness, s.sharpness);
    }
    return best;
}

// The order in which cases are preferred for the picture's photograph:
// rulings up to 133 first, then the first job.
int PictureRank(int job, const Setup& s) { return (s.ruling <= 133 ? 0 : 1 << 20) + job; }

void Print(const Scores& s) { std::printf(" %5.2f %.3f %5.2f %.2f |", s.psnr, s.ssim, s.residual, s.sharpness); }

// The summary of one half.
void Summarise(const std::vector<CaseResult>& cases, bool held) {
    std::printf("\n## %s half\n", held ? "Held-back" : "Tuning");
    for (int path = 0; path < 2; ++path) {
        const bool blurPath = path == 0;
        std::printf("\n%s path (%s), means: PSNR dB, SSIM, screen residual, sharpness\n\n",
                    blurPath ? "Blur" : "Direct", blurPath ? "the library" : "--prefilter auto, then the library");
        std::printf("| kind | cases | plain | best Gaussian (per case, per metric) | FFT notch | descreen | "
                    "PSNR >= Gaussian | SSIM >= Gaussian | worst PSNR vs Gaussian |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|\n");
        for (int kind = 0; kind < 3; ++kind) {  // gray, colour, both
            Mean plain, gauss, notch, descreen;
            int psnrWins = 0, ssimWins = 0;
            double worst = 1e9;
            for (const CaseResult& c : cases) {
                const Setup& s = blurPath ? kBlurSetups[c.setup] : kDirectSetups[c.setup];
                if (!c.ran || c.source->held != held || c.blurPath != blurPath || (kind < 2 && s.colour != (kind == 1)))
                    continue;
                const Scores best = BestGauss(c.scores);
                plain.Add(c.scores[kPlain]);
                gauss.Add(best);
                notch.Add(c.scores[kNotch]);
                descreen.Add(c.scores[kDescreen]);
                psnrWins += c.scores[kDescreen].psnr >= best.psnr;
                ssimWins += c.scores[kDescreen].ssim >= best.ssim;
                worst = std::min(worst, c.scores[kDescreen].psnr - best.psnr);
            }
            if (plain.count == 0) continue;
            auto cell = [](const Mean& m) {
                const Scores s = m.Get();
                std::printf(" %.2f / %.3f / %.2f / %.2f |", s.psnr, s.ssim, s.residual, s.sharpness);
            };
            std::printf("| %s | %d |", kind == 0 ? "gray" : kind == 1 ? "colour" : "all", plain.count);
            cell(plain);
            cell(gauss);
            cell(notch);
            cell(descreen);
            std::printf(" %d of %d | %d of %d | %+.2f |\n", psnrWins, plain.count, ssimWins, plain.count, worst);
        }
    }
    std::printf("\nType pages: the text block and the photograph beside it alone (PSNR dB, sharpness)\n\n");
    std::printf("| page | setup | text: plain | text: descreen | photo: best Gaussian | photo: descreen |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const CaseResult& c : cases) {
        if (!c.ran || !c.blocks || c.source->held != held) continue;
        const Setup& s = c.blurPath ? kBlurSetups[c.setup] : kDirectSetups[c.setup];
        const Scores photoGauss = BestGauss(c.photo);
        std::printf("| %s | %s | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f |\n", c.source->name.c_str(),
                    SetupName(s).c_str(), c.text[kPlain].psnr, c.text[kPlain].sharpness, c.text[kDescreen].psnr,
                    c.text[kDescreen].sharpness, photoGauss.psnr, photoGauss.sharpness, c.photo[kDescreen].psnr,
                    c.photo[kDescreen].sharpness);
    }
}

}  // namespace
}  // namespace quality

int main(int argc, char** argv) {
    using namespace quality;
    const Options options = Parse(argc, argv);
    for (const Setup& s : kBlurSetups) {
        if (!BlurPath(s)) std::fprintf(stderr, "%s is not a blur-path setup\n", SetupName(s).c_str());
    }
    for (const Setup& s : kDirectSetups) {
        if (BlurPath(s)) std::fprintf(stderr, "%s is not a direct-path setup\n", SetupName(s).c_str());
    }
    const std::vector<Source> sources = MakeSources(options);
    const FilterLibrary library(options.library);
    if (!library.Loaded()) {
        std::fprintf(stderr, "no filter library at %s\n", options.library.c_str());
        return 1;
    }

    // The setups of each page: three of the blur path and one of the direct
    // path, moving on through the table from page to page within each half,
    // so that every setup meets pages of both halves.
    struct Job {
        const Source* source;
        int setup;
        bool blurPath;
        uint32_t seed;
    };
    std::vector<Job> jobs;
    int index[2] = {0, 0};
    for (const Source& source : sources) {
        const bool held = source.held;
        if ((options.half == "tuning" && held) || (options.half == "held" && !held)) continue;
        const int k = index[held]++;
        const int blurCases = options.quick ? 1 : 3;
        for (int i = 0; i < blurCases; ++i) {
            jobs.push_back({&source, (k + 4 * i) % kBlurCount, true, static_cast<uint32_t>(jobs.size() + 1)});
        }
        if (!options.quick) jobs.push_back({&source, k % kDirectCount, false, static_cast<uint32_t>(jobs.size() + 1)});
    }

    // The library and the resampler the benchmark links keep process-wide
    // state: one job at a time each.
    std::mutex libraryLock, resamplerLock;
    std::vector<CaseResult> results(jobs.size());
    // The picture's cases: the first of the jobs that qualify, whichever
    // thread gets there first.
    Image pictureBefore, pictureAfter, typeBefore, typeAfter;
    int typeCentreX = -1, typeCentreY = -1, pictureJob = -1, typeJob = -1, pictureRank = 0;
    std::mutex pictureLock;
    ParallelFor(static_cast<int>(jobs.size()), [&](int j) {
        const Job& job = jobs[j];
        const Setup& s = job.blurPath ? kBlurSetups[job.setup] : kDirectSetups[job.setup];
        const int res = ScanResolution(s);
        const Source source = res > 600 ? Middle(*job.source) : *job.source;
        PrintSetup setup;
        setup.ruling = s.ruling;
        setup.colour = s.colour;
        setup.elliptical = s.elliptical;
        setup.scanResolution = res;
        setup.rotation = s.rotation;
        setup.misregistered = s.misregistered;
        setup.dotGain = s.dotGain;
        setup.bits = s.bits > 8 ? 12 : 8;
        setup.seed = job.seed;
        const int factor = options.fileDpi / 600;
        if (factor > 1) setup.scanResolution = res * factor;
        PrintedScan printed = PrintAndScan(source.page, setup);
        if (factor > 1) {
            printed.scan = CommandReduction(printed.scan, factor, res);
            printed.contone = BlockMean(printed.contone, factor);
        }
        const int scale = res / s.output;
        const Image reference = BlockMean(printed.contone, scale);
        const int scanWidth = reference.width * scale, scanLines = reference.height * scale;
        const int period = Period(s);
        const auto freqs = ScreenFrequencies(s.ruling, s.output, ScreenAngles(s.colour));
        CaseResult& result = results[j];
        result.source = job.source;
        result.setup = job.setup;
        result.blurPath = job.blurPath;

        const Raster scan = Crop(printed.scan, scanWidth, scanLines);
        const LibraryJob request{s.scanner, s.ruling, s.output, reference.width, reference.height};
        std::vector<Raster> outputs(kMethodCount);
        {
            int planned = 0, width = 0, lines = 0;
            std::lock_guard<std::mutex> hold(libraryLock);
            if (!library.Plan(request, scan.channels, scan.bits, &planned, &width, &lines) || planned != res ||
                width != scanWidth || lines != scanLines) {
                std::fprintf(stderr, "%s, %s: the library plans another scan; left out\n", job.source->name.c_str(),
                             SetupName(s).c_str());
                return;
            }
        }
        const Image scanImage = ToImage(scan);
        auto reduce = [&](const Raster& raster) {
            std::lock_guard<std::mutex> hold(resamplerLock);
            return Resample(raster, reference.width, reference.height);
        };
        outputs[kPlain] = reduce(scan);
        for (int g = 0; g < kGaussCount; ++g) {
            const double sigma = (kGaussFirst + g * kGaussStep) * period;
            outputs[kGauss + g] = reduce(ToRaster(GaussianBlur(scanImage, sigma), scan.bits));
        }
        outputs[kNotch] = reduce(ToRaster(FftNotch(scanImage, period), scan.bits));
        {
            // The blur path: the library blurs; the direct path: the
            // command's prefilter first.
            const Raster input = job.blurPath ? scan : Prefilter(scan, period);
            std::lock_guard<std::mutex> hold(libraryLock);
            outputs[kDescreen] = library.Run(request, input);
        }
        for (int m = 0; m < kMethodCount; ++m) {
            if (outputs[m].width != reference.width) {
                std::fprintf(stderr, "%s, %s: method %d failed\n", job.source->name.c_str(), SetupName(s).c_str(), m);
                return;
            }
        }
        const double toOutput = static_cast<double>(s.output) / 300.0;
        auto scaled = [&](const Block& b) {
            return Block{static_cast<int>(std::ceil(b.left * toOutput)), static_cast<int>(std::ceil(b.top * toOutput)),
                         std::min(reference.width, static_cast<int>(b.right * toOutput)),
                         std::min(reference.height, static_cast<int>(b.bottom * toOutput))};
        };
        const Block text = scaled(source.text), photo = scaled(source.photo);
        const bool blocks = source.type && text.right - text.left > 16 && text.bottom - text.top > 16 &&
                            photo.right - photo.left > 16 && photo.bottom - photo.top > 16;
        for (int m = 0; m < kMethodCount; ++m) {
            const Image out = ToImage(outputs[m]);
            result.scores[m] = Score(out, reference, freqs);
            if (blocks) {
                result.text[m] = Score(CropImage(out, text), CropImage(reference, text), {});
                result.photo[m] = Score(CropImage(out, photo), CropImage(reference, photo), {});
            }
        }
        result.ran = true;
        result.blocks = blocks;
        if (!options.dump.empty()) {
            // The reference, plain resampling, the Gaussian best by PSNR and
            // descreen, side by side.
            int best = kGauss;
            for (int g = 1; g < kGaussCount; ++g) {
                if (result.scores[kGauss + g].psnr > result.scores[best].psnr) best = kGauss + g;
            }
            const Image parts[] = {reference, ToImage(outputs[kPlain]), ToImage(outputs[best]), ToImage(outputs[kDescreen])};
            Image strip(4 * reference.width, reference.height, reference.channels);
            for (int p = 0; p < 4; ++p) {
                for (int y = 0; y < reference.height; ++y) {
                    for (int x = 0; x < reference.width; ++x) {
                        for (int c = 0; c < reference.channels; ++c) strip.at(p * reference.width + x, y, c) = parts[p].at(x, y, c);
                    }
                }
            }
            WritePng(options.dump + "/" + job.source->name + "-" + std::to_string(j) + ".png", strip);
        }
        if (!options.picture.empty() && job.source->held && job.blurPath) {
            std::lock_guard<std::mutex> hold(pictureLock);
            if (job.source->type && s.colour && res <= 600 && (typeJob < 0 || j < typeJob)) {
                typeJob = j;
                typeBefore = ToImage(outputs[kPlain]);
                typeAfter = ToImage(outputs[kDescreen]);
                typeCentreX = (text.left + photo.right) / 2;
                typeCentreY = text.top + 128;
            } else if (!job.source->type && job.source->name.rfind("drawing", 0) != 0 && s.colour &&
                       (pictureJob < 0 || PictureRank(j, s) < pictureRank)) {
                // A photograph in colour, a coarse screen first.
                pictureJob = j;
                pictureRank = PictureRank(j, s);
                pictureBefore = ToImage(outputs[kPlain]);
                pictureAfter = ToImage(outputs[kDescreen]);
            }
        }
    });

    if (options.fileDpi > 0) {
        std::printf("Scans reduced by the command from files at %d / 600 times their resolution\n\n", options.fileDpi);
    }
    std::printf("Pages:");
    for (const Source& source : sources) std::printf(" %s%s", source.name.c_str(), source.held ? " (held)" : "");
    std::printf("\n\nEvery case: plain resampling, the best Gaussian (0.30 to 0.70 of the period, the best for each\n"
                "metric), the FFT notch, descreen; PSNR dB, SSIM, screen residual, sharpness.\n\n");
    std::printf("| page | half | setup | path | plain | best Gaussian | FFT notch | descreen |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const CaseResult& c : results) {
        if (!c.ran) continue;
        const Setup& s = c.blurPath ? kBlurSetups[c.setup] : kDirectSetups[c.setup];
        std::printf("| %-16.16s | %s | %s | %s |", c.source->name.c_str(), c.source->held ? "held" : "tune",
                    SetupName(s).c_str(), c.blurPath ? "blur" : "direct");
        Print(c.scores[kPlain]);
        Print(BestGauss(c.scores));
        Print(c.scores[kNotch]);
        Print(c.scores[kDescreen]);
        std::printf("\n");
    }
    if (options.half != "held") Summarise(results, false);
    if (options.half != "tuning") Summarise(results, true);

    if (!options.picture.empty() && pictureAfter.width == 0) {
        std::fprintf(stderr, "no held-back photograph in colour on the blur path: %s not written\n",
                     options.picture.c_str());
        return 1;
    }
    if (!options.picture.empty()) {
        if (!WriteBeforeAfter(options.picture, pictureBefore, pictureAfter, typeBefore, typeAfter, typeCentreX,
                              typeCentreY)) {
            std::fprintf(stderr, "cannot write %s\n", options.picture.c_str());
            return 1;
        }
        std::printf("\nwrote %s: left plain resampling, right descreen (held-back pages, colour, blur path)\n",
                    options.picture.c_str());
    }
    return 0;
}
