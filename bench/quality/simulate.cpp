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
// The elliptical dot weighs one axis more, so that the dots join into
// chains along the other in the middle tones.
double Spot(double u, double v, bool elliptical) {
    const double a = elliptical ? 0.65 : 0.5;
    return a * std::cos(2 * kPi * u) + (1 - a) * std::cos(2 * kPi * v);
}

// Thresholds that give each ink coverage exactly: ink where Spot > T(t).
class Coverage {
public:
    explicit Coverage(bool elliptical) {
        constexpr int kGrid = 512;
        std::vector<double> spots;
        spots.reserve(kGrid * kGrid);
        for (int j = 0; j < kGrid; ++j) {
            for (int i = 0; i < kGrid; ++i) spots.push_back(Spot((i + 0.5) / kGrid, (j + 0.5) / kGrid, elliptical));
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

const Coverage& TheCoverage(bool elliptical) {
    static const Coverage round(false), chain(true);
    return elliptical ? chain : round;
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

// The solid layer at a page position in image pixels: its mask
// interpolated at solidScale times the image's resolution, above one half.
bool Solid(const Page& page, double px, double py) {
    const Image& mask = page.solid;
    if (mask.width == 0) return false;
    const double fx = std::clamp(px * page.solidScale - 0.5, 0.0, mask.width - 1.0);
    const double fy = std::clamp(py * page.solidScale - 0.5, 0.0, mask.height - 1.0);
    const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
    const int x1 = std::min(x0 + 1, mask.width - 1), y1 = std::min(y0 + 1, mask.height - 1);
    const double ax = fx - x0, ay = fy - y0;
    const double top = mask.at(x0, y0, 0) + ax * (mask.at(x1, y0, 0) - mask.at(x0, y0, 0));
    const double bottom = mask.at(x0, y1, 0) + ax * (mask.at(x1, y1, 0) - mask.at(x0, y1, 0));
    return top + ay * (bottom - top) > 0.5;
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

PrintedScan PrintAndScan(const Page& page, const PrintSetup& setup) {
    const Image source = setup.colour ? page.image : ToGray(page.image);
    const int channels = source.channels;
    const double res = setup.scanResolution;
    const int width = static_cast<int>(source.width / setup.pagePpi * res);
    const int height = static_cast<int>(source.height / setup.pagePpi * res);
    const int s = std::max(1, setup.plateResolution / setup.scanResolution);
    const std::vector<double> angles = ScreenAngles(setup.colour);
    std::vector<double> cosines, sines;
    for (double angle : angles) {
        cosines.push_back(std::cos(angle * kPi / 180.0));
        sines.push_back(std::sin(angle * kPi / 180.0));
    }
    const Coverage& coverage = TheCoverage(setup.elliptical);
    // The page turned about its centre: scan position to page position.
    const double turnCos = std::cos(setup.rotation * kPi / 180.0), turnSin = std::sin(setup.rotation * kPi / 180.0);
    const double centreX = width / res / 2, centreY = height / res / 2;
    // The plate printed off register, and by how much (inches along x).
    const std::size_t offPlate = setup.colour ? 1 : 0;
    const double offset = setup.misregistered ? 1.0 / res : 0.0;
    auto gain = [&](double c) { return std::clamp(c + 4 * setup.dotGain * c * (1 - c), 0.0, 1.0); };

    Image print(width, height, channels);
    PrintedScan result;
    result.contone = Image(width, height, channels);
    ParallelFor(height, [&](int j) {
        float tone[3];
        for (int i = 0; i < width; ++i) {
            double reflect[3] = {0, 0, 0}, plain[3] = {0, 0, 0};
            for (int b = 0; b < s; ++b) {
                for (int a = 0; a < s; ++a) {
                    const double sx = (i + (a + 0.5) / s) / res - centreX;  // inches from the centre
                    const double sy = (j + (b + 0.5) / s) / res - centreY;
                    const double x = centreX + turnCos * sx - turnSin * sy;
                    const double y = centreY + turnSin * sx + turnCos * sy;
                    const bool solid = Solid(page, x * setup.pagePpi, y * setup.pagePpi);
                    Tone(source, x * setup.pagePpi, y * setup.pagePpi, tone);
                    for (int c = 0; c < channels; ++c) plain[c] += solid ? 0.0 : tone[c];
                    if (solid) continue;  // black ink: nothing reflected
                    // Ink coverages: black alone for gray; for colour, cyan,
                    // magenta, yellow with half the common part as black.
                    // The plate off register prints the tone of its own
                    // position.
                    auto inksAt = [&](const float* t, double* inks) {
                        if (!setup.colour) {
                            inks[0] = 1.0 - t[0];
                            return;
                        }
                        const double c = 1.0 - t[0], m = 1.0 - t[1], ye = 1.0 - t[2];
                        const double k = 0.5 * std::min({c, m, ye});
                        const double rest = k < 1.0 ? 1.0 - k : 1.0;
                        inks[0] = (c - k) / rest;
                        inks[1] = (m - k) / rest;
                        inks[2] = (ye - k) / rest;
                        inks[3] = k;
                    };
                    double inks[4];
                    inksAt(tone, inks);
                    if (offset != 0) {
                        float shifted[3];
                        double other[4];
                        Tone(source, (x - offset) * setup.pagePpi, y * setup.pagePpi, shifted);
                        inksAt(shifted, other);
                        inks[offPlate] = other[offPlate];
                    }
                    bool on[4] = {false, false, false, false};
                    for (std::size_t n = 0; n < angles.size(); ++n) {
                        const double px = n == offPlate ? x - offset : x;
                        const double u = (px * cosines[n] + y * sines[n]) * setup.ruling;
                        const double v = (-px * sines[n] + y * cosines[n]) * setup.ruling;
                        on[n] = Spot(u, v, setup.elliptical) > coverage.Threshold(gain(inks[n]));
                    }
                    if (!setup.colour) {
                        reflect[0] += on[0] ? 0.0 : 1.0;
                    } else {
                        const double black = on[3] ? 0.0 : 1.0;
                        reflect[0] += (on[0] ? 0.0 : 1.0) * black;
                        reflect[1] += (on[1] ? 0.0 : 1.0) * black;
                        reflect[2] += (on[2] ? 0.0 : 1.0) * black;
                    }
                }
            }
            for (int c = 0; c < channels; ++c) {
                print.at(i, j, c) = static_cast<float>(255.0 * reflect[c] / (s * s));
                result.contone.at(i, j, c) = static_cast<float>(255.0 * plain[c] / (s * s));
            }
        }
    });

    // The scanner's optics blur in its own pixels: at 600 per inch and above
    // by opticalSigma of 600-per-inch pixels.
    Image blurred = GaussianBlur(print, setup.opticalSigma * std::max(1.0, res / 600.0));
    for (std::size_t k = 0; k < blurred.v.size(); ++k) {
        blurred.v[k] += static_cast<float>(setup.noise * Gaussian(setup.seed, static_cast<uint32_t>(k)));
    }
    result.scan = ToRaster(blurred, setup.bits);
    return result;
}

}  // namespace quality
