/*
 * Removes periodic screen patterns by zeroing isolated peaks in the spectrum of overlapping tiles.
 * FftNotch windows a tile, transforms it with Fft2, marks the bins that stand far above the median
 * of their surroundings, clears them, transforms back and adds the windowed result to the output.
 * The window is applied before and after the transform, and its squares sum to one over the
 * overlaps, so an unchanged tile set reproduces the scan. The transforms do not scale, so FftNotch
 * divides by the tile's area itself.
 */
#include "notch.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "parallel.h"

namespace quality {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kTile = 128;
constexpr int kHop = kTile / 2;
constexpr int kCell = 8;  // bins per side of a cell whose neighbourhood median is taken
constexpr int kDisc = 2;  // radius in bins of the zeroed disc

using Complex = std::complex<double>;

// In-place radix-2 transform; n must be a power of two. The inverse differs only in the sign of
// the angle and is left unscaled.
void Fft(Complex* a, int n, bool inverse) {
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        // Counts j upwards with its bits reversed, carrying from the top bit down: for n = 8 it
        // runs 4, 2, 6, 1 as i runs 1 to 4.
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Swapping only when i < j handles each pair once; a second swap would undo the first.
        if (i < j) std::swap(a[i], a[j]);
    }
    for (int len = 2; len <= n; len <<= 1) {
        const Complex step = std::polar(1.0, (inverse ? 2 : -2) * kPi / len);
        for (int i = 0; i < n; i += len) {
            Complex w = 1;
            for (int k = 0; k < len / 2; ++k) {
                // Combines two finished halves of length len / 2. Both inputs are read before
                // either is overwritten, which lets the step work in place.
                const Complex u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Transforms the rows, then the columns. Each column is copied to a contiguous buffer and back,
// since Fft works on adjacent values.
void Fft2(std::vector<Complex>& data, bool inverse) {
    std::vector<Complex> column(kTile);
    for (int y = 0; y < kTile; ++y) Fft(&data[y * kTile], kTile, inverse);
    for (int x = 0; x < kTile; ++x) {
        for (int y = 0; y < kTile; ++y) column[y] = data[y * kTile + x];
        Fft(column.data(), kTile, inverse);
        for (int y = 0; y < kTile; ++y) data[y * kTile + x] = column[y];
    }
}

// Signed frequency index of a bin.
int Signed(int k) { return k < kTile / 2 ? k : k - kTile; }

}  // namespace

Image FftNotch(const Image& scan, int period, double ratio) {
    const int w = scan.width, h = scan.height, channels = scan.channels;
    // Tiles start half a tile before the image so that every pixel is
    // covered by four windows whose squares add up to one.
    const int tilesX = (w + kHop - 1) / kHop + 1, tilesY = (h + kHop - 1) / kHop + 1;
    std::vector<double> window(kTile);
    // Half a tile further on, this sine becomes the cosine of the same angle, so the squares of
    // two overlapping windows add up to 1.
    for (int i = 0; i < kTile; ++i) window[i] = std::sin(kPi * (i + 0.5) / kTile);
    // A screen of period 8 peaks 16 bins from the centre, so the guard is 8 bins. The period must
    // not be zero.
    const double guard = 0.5 * kTile / period;  // bins: half the screen frequency
    Image out(w, h, channels);
    // Rows of tiles one after another, two passes so that neighbouring rows
    // never write the same pixels at once.
    for (int parity = 0; parity < 2; ++parity) {
        // Tile rows of equal parity start a whole tile apart and so do not overlap. Five rows
        // split into 0, 2, 4 and then 1, 3.
        const int rows = (tilesY + 1 - parity) / 2;
        ParallelFor(rows * channels, [&](int job) {
            // A job is one tile row in one channel, so jobs in the same pass add to different
            // samples of the output.
            const int ty = 2 * (job / channels) + parity, c = job % channels;
            std::vector<Complex> data(kTile * kTile);
            std::vector<double> magnitude(kTile * kTile), cellMedian((kTile / kCell) * (kTile / kCell));
            std::vector<double> pool;
            std::vector<char> zero(kTile * kTile);
            for (int tx = 0; tx < tilesX; ++tx) {
                const int x0 = tx * kHop - kHop, y0 = ty * kHop - kHop;
                for (int y = 0; y < kTile; ++y) {
                    for (int x = 0; x < kTile; ++x) {
                        // Tiles reach beyond the image, where the nearest edge pixel is repeated.
                        const int sx = std::clamp(x0 + x, 0, w - 1), sy = std::clamp(y0 + y, 0, h - 1);
                        data[y * kTile + x] = scan.at(sx, sy, c) * window[x] * window[y];
                    }
                }
                Fft2(data, false);
                for (int i = 0; i < kTile * kTile; ++i) magnitude[i] = std::abs(data[i]);
                // The median of each cell's neighbourhood (three cells by three).
                const int cells = kTile / kCell;
                for (int cy = 0; cy < cells; ++cy) {
                    for (int cx = 0; cx < cells; ++cx) {
                        pool.clear();
                        for (int y = (cy - 1) * kCell; y < (cy + 2) * kCell; ++y) {
                            for (int x = (cx - 1) * kCell; x < (cx + 2) * kCell; ++x) {
                                // The spectrum is periodic, so a neighbourhood that crosses the
                                // border continues on the opposite side: x = -8 reads bin 120.
                                const int wx = (x + kTile) % kTile, wy = (y + kTile) % kTile;
                                pool.push_back(magnitude[wy * kTile + wx]);
                            }
                        }
                        // The median of these 576 magnitudes is barely moved by a few strong
                        // peaks, so it serves as the local background level.
                        std::nth_element(pool.begin(), pool.begin() + pool.size() / 2, pool.end());
                        cellMedian[cy * cells + cx] = pool[pool.size() / 2];
                    }
                }
                std::fill(zero.begin(), zero.end(), 0);
                for (int ky = 0; ky < kTile; ++ky) {
                    for (int kx = 0; kx < kTile; ++kx) {
                        const int fx = Signed(kx), fy = Signed(ky);
                        // Bins near the centre hold the tile's mean and its coarse content, so
                        // they are not tested for peaks.
                        if (std::hypot(fx, fy) < guard) continue;
                        const double m = magnitude[ky * kTile + kx];
                        // The comparison includes equality, so in an empty tile, where both sides
                        // are 0, nothing is marked.
                        if (m <= ratio * cellMedian[(ky / kCell) * cells + kx / kCell]) continue;
                        for (int dy = -kDisc; dy <= kDisc; ++dy) {
                            for (int dx = -kDisc; dx <= kDisc; ++dx) {
                                if (dx * dx + dy * dy > kDisc * kDisc) continue;
                                // Marks are gathered apart from the data, and the disc wraps at
                                // the borders. It covers 13 bins, because the window spreads a
                                // peak over its neighbours; near the guard it may reach inside it.
                                zero[((ky + dy + kTile) % kTile) * kTile + (kx + dx + kTile) % kTile] = 1;
                            }
                        }
                    }
                }
                for (int i = 0; i < kTile * kTile; ++i) {
                    if (zero[i]) data[i] = 0;
                }
                Fft2(data, true);
                const double norm = 1.0 / (kTile * kTile);
                for (int y = 0; y < kTile; ++y) {
                    for (int x = 0; x < kTile; ++x) {
                        const int sx = x0 + x, sy = y0 + y;
                        if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                        // Adds rather than assigns, since up to four tiles contribute to a pixel.
                        // The second window factor fades the tile out towards its borders, which
                        // hides seams where neighbouring tiles lost different bins.
                        out.at(sx, sy, c) += static_cast<float>(data[y * kTile + x].real() * norm * window[x] * window[y]);
                    }
                }
            }
        });
    }
    return out;
}

}  // namespace quality
