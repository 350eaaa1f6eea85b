/*
 * Measures how close a result image comes to its reference, with four independent figures gathered
 * by Score. Two are general fidelity measures, one measures what is left of a periodic screen
 * pattern, and one compares edge strength. The pattern measure needs a list of frequencies, which
 * callers can get beforehand from ScreenFrequencies for the resolution of the images being
 * compared. The loops take their bounds from one image and index the other alike, so both must
 * have the same width, height and channel count.
 */
#include "scores.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "filters.h"

namespace quality {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Wraps a frequency to its alias in [-0.5, 0.5): 0.75 becomes -0.25, and 0.5 itself becomes -0.5.
double Fold(double f) { return f - std::floor(f + 0.5); }

double Psnr(const Image& a, const Image& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.v.size(); ++i) sum += (a.v[i] - b.v[i]) * double(a.v[i] - b.v[i]);
    const double mse = sum / a.v.size();
    // Identical images would divide by zero, so they get a fixed 99 dB. Otherwise a mean squared
    // error of 65.025 gives 30 dB.
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

Image Product(const Image& a, const Image& b) {
    Image out = a;
    for (std::size_t i = 0; i < a.v.size(); ++i) out.v[i] = a.v[i] * b.v[i];
    return out;
}

double Ssim(const Image& a, const Image& b) {
    const std::vector<float> window = GaussianTaps(1.5);
    const Image ma = ConvolveSeparable(a, window), mb = ConvolveSeparable(b, window);
    const Image saa = ConvolveSeparable(Product(a, a), window), sbb = ConvolveSeparable(Product(b, b), window);
    const Image sab = ConvolveSeparable(Product(a, b), window);
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double sum = 0;
    for (std::size_t i = 0; i < a.v.size(); ++i) {
        const double mua = ma.v[i], mub = mb.v[i];
        // Variance and covariance come from blurred products less the product of the blurred
        // means, so all five blurs must use the same window.
        const double va = saa.v[i] - mua * mua, vb = sbb.v[i] - mub * mub, cov = sab.v[i] - mua * mub;
        sum += ((2 * mua * mub + c1) * (2 * cov + c2)) / ((mua * mua + mub * mub + c1) * (va + vb + c2));
    }
    return sum / a.v.size();
}

// Amplitude of the strongest sinusoid near (fx, fy) in the Hann-windowed
// error of one sample position: the DFT taken at the frequency and half a
// bin either side in each direction.
double Amplitude(const Image& error, int c, double fx, double fy) {
    const int w = error.width, h = error.height;
    std::vector<double> wx(w), wy(h);
    double wsum = 0;
    for (int x = 0; x < w; ++x) wx[x] = 0.5 - 0.5 * std::cos(2 * kPi * (x + 0.5) / w);
    for (int y = 0; y < h; ++y) wy[y] = 0.5 - 0.5 * std::cos(2 * kPi * (y + 0.5) / h);
    double sx = 0, sy = 0;
    for (double v : wx) sx += v;
    for (double v : wy) sy += v;
    wsum = sx * sy;
    double best = 0;
    // The half-bin steps catch a peak lying slightly off the nominal frequency; at width 400 a
    // step is 0.00125 cycles per pixel.
    for (int dx = -1; dx <= 1; ++dx) {
        const double gx = fx + dx * 0.5 / w;
        // Each row transformed along x once, then every fy offset.
        std::vector<std::complex<double>> rows(h);
        std::vector<std::complex<double>> phase(w);
        for (int x = 0; x < w; ++x) phase[x] = std::polar(wx[x], -2 * kPi * gx * x);
        for (int y = 0; y < h; ++y) {
            std::complex<double> sum = 0;
            for (int x = 0; x < w; ++x) sum += phase[x] * double(error.at(x, y, c));
            rows[y] = sum * wy[y];
        }
        for (int dy = -1; dy <= 1; ++dy) {
            const double gy = fy + dy * 0.5 / h;
            std::complex<double> sum = 0;
            for (int y = 0; y < h; ++y) sum += rows[y] * std::polar(1.0, -2 * kPi * gy * y);
            // A real sinusoid splits its amplitude between +f and -f, hence the factor 2; dividing
            // by the window's sum undoes the Hann weighting.
            best = std::max(best, 2.0 * std::abs(sum) / wsum);
        }
    }
    return best;
}

double Residual(const Image& result, const Image& reference, const std::vector<std::pair<double, double>>& freqs) {
    Image error = result;
    for (std::size_t i = 0; i < error.v.size(); ++i) error.v[i] -= reference.v[i];
    double energy = 0;
    for (int c = 0; c < error.channels; ++c) {
        for (const auto& [fx, fy] : freqs) {
            const double a = Amplitude(error, c, fx, fy);
            // A sinusoid of amplitude a has mean square a * a / 2. Powers add up over the
            // frequencies, so a frequency listed twice would count twice.
            energy += a * a / 2;
        }
    }
    return std::sqrt(energy / error.channels);
}

// Least-squares slope of the result's gradients against the reference's: halving the contrast
// gives 0.5, and gradients unrelated to the reference add little. A flat reference has no
// gradients to compare and yields 1.
double Sharpness(const Image& result, const Image& reference) {
    double cross = 0, own = 0;
    for (int y = 0; y + 1 < reference.height; ++y) {
        for (int x = 0; x + 1 < reference.width; ++x) {
            for (int c = 0; c < reference.channels; ++c) {
                const double rx = reference.at(x + 1, y, c) - reference.at(x, y, c);
                const double ry = reference.at(x, y + 1, c) - reference.at(x, y, c);
                const double gx = result.at(x + 1, y, c) - result.at(x, y, c);
                const double gy = result.at(x, y + 1, c) - result.at(x, y, c);
                cross += rx * gx + ry * gy;
                own += rx * rx + ry * ry;
            }
        }
    }
    return own > 0 ? cross / own : 1.0;
}

}  // namespace

std::vector<std::pair<double, double>> ScreenFrequencies(int ruling, int outputResolution,
                                                         const std::vector<double>& angles) {
    std::vector<std::pair<double, double>> out;
    const double f = static_cast<double>(ruling) / outputResolution;
    const int orders[][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}, {2, 0}, {0, 2}};
    for (double angle : angles) {
        const double c = std::cos(angle * kPi / 180), s = std::sin(angle * kPi / 180);
        for (const auto& order : orders) {
            const double u = order[0], v = order[1];
            // With ruling 150 at 200 per inch and angle 0, order (1, 0) lies at 0.75, folds to
            // -0.25 and is then flipped to 0.25.
            double fx = Fold(f * (u * c - v * s)), fy = Fold(f * (u * s + v * c));
            if (std::hypot(fx, fy) < 0.01) continue;  // on the mean: not a pattern
            // A real image has equal amplitude at f and -f, so one of each pair is kept; this must
            // precede the duplicate test.
            if (fy < 0 || (fy == 0 && fx < 0)) { fx = -fx; fy = -fy; }
            bool seen = false;
            for (const auto& [gx, gy] : out) seen = seen || std::hypot(gx - fx, gy - fy) < 1e-3;
            if (!seen) out.emplace_back(fx, fy);
        }
    }
    return out;
}

Scores Score(const Image& result, const Image& reference, const std::vector<std::pair<double, double>>& frequencies) {
    Scores scores;
    scores.psnr = Psnr(result, reference);
    scores.ssim = Ssim(result, reference);
    scores.residual = Residual(result, reference, frequencies);
    scores.sharpness = Sharpness(result, reference);
    return scores;
}

}  // namespace quality
