#include "simulate.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "filters.h"
#include "parallel.h"

namespace quality {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The round dot: high at the cell centres, low between them, so that ink
// grows from round dots in the highlights to round holes in the shadows.
double Spot(double u, double v) { return 0.5 * (std::cos(2 * kPi * u) + std::cos(2 * kPi * v)); }

// Thresholds that give each ink coverage exactly: ink where Spot > T(t).
class Coverage {
public:
    Coverage() {
        constexpr int kGrid = 512;
        std::vector<double> spots;
        spots.reserve(kGrid * kGrid);
        for (int j = 0; j < kGrid; ++j) {
            for (int i = 0; i < kGrid; ++i) spots.push_back(Spot((i + 0.5) / kGrid, (j + 0.5) / kGrid));
        }
        std::sort(spots.begin(), spots.end(), std::greater<double>());
        for (int k = 0; k <= kSteps; ++k) {
            const std::size_t index = static_cast<std::size_t>(k) * spots.size() / kSteps;
            thresholds_[k] = index == 0 ? 1.0 + 1e-9 : (index >= spots.size() ? -1.0 - 1e-9 : spots[index - 1] - 1e-12);
        }
    }
    double Threshold(double coverage) const {
        const double position = std::clamp(coverage, 0.0, 1.0) * kSteps;
        const int k = std::min(static_cast<int>(position), kSteps - 1);
        const double f = position - k;
        return thresholds_[k] + f * (thresholds_[k + 1] - thresholds_[k]);
    }

private:
    static constexpr int kSteps = 1024;
    std::array<double, kSteps + 1> thresholds_{};
};

const Coverage& TheCoverage() {
    static const Coverage coverage;
    return coverage;
}

// The original at a page position in its own pixels (centres at +0.5),
// bilinear, edges repeated; samples on the 0 to 1 scale.
void Tone(const Image& image, double px, double py, float* out) {
    const double fx = std::clamp(px - 0.5, 0.0, image.width - 1.0);
    const double fy = std::clamp(py - 0.5, 0.0, image.height - 1.0);
    const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
    const int x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
    const float ax = static_cast<float>(fx - x0), ay = static_cast<float>(fy - y0);
    for (int c = 0; c < image.channels; ++c) {
        const float top = image.at(x0, y0, c) + ax * (image.at(x1, y0, c) - image.at(x0, y0, c));
        const float bottom = image.at(x0, y1, c) + ax * (image.at(x1, y1, c) - image.at(x0, y1, c));
        out[c] = (top + ay * (bottom - top)) / 255.0f;
    }
}

uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// A standard normal value that depends only on the seed and the index.
double Gaussian(uint32_t seed, uint32_t index) {
    const uint32_t a = Hash(index * 2 + Hash(seed)), b = Hash(index * 2 + 1 + Hash(seed + 7));
    const double u1 = (a + 1.0) / 4294967297.0, u2 = b / 4294967296.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * kPi * u2);
}

}  // namespace

std::vector<double> ScreenAngles(bool colour) {
    if (!colour) return {45.0};
    return {15.0, 75.0, 0.0, 45.0};
}

PrintedScan PrintAndScan(const Image& original, const PrintSetup& setup) {
    const Image source = setup.colour ? original : ToGray(original);
    const int channels = source.channels;
    const double res = setup.scanResolution;
    const int width = static_cast<int>(source.width / setup.pagePpi * res);
    const int height = static_cast<int>(source.height / setup.pagePpi * res);
    const int s = setup.supersample;
    const std::vector<double> angles = ScreenAngles(setup.colour);
    std::vector<double> cosines, sines;
    for (double angle : angles) {
        cosines.push_back(std::cos(angle * kPi / 180.0));
        sines.push_back(std::sin(angle * kPi / 180.0));
    }
    const Coverage& coverage = TheCoverage();

    Image print(width, height, channels);
    PrintedScan result;
    result.contone = Image(width, height, channels);
    ParallelFor(height, [&](int j) {
        float tone[3];
        for (int i = 0; i < width; ++i) {
            double reflect[3] = {0, 0, 0}, plain[3] = {0, 0, 0};
            for (int b = 0; b < s; ++b) {
                for (int a = 0; a < s; ++a) {
                    const double x = (i + (a + 0.5) / s) / res;  // inches
                    const double y = (j + (b + 0.5) / s) / res;
                    Tone(source, x * setup.pagePpi, y * setup.pagePpi, tone);
                    // Ink coverages: black alone for gray; for colour, cyan,
                    // magenta, yellow with half the common part as black.
                    double inks[4];
                    if (!setup.colour) {
                        inks[0] = 1.0 - tone[0];
                    } else {
                        const double c = 1.0 - tone[0], m = 1.0 - tone[1], ye = 1.0 - tone[2];
                        const double k = 0.5 * std::min({c, m, ye});
                        const double rest = k < 1.0 ? 1.0 - k : 1.0;
                        inks[0] = (c - k) / rest;
                        inks[1] = (m - k) / rest;
                        inks[2] = (ye - k) / rest;
                        inks[3] = k;
                    }
                    bool on[4] = {false, false, false, false};
                    for (std::size_t n = 0; n < angles.size(); ++n) {
                        const double u = (x * cosines[n] + y * sines[n]) * setup.ruling;
                        const double v = (-x * sines[n] + y * cosines[n]) * setup.ruling;
                        on[n] = Spot(u, v) > coverage.Threshold(inks[n]);
                    }
                    if (!setup.colour) {
                        reflect[0] += on[0] ? 0.0 : 1.0;
                    } else {
                        const double black = on[3] ? 0.0 : 1.0;
                        reflect[0] += (on[0] ? 0.0 : 1.0) * black;
                        reflect[1] += (on[1] ? 0.0 : 1.0) * black;
                        reflect[2] += (on[2] ? 0.0 : 1.0) * black;
                    }
                    for (int c = 0; c < channels; ++c) plain[c] += tone[c];
                }
            }
            for (int c = 0; c < channels; ++c) {
                print.at(i, j, c) = static_cast<float>(255.0 * reflect[c] / (s * s));
                result.contone.at(i, j, c) = static_cast<float>(255.0 * plain[c] / (s * s));
            }
        }
    });

    Image blurred = GaussianBlur(print, setup.opticalSigma);
    for (std::size_t k = 0; k < blurred.v.size(); ++k) {
        blurred.v[k] += static_cast<float>(setup.noise * Gaussian(setup.seed, static_cast<uint32_t>(k)));
    }
    result.scan = ToRaster(blurred);
    return result;
}

}  // namespace quality
