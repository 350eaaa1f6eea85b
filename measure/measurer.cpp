#include "measure/measurer.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "measure/fft.h"

namespace measure {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kMaxTiles = 36;
constexpr uint32_t kMinTile = 64;
// Periods coarser than this are taken for picture content, not a screen.
constexpr double kMinLpi = 40;
// Finer than any print is screened: the pattern of something else.
constexpr double kMaxLpi = 500;
// A tile that varies less than this (standard deviation of samples on the
// 0 to 1 scale) is blank paper or solid ink.
constexpr double kFlat = 0.01;
// Peak power over the local background: a candidate fundamental, its
// partner a quarter turn away, a harmonic.
constexpr double kCandidateSnr = 12;
constexpr double kPartnerSnr = 6;
constexpr double kHarmonicSnr = 6;
constexpr int kCandidatesPerTile = 12;
// Tiles of a screen whose peaks are located between the bins.
constexpr size_t kRefineTiles = 5;
// Screens whose rulings differ by less than this share one ruling; angles
// closer than kSameAngle are one screen.
constexpr double kSameRuling = 0.015;
constexpr double kSameAngle = 3.0;
// Below this confidence a candidate is not reported as a screen.
constexpr double kReportConfidence = 0.25;

struct Vec {
    double x = 0, y = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y}; }
double Length(Vec a) { return std::hypot(a.x, a.y); }
// A quarter turn.
Vec Turn(Vec a) { return {-a.y, a.x}; }

// Angle of a frequency vector (x right, y down the page) counter-clockwise
// from the rows as the print is seen, folded into [0, 90).
double FoldedAngle(Vec lpi) {
    double degrees = std::atan2(-lpi.y, lpi.x) * 180.0 / kPi;
    degrees = std::fmod(degrees, 90.0);
    if (degrees < 0) degrees += 90.0;
    if (degrees >= 90.0) degrees -= 90.0;
    return degrees;
}

// Difference of two folded angles, in [-45, 45).
double AngleDifference(double a, double b) {
    double d = std::fmod(a - b, 90.0);
    if (d < -45.0) d += 90.0;
    if (d >= 45.0) d -= 90.0;
    return d;
}

// Bins of a tile's spectrum against lines per inch on the page.
struct Scale {
    double xLpiPerBin, yLpiPerBin;
    Vec ToLpi(Vec bins) const { return {bins.x * xLpiPerBin, bins.y * yLpiPerBin}; }
    Vec ToBins(Vec lpi) const { return {lpi.x / xLpiPerBin, lpi.y / yLpiPerBin}; }
};

// The shortest distance between the quarter-turn orbits of two frequency
// vectors: a screen's four fundamentals are one orbit.
double OrbitDistance(Vec a, Vec b) {
    double best = Length(a - b);
    for (int k = 0; k < 3; ++k) {
        b = Turn(b);
        best = std::min(best, Length(a - b));
    }
    return best;
}

// The Hann window, in the tile's coordinates.
std::vector<double> Window(uint32_t n) {
    std::vector<double> window(n);
    for (uint32_t i = 0; i < n; ++i) window[i] = 0.5 - 0.5 * std::cos(2 * kPi * (i + 0.5) / n);
    return window;
}

// A tile on the 0 to 1 scale, less its mean, windowed, into `plane`.
void WindowTile(const TilePixels& tile, uint32_t n, const std::vector<double>& window, std::vector<double>& plane) {
    const size_t area = size_t(n) * n;
    double sum = 0;
    for (size_t i = 0; i < area; ++i) sum += tile[i];
    const double mean = sum / double(area);
    plane.resize(area);
    for (uint32_t y = 0; y < n; ++y) {
        for (uint32_t x = 0; x < n; ++x) {
            const size_t i = size_t(y) * n + x;
            plane[i] = (tile[i] - mean) / 65535.0 * window[x] * window[y];
        }
    }
}

double Deviation(const TilePixels& tile, uint32_t n) {
    const size_t area = size_t(n) * n;
    double sum = 0, squares = 0;
    for (size_t i = 0; i < area; ++i) {
        const double v = tile[i] / 65535.0;
        sum += v;
        squares += v * v;
    }
    const double mean = sum / double(area);
    return std::sqrt(std::max(0.0, squares / double(area) - mean * mean));
}

// The buffers of one page's measurement, made once: a page needs a few
// dozen transforms, and fresh pages of memory for each would cost more
// than the transforms.
struct Workspace {
    std::vector<double> a, b;  // windowed tiles
    std::vector<std::complex<double>> data, scratch;
    std::array<std::vector<double>, 2> power;
};

// The power spectra of the two windowed tiles a and b (or of a alone) from
// one complex transform of A + iB: |A(k)|^2 = |Z(k) + conj Z(-k)|^2 / 4 and
// |B(k)|^2 = |Z(k) - conj Z(-k)|^2 / 4.
void PowerSpectra(Workspace& work, bool pair, const Fft& fft) {
    const uint32_t n = fft.Size();
    const size_t area = size_t(n) * n;
    const std::vector<double>& a = work.a;
    const std::vector<double>* b = pair ? &work.b : nullptr;
    std::vector<std::complex<double>>& data = work.data;
    data.resize(area);
    for (size_t i = 0; i < area; ++i) data[i] = {a[i], b ? (*b)[i] : 0.0};
    fft.Transform2d(data.data(), work.scratch);
    std::array<std::vector<double>, 2>& power = work.power;
    power[0].resize(area);
    if (b) power[1].resize(area);
    for (uint32_t ky = 0; ky < n; ++ky) {
        for (uint32_t kx = 0; kx < n; ++kx) {
            const std::complex<double> z = data[size_t(ky) * n + kx];
            const std::complex<double> mirror = std::conj(data[size_t((n - ky) & (n - 1)) * n + ((n - kx) & (n - 1))]);
            power[0][size_t(ky) * n + kx] = 0.25 * std::norm(z + mirror);
            if (b) power[1][size_t(ky) * n + kx] = 0.25 * std::norm(z - mirror);
        }
    }
}

// The power spectrum of a tile; bin (kx, ky) for any integers, the
// spectrum being periodic.
class Spectrum {
public:
    Spectrum(uint32_t n, const std::vector<double>& power) : n_(n), power_(power) {}

    uint32_t Size() const { return n_; }
    const double* Row(int ky) const { return &power_[size_t(ky & int(n_ - 1)) * n_]; }
    double At(int kx, int ky) const { return power_[size_t(ky & int(n_ - 1)) * n_ + size_t(kx & int(n_ - 1))]; }

    // The median power of the square rings 3 and 4 bins around a bin: the
    // level a peak there stands out from.
    double Background(int kx, int ky) const {
        double ring[56];
        int count = 0;
        for (int r = 3; r <= 4; ++r) {
            for (int d = -r; d < r; ++d) {
                ring[count++] = At(kx + d, ky - r);
                ring[count++] = At(kx + r, ky + d);
                ring[count++] = At(kx - d, ky + r);
                ring[count++] = At(kx - r, ky - d);
            }
        }
        std::nth_element(ring, ring + count / 2, ring + count);
        return std::max(ring[count / 2], 1e-300);
    }

    bool IsLocalMaximum(int kx, int ky) const {
        const double here = At(kx, ky);
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if ((dx != 0 || dy != 0) && At(kx + dx, ky + dy) >= here) return false;
            }
        }
        return true;
    }

    // The strongest bin within one bin of `near`.
    std::array<int, 2> StrongestNear(Vec near) const {
        const int cx = int(std::lround(near.x)), cy = int(std::lround(near.y));
        std::array<int, 2> best = {cx, cy};
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (At(cx + dx, cy + dy) > At(best[0], best[1])) best = {cx + dx, cy + dy};
            }
        }
        return best;
    }

    double Snr(int kx, int ky) const { return At(kx, ky) / Background(kx, ky); }

    // A peak's position between the bins: a parabola through the logarithms
    // of the power along each axis (the window's main lobe is near a Gaussian).
    Vec Interpolate(int kx, int ky) const {
        auto offset = [](double before, double here, double after) {
            if (before <= 0 || here <= 0 || after <= 0) return 0.0;
            const double a = std::log(before), b = std::log(here), c = std::log(after);
            const double curve = a - 2 * b + c;
            if (curve >= 0) return 0.0;
            return std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
        };
        return {kx + offset(At(kx - 1, ky), At(kx, ky), At(kx + 1, ky)),
                ky + offset(At(kx, ky - 1), At(kx, ky), At(kx, ky + 1))};
    }

    // How much of the power (leaving out the lowest bins) lies above a
    // quarter of the sampling frequency's half, and how flat the spectrum
    // is there (geometric over arithmetic mean: about 0.56 for noise, far
    // less for lines). A stochastic screen puts most of its power there, as
    // noise; a fine regular texture as lines.
    struct HighBand {
        double share = 0, flatness = 0;
    };
    HighBand High() const {
        const int half = int(n_ / 2);
        const double low2 = std::pow(0.125 * n_, 2), top2 = std::pow(0.45 * n_, 2), dc2 = 4.0;
        // Every third bin each way is plenty for these sums.
        double high = 0, all = 0, logs = 0;
        size_t count = 0;
        for (int ky = -half; ky < half; ky += 3) {
            for (int kx = -half; kx < half; kx += 3) {
                const double r2 = double(kx) * kx + double(ky) * ky;
                if (r2 <= dc2) continue;
                const double p = At(kx, ky);
                all += p;
                if (r2 <= low2) continue;
                high += p;
                if (r2 <= top2) {
                    logs += std::log(std::max(p, 1e-300));
                    ++count;
                }
            }
        }
        HighBand band;
        if (all <= 0 || count == 0) return band;
        band.share = high / all;
        double mean = 0;
        for (int ky = -half; ky < half; ky += 3) {
            for (int kx = -half; kx < half; kx += 3) {
                const double r2 = double(kx) * kx + double(ky) * ky;
                if (r2 > low2 && r2 <= top2) mean += At(kx, ky);
            }
        }
        mean /= double(count);
        band.flatness = mean > 0 ? std::exp(logs / double(count)) / mean : 0.0;
        return band;
    }

private:
    uint32_t n_;
    const std::vector<double>& power_;
};

// A screen as one tile shows it: two fundamentals a quarter turn apart, in bins.
struct Hypothesis {
    uint32_t tile = 0;
    Vec p, q;
    double strength = 0;  // power at p and q
    double snr = 0;       // the weaker of the two
    bool harmonic = false;
};

struct TileResult {
    bool content = false;
    double highShare = 0, flatness = 0;
    double deviation = 0;
    std::vector<Hypothesis> hypotheses;
};

// The summed power of the tile's transform at frequencies between the bins:
// at `centre` (bins) and `step` bins either side of it along each axis.
struct Stencil {
    double centre, left, right, up, down;
};

Stencil PowerAround(const std::vector<double>& plane, uint32_t n, Vec centre, double step) {
    std::vector<std::complex<double>> across[3], down[3];
    for (int j = 0; j < 3; ++j) {
        across[j].resize(n);
        down[j].resize(n);
        const double fx = centre.x + (j - 1) * step, fy = centre.y + (j - 1) * step;
        for (uint32_t i = 0; i < n; ++i) {
            const double ax = -2 * kPi * fx * i / n, ay = -2 * kPi * fy * i / n;
            across[j][i] = {std::cos(ax), std::sin(ax)};
            down[j][i] = {std::cos(ay), std::sin(ay)};
        }
    }
    std::vector<std::complex<double>> rows[3];
    for (auto& r : rows) r.assign(n, 0.0);
    {
        // Transform of each row at the three horizontal frequencies.
        for (uint32_t y = 0; y < n; ++y) {
            const double* line = &plane[size_t(y) * n];
            for (int j = 0; j < 3; ++j) {
                double re = 0, im = 0;
                for (uint32_t x = 0; x < n; ++x) {
                    re += line[x] * across[j][x].real();
                    im += line[x] * across[j][x].imag();
                }
                rows[j][y] = {re, im};
            }
        }
        auto column = [&](const std::vector<std::complex<double>>& r, const std::vector<std::complex<double>>& twiddle) {
            double re = 0, im = 0;
            for (uint32_t y = 0; y < n; ++y) {
                re += r[y].real() * twiddle[y].real() - r[y].imag() * twiddle[y].imag();
                im += r[y].real() * twiddle[y].imag() + r[y].imag() * twiddle[y].real();
            }
            return re * re + im * im;
        };
        return Stencil{column(rows[1], down[1]), column(rows[0], down[1]), column(rows[2], down[1]), column(rows[1], down[0]),
                       column(rows[1], down[2])};
    }
}

// Moves a fundamental found between the bins to the maximum of the tile's
// transform: two rounds of a parabola through the logarithms of the power,
// the second over a narrower stencil. The window's main lobe is symmetric,
// so a stencil centred on the peak has no pull either way.
Vec RefinePeak(const std::vector<double>& plane, uint32_t n, Vec start) {
    Vec at = start;
    for (double step : {0.25, 0.06}) {
        const Stencil s = PowerAround(plane, n, at, step);
        auto offset = [step](double before, double here, double after) {
            if (before <= 0 || here <= 0 || after <= 0) return 0.0;
            const double a = std::log(before), b = std::log(here), c = std::log(after);
            const double curve = a - 2 * b + c;
            if (curve >= 0) return 0.0;
            return std::clamp(0.5 * (a - c) / curve, -1.0, 1.0) * step;
        };
        at.x += offset(s.left, s.centre, s.right);
        at.y += offset(s.up, s.centre, s.down);
    }
    return at;
}

// Harmonics of a screen as multiples of its two fundamentals. A flat 50 %
// tint has only those with m + n odd; high harmonics fold back past the
// sampling frequency's half and are looked for where they land.
constexpr int kHarmonics[][2] = {{1, 1}, {1, -1}, {2, 0}, {0, 2}, {2, 1}, {1, 2}, {2, -1}, {1, -2}, {3, 0}, {0, 3}};

// Folds a frequency (bins) into [-n/2, n/2) on both axes.
Vec Fold(Vec v, uint32_t n) {
    auto fold = [n](double k) { return k - double(n) * std::floor(k / double(n) + 0.5); };
    return {fold(v.x), fold(v.y)};
}

// Looks for screens in one tile's spectrum.
void AnalyseTile(uint32_t index, const Spectrum& spectrum, const Scale& scale, TileResult& result) {
    const uint32_t n = spectrum.Size();
    const Spectrum::HighBand band = spectrum.High();
    result.highShare = band.share;
    result.flatness = band.flatness;

    // Candidate fundamentals: the strongest local maxima of the upper half
    // plane, ranked by power (two screens in one channel make prominent
    // but weaker peaks between them).
    struct Candidate {
        int kx, ky;
        double power, snr;
    };
    std::vector<Candidate> maxima;
    const int edge = int(n / 2) - 2;
    const double minLpi2 = kMinLpi * kMinLpi;
    const int mask = int(n) - 1;
    for (int ky = 0; ky <= edge; ++ky) {
        const double* above = spectrum.Row(ky - 1);
        const double* here = spectrum.Row(ky);
        const double* below = spectrum.Row(ky + 1);
        const double rowLpi = ky * scale.yLpiPerBin;
        for (int kx = -edge; kx <= edge; ++kx) {
            if (ky == 0 && kx <= 0) continue;
            const int u = kx & mask, left = (kx - 1) & mask, right = (kx + 1) & mask;
            const double p = here[u];
            // A strict local maximum of its eight neighbours.
            if (p <= here[left] || p <= here[right] || p <= above[u] || p <= below[u] || p <= above[left] ||
                p <= above[right] || p <= below[left] || p <= below[right])
                continue;
            const double columnLpi = kx * scale.xLpiPerBin;
            if (columnLpi * columnLpi + rowLpi * rowLpi < minLpi2) continue;
            maxima.push_back({kx, ky, p, 0.0});
        }
    }
    const size_t searched = std::min(maxima.size(), 8 * size_t(kCandidatesPerTile));
    std::partial_sort(maxima.begin(), maxima.begin() + searched, maxima.end(), [](const Candidate& a, const Candidate& b) {
        return a.power > b.power || (a.power == b.power && (a.ky < b.ky || (a.ky == b.ky && a.kx < b.kx)));
    });
    // The strongest maxima that stand out from their surroundings; the
    // search ends well before the noise.
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < searched; ++i) {
        Candidate c = maxima[i];
        c.snr = spectrum.Snr(c.kx, c.ky);
        if (c.snr < kCandidateSnr) continue;
        candidates.push_back(c);
        if (candidates.size() == size_t(kCandidatesPerTile)) break;
    }

    const double minBins = kMinLpi / std::max(scale.xLpiPerBin, scale.yLpiPerBin);
    for (const Candidate& candidate : candidates) {
        const Vec p = spectrum.Interpolate(candidate.kx, candidate.ky);
        // A fundamental already taken as part of a screen of this tile.
        bool taken = false;
        for (const Hypothesis& h : result.hypotheses) {
            for (Vec v : {h.p, h.q, -1.0 * h.p, -1.0 * h.q}) taken = taken || Length(p - v) < 1.5;
        }
        if (taken) continue;

        // The partner a quarter turn away on the page, at the same frequency.
        const Vec expected = scale.ToBins(Turn(scale.ToLpi(p)));
        const auto partner = spectrum.StrongestNear(expected);
        if (!spectrum.IsLocalMaximum(partner[0], partner[1])) continue;
        const double partnerSnr = spectrum.Snr(partner[0], partner[1]);
        if (partnerSnr < kPartnerSnr) continue;
        const Vec q = spectrum.Interpolate(partner[0], partner[1]);
        if (Length(q - expected) > std::max(0.75, 0.012 * Length(p))) continue;

        Hypothesis hypothesis;
        hypothesis.tile = index;
        hypothesis.p = p;
        hypothesis.q = q;
        hypothesis.strength = candidate.power + spectrum.At(partner[0], partner[1]);
        hypothesis.snr = std::min(candidate.snr, partnerSnr);
        for (const auto& mn : kHarmonics) {
            const Vec h = Fold(double(mn[0]) * p + double(mn[1]) * q, n);
            // A harmonic that lands on a fundamental or near the centre tells nothing.
            bool clash = Length(h) < std::max(minBins, 3.0);
            for (Vec v : {p, q, -1.0 * p, -1.0 * q}) clash = clash || Length(h - v) < 2.0;
            if (clash) continue;
            const auto at = spectrum.StrongestNear(h);
            if (spectrum.Snr(at[0], at[1]) >= kHarmonicSnr) {
                hypothesis.harmonic = true;
                break;
            }
        }
        result.hypotheses.push_back(hypothesis);
    }
}

// A screen as the page shows it: the tiles that agree on one orbit of fundamentals.
struct Screen {
    std::vector<const Hypothesis*> members;
    double strength = 0;
    double ruling = 0, angle = 0;
    double rulingSpread = 0, angleSpread = 0;  // relative, degrees
    // A screen's two fundamentals are equal and a quarter turn apart; on a
    // scan stretched along one axis they are not, but one stretch explains
    // both differences. What the stretch leaves unexplained, RMS over the
    // tiles: relative length, degrees.
    double stretch = 1;
    double lengthMisfit = 0, turnMisfit = 0;
    double harmonicShare = 0;
    double snr = 0;
    double confidence = 0;
};

struct Unstretched {
    double stretch;                  // of the rows' axis against the other
    double lengthMisfit, turnMisfit; // what remains: relative length, degrees
};

// The stretch of the x axis that makes two fundamentals most nearly equal
// and a quarter turn apart, by golden-section search within 3 %.
Unstretched Unstretch(Vec p, Vec q) {
    auto misfits = [p, q](double s) {
        const Vec ps{p.x * s, p.y}, qs{q.x * s, q.y};
        const double lp = Length(ps), lq = Length(qs);
        const double length = (lp - lq) / (0.5 * (lp + lq));
        const double turn = (ps.x * qs.x + ps.y * qs.y) / (lp * lq);  // the cosine, about the angle missed in radians
        return std::array<double, 2>{length, turn};
    };
    auto error = [&](double s) {
        const auto m = misfits(s);
        return m[0] * m[0] + m[1] * m[1];
    };
    const double golden = 0.5 * (std::sqrt(5.0) - 1.0);
    double low = 0.97, high = 1.03;
    double a = high - golden * (high - low), b = low + golden * (high - low);
    double ea = error(a), eb = error(b);
    for (int i = 0; i < 60; ++i) {
        if (ea < eb) {
            high = b, b = a, eb = ea;
            a = high - golden * (high - low), ea = error(a);
        } else {
            low = a, a = b, ea = eb;
            b = low + golden * (high - low), eb = error(b);
        }
    }
    const double s = 0.5 * (low + high);
    const auto m = misfits(s);
    return {s, std::fabs(m[0]), std::fabs(std::asin(std::clamp(m[1], -1.0, 1.0))) * 180.0 / kPi};
}

void Refine(Screen& screen, const std::vector<TilePixels>& tiles, uint32_t n, const std::vector<double>& window,
            const Scale& scale, std::vector<double>& plane) {
    std::vector<const Hypothesis*> best = screen.members;
    std::stable_sort(best.begin(), best.end(), [](const Hypothesis* a, const Hypothesis* b) { return a->strength > b->strength; });
    if (best.size() > kRefineTiles) best.resize(kRefineTiles);

    std::vector<double> rulings, stretches, lengthMisfits, turnMisfits, pAngles, qAngles;
    for (const Hypothesis* h : best) {
        WindowTile(tiles[h->tile], n, window, plane);
        const Vec p = scale.ToLpi(RefinePeak(plane, n, h->p));
        const Vec q = scale.ToLpi(RefinePeak(plane, n, h->q));
        rulings.push_back(0.5 * (Length(p) + Length(q)));
        pAngles.push_back(FoldedAngle(p));
        qAngles.push_back(FoldedAngle(q));
        const Unstretched fit = Unstretch(p, q);
        stretches.push_back(fit.stretch);
        lengthMisfits.push_back(fit.lengthMisfit);
        turnMisfits.push_back(fit.turnMisfit);
    }
    const double count = double(rulings.size());
    screen.ruling = std::accumulate(rulings.begin(), rulings.end(), 0.0) / count;
    // On a stretched scan the two fundamentals are not quite a quarter turn
    // apart: a tile's angle is the mean of both; the screen's, the mean of
    // the tiles' on a circle of 90 degrees.
    std::vector<double> angles;
    double c = 0, s = 0;
    for (size_t i = 0; i < pAngles.size(); ++i) {
        angles.push_back(std::fmod(pAngles[i] + 0.5 * AngleDifference(qAngles[i], pAngles[i]) + 90.0, 90.0));
        c += std::cos(angles.back() * kPi / 45.0);
        s += std::sin(angles.back() * kPi / 45.0);
    }
    screen.angle = std::atan2(s, c) * 45.0 / kPi;
    if (screen.angle < 0) screen.angle += 90.0;

    double rulingSquares = 0, angleSquares = 0;
    for (double r : rulings) rulingSquares += (r - screen.ruling) * (r - screen.ruling);
    for (double a : angles) angleSquares += std::pow(AngleDifference(a, screen.angle), 2);
    screen.rulingSpread = count > 1 ? std::sqrt(rulingSquares / (count - 1)) / screen.ruling : 0.0;
    screen.angleSpread = count > 1 ? std::sqrt(angleSquares / (count - 1)) : 0.0;
    screen.stretch = std::accumulate(stretches.begin(), stretches.end(), 0.0) / count;
    auto rms = [count](const std::vector<double>& values) {
        double squares = 0;
        for (double v : values) squares += v * v;
        return std::sqrt(squares / count);
    };
    screen.lengthMisfit = rms(lengthMisfits);
    screen.turnMisfit = rms(turnMisfits);

    size_t harmonics = 0;
    std::vector<double> snrs;
    for (const Hypothesis* h : screen.members) {
        harmonics += h->harmonic;
        snrs.push_back(h->snr);
    }
    screen.harmonicShare = double(harmonics) / double(screen.members.size());
    std::nth_element(snrs.begin(), snrs.begin() + snrs.size() / 2, snrs.end());
    screen.snr = snrs[snrs.size() / 2];
}

// How sure a screen is, from the tiles that show it, how closely they
// agree, its harmonics and how far its peaks stand out.
double Confidence(const Screen& screen, size_t contentTiles) {
    // Two tiles that agree to a hundredth of a percent are strong evidence
    // already; one tile alone (a scan that has one) is weaker.
    const size_t support = screen.members.size();
    double confidence = support >= 3 ? 1.0 : support == 2 ? 0.9 : 0.7;
    // A picture on a page of type shows in a few tiles only; that lowers
    // the confidence a little, not much.
    confidence *= 0.85 + 0.15 * std::min(1.0, double(support) / double(contentTiles) / 0.5);
    // A screen is the same on every tile to a few hundredths of a percent
    // and of a degree; a woven fabric or other texture is not, and its two
    // directions are seldom exactly equal and square.
    auto near = [](double value, double scale) { return std::exp(-std::pow(value / scale, 2)); };
    confidence *= near(screen.rulingSpread, 0.0015) * near(screen.angleSpread, 0.12);
    confidence *= near(screen.lengthMisfit, 0.0015) * near(screen.turnMisfit, 0.12);
    confidence *= 0.5 + 0.5 * screen.harmonicShare;
    confidence *= std::clamp(std::log10(screen.snr) / 2.5, 0.0, 1.0);
    return std::clamp(confidence, 0.0, 1.0);
}

// The pattern of the pixel grid itself: JPEG blocks, an enlargement by a
// whole factor. Its fundamentals have both components a whole number of
// cycles in a few pixels (in eight, for JPEG blocks); a print's screen
// meets that only by chance.
bool IsPixelGrid(const Screen& screen, const Geometry& geometry) {
    const double radians = screen.angle * kPi / 180.0;
    const Vec cycles{screen.ruling * std::cos(radians) / geometry.xDpi, screen.ruling * std::sin(radians) / geometry.yDpi};
    const double tolerance = 0.002 * Length(cycles);
    for (int pixels = 1; pixels <= 8; ++pixels) {
        const double x = cycles.x * pixels, y = cycles.y * pixels;
        if (std::fabs(x - std::round(x)) <= tolerance * pixels && std::fabs(y - std::round(y)) <= tolerance * pixels) return true;
    }
    return false;
}

}  // namespace

TilePlan PlanTiles(const Geometry& geometry) {
    TilePlan plan;
    const double dpi = std::max(geometry.xDpi, geometry.yDpi);
    uint32_t size = dpi > 1600 ? 512 : 256;
    const uint32_t shorter = std::min(geometry.width, geometry.height);
    while (size > shorter && size > kMinTile) size /= 2;
    if (size > shorter) return plan;
    plan.size = size;
    // A grid of about kMaxTiles cells in the page's proportions, a tile at
    // the centre of each, so that pictures anywhere on a page of type are met.
    const uint32_t fitX = geometry.width / size, fitY = geometry.height / size;
    const double aspect = double(geometry.width) / geometry.height;
    uint32_t across = std::clamp(uint32_t(std::lround(std::sqrt(kMaxTiles * aspect))), 1u, fitX);
    uint32_t down = std::clamp(uint32_t(kMaxTiles / across), 1u, fitY);
    across = std::clamp(uint32_t(kMaxTiles / down), 1u, fitX);
    for (uint32_t j = 0; j < down; ++j) {
        for (uint32_t i = 0; i < across; ++i) {
            const double cx = (i + 0.5) * geometry.width / across, cy = (j + 0.5) * geometry.height / down;
            const uint32_t x = uint32_t(std::clamp(std::lround(cx - size / 2.0), 0L, long(geometry.width - size)));
            const uint32_t y = uint32_t(std::clamp(std::lround(cy - size / 2.0), 0L, long(geometry.height - size)));
            plan.origins.push_back({x, y});
        }
    }
    return plan;
}

TileCollector::TileCollector(const Geometry& geometry, const TilePlan& plan) : geometry_(geometry), plan_(plan) {
    const size_t area = size_t(plan.size) * plan.size;
    tiles_.assign(plan.origins.size(), TilePixels(area));
    for (const auto& origin : plan.origins) rowsNeeded_ = std::max(rowsNeeded_, origin[1] + plan.size);
}

bool TileCollector::Wants(uint32_t y) const {
    for (const auto& origin : plan_.origins) {
        if (y >= origin[1] && y < origin[1] + plan_.size) return true;
    }
    return false;
}

template <typename Sample>
void TileCollector::Copy(uint32_t y, const Sample* row, uint32_t scale) {
    const uint32_t n = plan_.size;
    const int channels = geometry_.channels;
    for (size_t t = 0; t < tiles_.size(); ++t) {
        const auto& origin = plan_.origins[t];
        if (y < origin[1] || y >= origin[1] + n) continue;
        uint16_t* out = tiles_[t].data() + size_t(y - origin[1]) * n;
        const Sample* in = row + size_t(origin[0]) * channels;
        if (channels == 1) {
            for (uint32_t x = 0; x < n; ++x) out[x] = uint16_t(in[x] * scale);
            continue;
        }
        // The mean of red, green and blue, rounded.
        for (uint32_t x = 0; x < n; ++x) {
            const uint32_t sum = (uint32_t(in[3 * x]) + in[3 * x + 1] + in[3 * x + 2]) * scale;
            out[x] = uint16_t((sum + 1) / 3);
        }
    }
}

void TileCollector::AddRow(uint32_t y, const void* row, int bits) {
    if (bits == 16) Copy(y, static_cast<const uint16_t*>(row), 1);
    else Copy(y, static_cast<const uint8_t*>(row), 257);
}

DescreenScreenFinding MeasureTiles(const Geometry& geometry, const TilePlan& plan, const std::vector<TilePixels>& tiles) {
    DescreenScreenFinding finding{};
    finding.kind = DESCREEN_SCREEN_NONE;
    if (std::min(geometry.xDpi, geometry.yDpi) < DESCREEN_MIN_MEASURE_DPI) {
        finding.kind = DESCREEN_SCREEN_TOO_COARSE;
        return finding;
    }
    if (plan.size == 0 || plan.origins.empty()) {
        finding.kind = DESCREEN_SCREEN_TOO_SMALL;
        return finding;
    }
    const uint32_t n = plan.size;
    const Fft fft(n);
    const std::vector<double> window = Window(n);
    const Scale scale{geometry.xDpi / n, geometry.yDpi / n};

    std::vector<TileResult> results(tiles.size());
    std::vector<uint32_t> printed;
    for (uint32_t t = 0; t < tiles.size(); ++t) {
        results[t].deviation = Deviation(tiles[t], n);
        results[t].content = results[t].deviation >= kFlat;
        if (results[t].content) printed.push_back(t);
    }
    const size_t content = printed.size();
    // Two tiles to a transform.
    Workspace work;
    for (size_t i = 0; i < printed.size(); i += 2) {
        const bool pair = i + 1 < printed.size();
        WindowTile(tiles[printed[i]], n, window, work.a);
        if (pair) WindowTile(tiles[printed[i + 1]], n, window, work.b);
        PowerSpectra(work, pair, fft);
        AnalyseTile(printed[i], Spectrum(n, work.power[0]), scale, results[printed[i]]);
        if (pair) AnalyseTile(printed[i + 1], Spectrum(n, work.power[1]), scale, results[printed[i + 1]]);
    }
    finding.tiles_measured = uint32_t(content);
    if (content == 0) {
        finding.confidence = 1.0;
        return finding;
    }

    // Screens: hypotheses of different tiles on one orbit, strongest first.
    std::vector<const Hypothesis*> all;
    for (const TileResult& r : results) {
        for (const Hypothesis& h : r.hypotheses) all.push_back(&h);
    }
    std::stable_sort(all.begin(), all.end(), [](const Hypothesis* a, const Hypothesis* b) { return a->strength > b->strength; });
    const double tolerance = 0.6 * std::max(scale.xLpiPerBin, scale.yLpiPerBin);
    std::vector<bool> used(all.size(), false);
    std::vector<Screen> screens;
    for (size_t i = 0; i < all.size(); ++i) {
        if (used[i]) continue;
        used[i] = true;
        Screen screen;
        screen.members.push_back(all[i]);
        const Vec seed = scale.ToLpi(all[i]->p);
        std::vector<bool> tileTaken(tiles.size(), false);
        tileTaken[all[i]->tile] = true;
        for (size_t j = i + 1; j < all.size(); ++j) {
            if (used[j] || tileTaken[all[j]->tile]) continue;
            if (OrbitDistance(seed, scale.ToLpi(all[j]->p)) > tolerance) continue;
            used[j] = true;
            tileTaken[all[j]->tile] = true;
            screen.members.push_back(all[j]);
        }
        for (const Hypothesis* h : screen.members) screen.strength += h->strength;
        screens.push_back(std::move(screen));
    }
    std::stable_sort(screens.begin(), screens.end(), [](const Screen& a, const Screen& b) { return a.strength > b.strength; });

    // What a screen must be: shown by two tiles (unless the page has one),
    // with a harmonic; once located between the bins, equal fundamentals a
    // quarter turn apart. Screens are located only when they may count.
    std::vector<Screen*> candidates;
    for (Screen& screen : screens) {
        if (screen.members.size() < std::min<size_t>(2, content)) continue;
        if (std::none_of(screen.members.begin(), screen.members.end(), [](const Hypothesis* h) { return h->harmonic; })) continue;
        double coarse = 0;
        for (const Hypothesis* h : screen.members) coarse += 0.5 * (Length(scale.ToLpi(h->p)) + Length(scale.ToLpi(h->q)));
        screen.ruling = coarse / double(screen.members.size());
        candidates.push_back(&screen);
    }
    std::vector<bool> located(candidates.size(), false), usable(candidates.size(), false);
    auto locate = [&](size_t i) -> bool {
        if (located[i]) return usable[i];
        located[i] = true;
        Screen& screen = *candidates[i];
        Refine(screen, tiles, n, window, scale, work.a);
        if (screen.lengthMisfit > 0.01 || screen.turnMisfit > 1.0 || std::fabs(screen.stretch - 1.0) > 0.025) return false;
        if (screen.ruling < kMinLpi || screen.ruling > kMaxLpi) return false;
        screen.confidence = Confidence(screen, content);
        usable[i] = screen.confidence >= kReportConfidence;
        return usable[i];
    };

    // The strongest screen that is not the pixel grid, and every distinct
    // screen of its ruling.
    std::vector<const Screen*> family;
    std::vector<bool> excluded(candidates.size(), false);
    for (size_t lead = 0; lead < candidates.size(); ++lead) {
        if (excluded[lead] || !locate(lead)) continue;
        const double ruling = candidates[lead]->ruling;
        std::vector<size_t> members = {lead};
        family = {candidates[lead]};
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (i == lead || excluded[i] || std::fabs(candidates[i]->ruling / ruling - 1.0) > 3 * kSameRuling) continue;
            if (!locate(i) || std::fabs(candidates[i]->ruling / ruling - 1.0) > kSameRuling) continue;
            bool duplicate = false;
            for (const Screen* f : family) duplicate = duplicate || std::fabs(AngleDifference(f->angle, candidates[i]->angle)) < kSameAngle;
            if (duplicate || family.size() >= DESCREEN_MAX_SCREENS) continue;
            family.push_back(candidates[i]);
            members.push_back(i);
        }
        if (!std::all_of(family.begin(), family.end(), [&](const Screen* f) { return IsPixelGrid(*f, geometry); })) break;
        for (size_t i : members) excluded[i] = true;
        family.clear();
    }

    if (family.empty()) {
        // No screen: perhaps a stochastic one, which puts most of its power
        // at high frequencies in most tiles that show anything much.
        std::vector<double> shares;
        for (const TileResult& r : results) {
            if (r.content && r.deviation >= 0.04) shares.push_back(r.flatness >= 0.3 ? r.highShare : 0.0);
        }
        if (!shares.empty() && double(shares.size()) >= 0.5 * double(content)) {
            std::nth_element(shares.begin(), shares.begin() + shares.size() / 2, shares.end());
            if (shares[shares.size() / 2] > 0.6) finding.kind = DESCREEN_SCREEN_STOCHASTIC;
        }
        double best = 0;
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (located[i]) best = std::max(best, candidates[i]->confidence);
        }
        finding.confidence = 1.0 - best;
        return finding;
    }

    finding.kind = DESCREEN_SCREEN_FOUND;
    double weights = 0, ruling = 0;
    for (const Screen* s : family) {
        const double weight = double(std::min(s->members.size(), kRefineTiles));
        ruling += weight * s->ruling;
        weights += weight;
    }
    finding.ruling_lpi = ruling / weights;
    finding.confidence = family.front()->confidence;
    finding.screens = uint32_t(family.size());
    std::vector<double> angles;
    // An angle a hair under 90 is the one at 0.
    for (const Screen* s : family) angles.push_back(s->angle > 89.995 ? 0.0 : s->angle);
    std::sort(angles.begin(), angles.end());
    std::copy(angles.begin(), angles.end(), finding.angles_deg);
    finding.tiles_agreeing = uint32_t(family.front()->members.size());
    return finding;
}

namespace {

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The angles as printed with `decimals` places: an angle that rounds to 90
// is 0, and the order is that of the printed values.
std::vector<std::string> PrintedAngles(const DescreenScreenFinding& finding, int decimals) {
    const double unit = std::pow(10.0, decimals);
    std::vector<double> rounded;
    for (uint32_t i = 0; i < finding.screens && i < DESCREEN_MAX_SCREENS; ++i) {
        const double r = std::round(finding.angles_deg[i] * unit) / unit;
        rounded.push_back(r >= 90.0 ? 0.0 : r);
    }
    std::sort(rounded.begin(), rounded.end());
    std::vector<std::string> printed;
    const char* format = decimals == 1 ? "%.1f" : "%.2f";
    for (double r : rounded) printed.push_back(Format(format, r));
    return printed;
}

}  // namespace

std::string DescribeFinding(const DescreenScreenFinding& finding, double dpi) {
    switch (finding.kind) {
        case DESCREEN_SCREEN_FOUND: {
            std::string text = "screen: " + Format("%.1f", finding.ruling_lpi) + " lpi (" +
                               Format("%.1f", finding.ruling_lpi / 2.54) + " lines/cm), angle";
            text += finding.screens > 1 ? "s" : "";
            for (const std::string& angle : PrintedAngles(finding, 1)) text += " " + angle;
            return text + ", confidence " + Format("%.2f", finding.confidence);
        }
        case DESCREEN_SCREEN_STOCHASTIC:
            return "no halftone screen found: the print looks stochastic (FM), which has no ruling";
        case DESCREEN_SCREEN_TOO_COARSE:
            return "scan too coarse to measure its screen (" + Format("%.0f", dpi) +
                   " dpi); scan at 400 dpi or more, or give --screen";
        case DESCREEN_SCREEN_TOO_SMALL:
            return "scan too small to measure its screen (under 64 pixels a side)";
        default:
            return "no halftone screen found";
    }
}

std::string FindingJson(const DescreenScreenFinding& finding, double dpi) {
    const bool found = finding.kind == DESCREEN_SCREEN_FOUND;
    const bool measured = finding.kind != DESCREEN_SCREEN_TOO_COARSE && finding.kind != DESCREEN_SCREEN_TOO_SMALL;
    static const char* const kKinds[] = {"none", "screen", "stochastic", "too_coarse", "too_small"};
    std::string json = "{\"screened\": ";
    json += found ? "true" : "false";
    json += ", \"ruling_lpi\": " + (found ? Format("%.2f", finding.ruling_lpi) : std::string("null"));
    json += ", \"angles_deg\": ";
    if (found) {
        json += "[";
        const std::vector<std::string> angles = PrintedAngles(finding, 2);
        for (size_t i = 0; i < angles.size(); ++i) json += (i ? ", " : "") + angles[i];
        json += "]";
    } else {
        json += "null";
    }
    json += ", \"confidence\": " + (measured ? Format("%.2f", finding.confidence) : std::string("null"));
    json += ", \"scan_dpi\": " + Format(dpi == std::floor(dpi) ? "%.0f" : "%.2f", dpi);
    json += ", \"finding\": \"" + std::string(kKinds[std::clamp(finding.kind, 0, 4)]) + "\"";
    json += ", \"tiles_measured\": " + std::to_string(finding.tiles_measured);
    json += ", \"tiles_agreeing\": " + std::to_string(finding.tiles_agreeing) + "}";
    return json;
}

}  // namespace measure
