/*
 * Composes the comparison picture on a white canvas, with the earlier result on the left and the
 * later one on the right. Crop cuts a 256-pixel square from each image, Spectrum turns that same
 * square into a gray picture of its frequencies, and Paste places the tiles 8 pixels apart. All
 * tiles have three channels and one size, so every position follows from the tile size and the
 * gap.
 */
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace quality {

namespace {

constexpr int kSize = 256;
constexpr int kGap = 8;
constexpr double kPi = 3.14159265358979323846;

using Complex = std::complex<double>;

// Forward transform in place, without scaling. The length must be a power of two, since both the
// reordering and the doubling passes halve it evenly; kSize has to respect that.
void Fft(std::vector<Complex>& a) {
    const std::size_t n = a.size();
    // j counts with its bits reversed: for n = 8, i = 1 meets j = 4. Swapping only when i < j
    // keeps a pair from being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const Complex step = std::polar(1.0, -2 * kPi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            Complex w = 1;
            for (std::size_t k = 0; k < len / 2; ++k) {
                const Complex u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// A square that would cross the border is shifted inwards: at width 384, centre 300 starts at 128,
// not 172. Images under 256 pixels repeat their last column or row, and gray is copied to three
// channels. The image must not be empty.
Image Crop(const Image& image, int centreX = -1, int centreY = -1) {
    Image crop(kSize, kSize, 3);
    if (centreX < 0) centreX = image.width / 2;
    if (centreY < 0) centreY = image.height / 2;
    const int x0 = std::clamp(centreX - kSize / 2, 0, std::max(0, image.width - kSize));
    const int y0 = std::clamp(centreY - kSize / 2, 0, std::max(0, image.height - kSize));
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const int sx = std::min(x0 + x, image.width - 1), sy = std::min(y0 + y, image.height - 1);
            for (int c = 0; c < 3; ++c) crop.at(x, y, c) = image.at(sx, sy, image.channels == 3 ? c : 0);
        }
    }
    return crop;
}

// Log magnitude of the luminance spectrum, mean removed, on a fixed scale
// so that the two spectra compare.
Image Spectrum(const Image& crop) {
    const Image gray = ToGray(crop);
    double mean = 0;
    for (float v : gray.v) mean += v;
    // Left in, the mean would put a bright spot at the centre that hides the low frequencies
    // around it.
    mean /= gray.v.size();
    std::vector<Complex> data(kSize * kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // A Hann window keeps the crop's borders out of the spectrum.
            const double wx = 0.5 - 0.5 * std::cos(2 * kPi * (x + 0.5) / kSize);
            const double wy = 0.5 - 0.5 * std::cos(2 * kPi * (y + 0.5) / kSize);
            data[y * kSize + x] = (gray.at(x, y, 0) - mean) * wx * wy;
        }
    }
    std::vector<Complex> line(kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) line[x] = data[y * kSize + x];
        Fft(line);
        for (int x = 0; x < kSize; ++x) data[y * kSize + x] = line[x];
    }
    for (int x = 0; x < kSize; ++x) {
        for (int y = 0; y < kSize; ++y) line[y] = data[y * kSize + x];
        Fft(line);
        for (int y = 0; y < kSize; ++y) data[y * kSize + x] = line[y];
    }
    Image out(kSize, kSize, 3);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // Moves the zero frequency to the middle: output pixel 128 reads bin 0, and pixel 0
            // reads bin 128.
            const int fx = (x + kSize / 2) % kSize, fy = (y + kSize / 2) % kSize;
            const double level = std::log10(1.0 + std::abs(data[fy * kSize + fx]));
            // White stands for 5.5 decades. A magnitude of 999 gives level 3 and a gray of about
            // 139.
            const float v = static_cast<float>(std::clamp(level / 5.5 * 255.0, 0.0, 255.0));
            for (int c = 0; c < 3; ++c) out.at(x, y, c) = v;
        }
    }
    return out;
}

// Does no clipping, so the tile must lie wholly inside the canvas.
void Paste(Image& canvas, const Image& tile, int x0, int y0) {
    for (int y = 0; y < tile.height; ++y) {
        for (int x = 0; x < tile.width; ++x) {
            for (int c = 0; c < 3; ++c) canvas.at(x0 + x, y0 + y, c) = tile.at(x, y, c);
        }
    }
}

}  // namespace

bool WriteBeforeAfter(const std::string& path, const Image& before, const Image& after, const Image& typeBefore,
                      const Image& typeAfter, int typeCentreX, int typeCentreY) {
    // Three rows make a canvas of 520 x 784 pixels, two rows 520 x 520.
    const int rows = typeBefore.width > 0 ? 3 : 2;
    Image canvas(2 * kSize + kGap, rows * kSize + (rows - 1) * kGap, 3);
    std::fill(canvas.v.begin(), canvas.v.end(), 255.0f);
    const Image a = Crop(before), b = Crop(after);
    Paste(canvas, a, 0, 0);
    Paste(canvas, b, kSize + kGap, 0);
    Paste(canvas, Spectrum(a), 0, kSize + kGap);
    Paste(canvas, Spectrum(b), kSize + kGap, kSize + kGap);
    if (rows == 3) {
        Paste(canvas, Crop(typeBefore, typeCentreX, typeCentreY), 0, 2 * (kSize + kGap));
        Paste(canvas, Crop(typeAfter, typeCentreX, typeCentreY), kSize + kGap, 2 * (kSize + kGap));
    }
    return WritePng(path, canvas);
}

}  // namespace quality
