// Makes the bundled sample: a photograph printed as a four-colour halftone
// (round dots, cyan 15°, magenta 75°, yellow 0°, black 45°) on white paper and
// scanned, written as an 8-bit RGB TIFF that carries its scan resolution.
// With --gray it is a one-colour print (black at 45°) and a gray scan. The
// page is made row by row, so pages of any size cost no more memory than a
// few rows (it doubles as the maker of large test scans). The scanner is
// ideal: each pixel is the mean of the light over its area, without noise.
//
// descreen-sample PHOTO.png OUTPUT.tif [--dpi 600] [--lpi 150]
//                 [--width-in 1.5] [--height-in H] [--oversample 3] [--gray]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/failure.h"
#include "cli/raster.h"

namespace {

using cli::RasterInfo;

constexpr int kTile = 64;     // threshold cells are sampled 64 × 64
constexpr double kPi = 3.14159265358979323846;

// Order in which the spots of one screen cell take ink: the rank of a
// round-dot spot function, so that a coverage of c inks exactly the fraction
// c of the cell.
std::vector<float> ThresholdCell() {
    std::vector<std::pair<double, int>> spots;
    for (int y = 0; y < kTile; ++y) {
        for (int x = 0; x < kTile; ++x) {
            const double dx = (x + 0.5) / kTile * 2 - 1, dy = (y + 0.5) / kTile * 2 - 1;
            spots.push_back({(std::cos(kPi * dx) + std::cos(kPi * dy)) / 2, y * kTile + x});
        }
    }
    std::sort(spots.begin(), spots.end(), [](auto& a, auto& b) { return a.first > b.first; });
    std::vector<float> threshold(kTile * kTile);
    for (size_t rank = 0; rank < spots.size(); ++rank) threshold[spots[rank].second] = float((rank + 0.5) / spots.size());
    return threshold;
}

struct Screen {
    double cosine, sine;
};

Screen ScreenAt(double degrees, double lpi) {
    const double radians = degrees * kPi / 180;
    return {std::cos(radians) * lpi, std::sin(radians) * lpi};
}

// The ink of one screen at a point of the page (inches) for a coverage.
bool Inked(const std::vector<float>& cell, const Screen& screen, double x, double y, float coverage) {
    const double s = x * screen.cosine + y * screen.sine;
    const double t = -x * screen.sine + y * screen.cosine;
    const int i = int((s - std::floor(s)) * kTile) & (kTile - 1);
    const int j = int((t - std::floor(t)) * kTile) & (kTile - 1);
    return cell[j * kTile + i] < coverage;
}

// The photograph, sampled with bilinear interpolation at any point.
class Photo {
public:
    explicit Photo(const std::string& path) {
        auto reader = cli::OpenRaster(path);
        const RasterInfo& info = reader->Info();
        if (info.samples != 3 || info.bits != 8) cli::Fail(path + ": the photograph must be 8-bit RGB");
        width_ = info.width;
        height_ = info.height;
        pixels_.resize(info.RowBytes() * height_);
        for (uint32_t y = 0; y < height_; ++y) reader->ReadRow(&pixels_[y * info.RowBytes()]);
    }

    // Colour at (u, v) in [0, 1) of the photograph's width and height, each channel 0 to 1.
    void At(double u, double v, float rgb[3]) const {
        const double x = std::clamp(u * width_ - 0.5, 0.0, width_ - 1.0), y = std::clamp(v * height_ - 0.5, 0.0, height_ - 1.0);
        const uint32_t x0 = uint32_t(x), y0 = uint32_t(y);
        const uint32_t x1 = std::min(x0 + 1, width_ - 1), y1 = std::min(y0 + 1, height_ - 1);
        const double fx = x - x0, fy = y - y0;
        for (int c = 0; c < 3; ++c) {
            const double top = Pixel(x0, y0, c) * (1 - fx) + Pixel(x1, y0, c) * fx;
            const double bottom = Pixel(x0, y1, c) * (1 - fx) + Pixel(x1, y1, c) * fx;
            rgb[c] = float((top * (1 - fy) + bottom * fy) / 255.0);
        }
    }

    double Aspect() const { return double(height_) / width_; }

private:
    double Pixel(uint32_t x, uint32_t y, int c) const { return pixels_[(size_t(y) * width_ + x) * 3 + c]; }
    uint32_t width_ = 0, height_ = 0;
    std::vector<uint8_t> pixels_;
};

struct Settings {
    std::string photo, output;
    double dpi = 600, lpi = 150, widthInches = 1.5, heightInches = 0;
    int oversample = 3;
    bool gray = false;
};

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr, "descreen-sample: %s\nusage: descreen-sample PHOTO.png OUTPUT.tif [--dpi 600] [--lpi 150] "
                         "[--width-in 1.5] [--height-in H] [--oversample 3] [--gray]\n", why);
    std::exit(2);
}

Settings Parse(int argc, char** argv) {
    Settings settings;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() {
            if (i + 1 >= argc) Usage("a flag wants a value");
            const double number = std::atof(argv[++i]);
            if (!(number > 0)) Usage("flag values are positive numbers");
            return number;
        };
        if (arg == "--dpi") settings.dpi = value();
        else if (arg == "--lpi") settings.lpi = value();
        else if (arg == "--width-in") settings.widthInches = value();
        else if (arg == "--height-in") settings.heightInches = value();
        else if (arg == "--oversample") settings.oversample = std::clamp(int(value()), 1, 8);
        else if (arg == "--gray") settings.gray = true;
        else if (arg.rfind("--", 0) == 0) Usage(("unknown flag " + arg).c_str());
        else files.push_back(arg);
    }
    if (files.size() != 2) Usage("PHOTO and OUTPUT are required");
    settings.photo = files[0];
    settings.output = files[1];
    return settings;
}

void Make(const Settings& settings) {
    const Photo photo(settings.photo);
    const double heightInches = settings.heightInches > 0 ? settings.heightInches : settings.widthInches * photo.Aspect();
    RasterInfo info;
    info.format = cli::FileFormat::Tiff;
    info.width = uint32_t(std::lround(settings.widthInches * settings.dpi));
    info.height = uint32_t(std::lround(heightInches * settings.dpi));
    info.samples = settings.gray ? 1 : 3;
    info.bits = 8;
    info.xDpi = info.yDpi = settings.dpi;
    info.tiff.compression = 8;  // Deflate
    info.tiff.predictor = 2;
    auto writer = cli::CreateRaster(settings.output, info);

    const std::vector<float> cell = ThresholdCell();
    // Cyan, magenta, yellow, black.
    const Screen screens[4] = {ScreenAt(15, settings.lpi), ScreenAt(75, settings.lpi), ScreenAt(0, settings.lpi),
                               ScreenAt(45, settings.lpi)};
    // How much of the red, green and blue light each ink takes away.
    const float absorbs[4][3] = {{0.85f, 0.25f, 0.05f}, {0.10f, 0.85f, 0.20f}, {0.02f, 0.08f, 0.85f}, {0.92f, 0.92f, 0.92f}};
    const float paper = 0.96f;
    const int n = settings.oversample;
    std::vector<uint8_t> row(info.RowBytes());
    for (uint32_t y = 0; y < info.height; ++y) {
        for (uint32_t x = 0; x < info.width; ++x) {
            // Inks wanted at the pixel's centre.
            float rgb[3];
            photo.At((x + 0.5) / info.width, (y + 0.5) / info.height, rgb);
            float ink[4];
            if (settings.gray) {
                const float light = 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2];
                ink[0] = ink[1] = ink[2] = 0;
                ink[3] = 1 - light;
            } else {
                const float c = 1 - rgb[0], m = 1 - rgb[1], ye = 1 - rgb[2];
                const float k = 0.6f * std::min({c, m, ye});  // part of the gray goes to black ink
                ink[0] = c - k, ink[1] = m - k, ink[2] = ye - k, ink[3] = k;
            }
            // The scanner's pixel sees the mean of the light over its area.
            float light[3] = {0, 0, 0};
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    const double px = (x + (sx + 0.5) / n) / settings.dpi, py = (y + (sy + 0.5) / n) / settings.dpi;
                    float reflect[3] = {paper, paper, paper};
                    for (int i = settings.gray ? 3 : 0; i < 4; ++i) {
                        if (!Inked(cell, screens[i], px, py, ink[i])) continue;
                        for (int c = 0; c < 3; ++c) reflect[c] *= 1 - absorbs[i][c];
                    }
                    for (int c = 0; c < 3; ++c) light[c] += reflect[c];
                }
            }
            for (int c = 0; c < info.samples; ++c) {
                const float mean = settings.gray ? (0.299f * light[0] + 0.587f * light[1] + 0.114f * light[2]) : light[c];
                const float value = mean / float(n * n) * 255.0f;
                row[size_t(x) * info.samples + c] = uint8_t(std::clamp(std::lround(value), 0L, 255L));
            }
        }
        writer->WriteRow(row.data());
    }
    writer->Finish();
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = Parse(argc, argv);
    try {
        Make(settings);
    } catch (const cli::Failure& failure) {
        std::fprintf(stderr, "descreen-sample: %s\n", failure.what());
        return 1;
    }
    return 0;
}
