/*
 * Builds filter taps, applies them to float images, and wraps the blur component and the resampler
 * for whole rasters. The tap builders return an odd number of taps that sum to 1, the form
 * ConvolveSeparable expects. Float images go through the convolutions, the diagonal boxes and the
 * block means; rasters go through ComponentBlur, Prefilter and Resample, which return an empty
 * raster on failure. Resample drives a scaler with process-wide state, so its calls must not
 * overlap.
 */
#include "filters.h"

#include <algorithm>
#include <cmath>

#include "blur/blur_image.h"
#include "parallel.h"
#include "resample/resample.h"

namespace quality {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Divides by the sum in double before narrowing to float, so a flat area keeps its level after
// filtering. The taps must not sum to zero.
std::vector<float> Normalised(std::vector<double> taps) {
    double sum = 0;
    for (double t : taps) sum += t;
    std::vector<float> out;
    for (double t : taps) out.push_back(static_cast<float>(t / sum));
    return out;
}

}  // namespace

std::vector<float> GaussianTaps(double sigma) {
    // Cuts the tails at 3.5 standard deviations, with at least one tap on each side: sigma 1 gives
    // reach 4 and nine taps. Sigma must be above zero, as it divides below.
    const int reach = std::max(1, static_cast<int>(std::ceil(3.5 * sigma)));
    std::vector<double> taps;
    for (int k = -reach; k <= reach; ++k) taps.push_back(std::exp(-0.5 * k * k / (sigma * sigma)));
    return Normalised(taps);
}

std::vector<float> SincTaps(double cutoff) {
    // The sine crosses zero every 1 / (2 * cutoff) pixels, so the fourth crossing lies at 2 /
    // cutoff: 8 pixels for a cutoff of 0.25, which gives 17 taps.
    const double half = 2.0 / cutoff;  // four zero crossings of sin(2 pi fc x) / x
    const int reach = static_cast<int>(std::ceil(half));
    std::vector<double> taps;
    for (int k = -reach; k <= reach; ++k) {
        const double x = 2 * kPi * cutoff * k;
        // The centre is set to the limit value 1, since the quotient would be 0 / 0 there.
        const double sinc = k == 0 ? 1.0 : std::sin(x) / x;
        // When half is not whole, reach is rounded up past it, and the cosine would start to rise
        // again there; the test holds those end taps at zero.
        const double window = std::abs(k) >= half ? 0.0 : 0.5 + 0.5 * std::cos(kPi * k / half);
        taps.push_back(sinc * window);
    }
    return Normalised(taps);
}

namespace {
// Full convolution: the result has a.size() + b.size() - 1 taps, so two odd lengths give an odd
// length and the centre stays on a tap. Both inputs must be non-empty.
std::vector<double> Convolve(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out(a.size() + b.size() - 1, 0.0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j) out[i + j] += a[i] * b[j];
    }
    return out;
}
}  // namespace

std::vector<float> SharpenedBoxTaps(int width, int count) { return SharpenedBoxTaps(width, count, 1.0); }

std::vector<float> SharpenedBoxTaps(int width, int count, double amount) {
    std::vector<double> box;
    if (width % 2 == 1) {
        box.assign(width, 1.0 / width);
    } else {
        // An even width has no middle pixel, so the box takes one more tap and halves its ends.
        // Width 4 becomes 1/8, 1/4, 1/4, 1/4, 1/8, which still sums to 1.
        box.assign(width + 1, 1.0 / width);
        box.front() = box.back() = 0.5 / width;
    }
    std::vector<double> b = box;
    for (int i = 1; i < count; ++i) b = Convolve(b, box);
    const std::vector<double> bb = Convolve(b, b);
    std::vector<double> taps = bb;
    // Lines up the centres of B and B * B before adding them. Width 3 with count 2 gives 5 and 9
    // taps, so B starts at index 2.
    const std::size_t offset = (bb.size() - b.size()) / 2;
    for (double& t : taps) t = -amount * t;
    // The weights (1 + amount) and -amount sum to 1, so the mean level is kept, and amount 0
    // leaves plain B.
    for (std::size_t i = 0; i < b.size(); ++i) taps[offset + i] += (1 + amount) * b[i];
    return Normalised(taps);
}

Image ConvolveSeparable(const Image& image, const std::vector<float>& taps) {
    // The number of taps must be odd: the loops read indices 0 to 2 * reach, which for an even
    // count would run one past the end.
    const int reach = static_cast<int>(taps.size() / 2);
    const int w = image.width, h = image.height, c = image.channels;
    Image along(w, h, c), out(w, h, c);
    ParallelFor(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            for (int s = 0; s < c; ++s) {
                float sum = 0;
                for (int k = -reach; k <= reach; ++k) sum += taps[k + reach] * image.at(std::clamp(x + k, 0, w - 1), y, s);
                along.at(x, y, s) = sum;
            }
        }
    });
    // This pass reads rows that other jobs of the first pass wrote, so it may start only when all
    // of them are done.
    ParallelFor(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            for (int s = 0; s < c; ++s) {
                float sum = 0;
                for (int k = -reach; k <= reach; ++k) sum += taps[k + reach] * along.at(x, std::clamp(y + k, 0, h - 1), s);
                out.at(x, y, s) = sum;
            }
        }
    });
    return out;
}

Image GaussianBlur(const Image& image, double sigma) { return ConvolveSeparable(image, GaussianTaps(sigma)); }

Image DiagonalBoxes(const Image& image, int taps) {
    // The box spans 2 * reach + 1 pixels, so an even count grows by one: 4 gives reach 2 and five
    // pixels.
    const int reach = taps / 2;
    const int w = image.width, h = image.height, c = image.channels;
    Image current = image;
    for (int direction : {1, -1}) {
        Image out(w, h, c);
        ParallelFor(h, [&](int y) {
            for (int x = 0; x < w; ++x) {
                for (int s = 0; s < c; ++s) {
                    float sum = 0;
                    for (int k = -reach; k <= reach; ++k) {
                        // The two coordinates are clamped separately, so at a border the diagonal
                        // bends and follows the edge.
                        sum += current.at(std::clamp(x + k, 0, w - 1), std::clamp(y + direction * k, 0, h - 1), s);
                    }
                    out.at(x, y, s) = sum / (2 * reach + 1);
                }
            }
        });
        // The second diagonal filters the result of the first, which makes the two boxes a
        // convolution rather than an average.
        current = std::move(out);
    }
    return current;
}

Raster ComponentBlur(const Raster& scan, const blur::Kernel& kernel) {
    blur::StreamFormat format;
    format.width = scan.width;
    format.lines = scan.height;
    format.samplesPerPixel = scan.channels;
    format.bytesPerSample = scan.BytesPerSample();
    format.maxValue = static_cast<uint32_t>(scan.Top());
    // The copy gives the output its size, depth and sample buffer; BlurRaster then writes into
    // that buffer while the scan stays untouched.
    Raster out = scan;
    const std::size_t rowBytes = scan.RowBytes();
    if (!blur::BlurRaster(scan.v.data(), rowBytes, out.v.data(), rowBytes, format, kernel)) return {};
    return out;
}

Raster Prefilter(const Raster& scan, int period) {
    blur::Kernel kernel;
    if (!blur::ChooseKernel(blur::kModeDescreen, period, period, scan.channels, &kernel)) return {};
    // Set after ChooseKernel has filled the kernel, so that this value is the one that stands.
    kernel.diagonal = 0;  // as the command's prefilter
    return ComponentBlur(scan, kernel);
}

Raster Resample(const Raster& scan, int width, int lines) {
    const auto srcStride = static_cast<uint32_t>(scan.RowBytes());
    const auto dstStride = static_cast<uint32_t>(width * scan.channels * scan.BytesPerSample());
    const int16_t kind = scan.channels == 3 ? 1 : 0;
    const auto bits = static_cast<uint16_t>(scan.bits);
    const ImageFormat source{bits, kind, srcStride, scan.width, scan.height};
    const ImageFormat destination{bits, kind, dstStride, width, lines};
    Raster out{width, lines, scan.channels, std::vector<uint8_t>(static_cast<std::size_t>(dstStride) * lines),
               scan.bits};
    if (ScalerOpen(2, &source, &destination) != ScalerOk) {
        ScalerClose();
        return {};
    }
    constexpr int kBand = 32;
    // Bands are scaled into this scratch first, because a band may yield more lines than the
    // output still has room for.
    std::vector<uint8_t> lineBuffer(static_cast<std::size_t>(dstStride) * (kBand + 2) * 4);
    int made = 0;
    for (int top = 0; top < scan.height && made < lines; top += kBand) {
        // The last band may be short: 100 lines go in as 32, 32, 32 and 4.
        const int rows = std::min(kBand, scan.height - top);
        const int16_t count = ScalerBand(scan.v.data() + static_cast<std::size_t>(srcStride) * top, lineBuffer.data(),
                                         static_cast<uint32_t>(rows));
        if (count < 0) break;
        const int keep = std::min<int>(count, lines - made);
        std::copy_n(lineBuffer.data(), static_cast<std::size_t>(dstStride) * keep,
                    out.v.data() + static_cast<std::size_t>(dstStride) * made);
        made += keep;
    }
    ScalerClose();
    // A scaler error or too few lines both end here with made below lines, and the partial result
    // is dropped.
    return made == lines ? out : Raster{};
}

Image BlockMean(const Image& image, int scale) {
    // The integer division drops pixels beyond the last whole block: width 10 at scale 4 gives 2
    // columns and ignores the last two.
    Image out(image.width / scale, image.height / scale, image.channels);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            for (int c = 0; c < image.channels; ++c) {
                double sum = 0;
                for (int b = 0; b < scale; ++b) {
                    for (int a = 0; a < scale; ++a) sum += image.at(x * scale + a, y * scale + b, c);
                }
                out.at(x, y, c) = static_cast<float>(sum / (scale * scale));
            }
        }
    }
    return out;
}

}  // namespace quality
