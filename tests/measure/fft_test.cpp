// The transform against a direct sum.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "measure/fft.h"

namespace {

TEST(Fft, MatchesTheDirectSumAtEverySize) {
    for (uint32_t n : {2u, 8u, 64u, 256u}) {
        std::vector<std::complex<double>> data(n);
        // The squared index spreads the signal over many bins, and unlike real and imaginary parts
        // let a swapped or conjugated result show.
        for (uint32_t i = 0; i < n; ++i) data[i] = {std::sin(0.3 * i * i + 1.0), std::cos(1.7 * i)};
        std::vector<std::complex<double>> direct(n);
        for (uint32_t k = 0; k < n; ++k) {
            // This fixes the convention the transform must follow: a negative exponent and no
            // scaling.
            for (uint32_t i = 0; i < n; ++i) direct[k] += data[i] * std::polar(1.0, -2 * M_PI * double(k) * i / n);
        }
        measure::Fft fft(n);
        fft.Transform(data.data());
        // The allowance grows with the number of terms summed, to 2.56e-7 at 256.
        for (uint32_t k = 0; k < n; ++k) EXPECT_LT(std::abs(data[k] - direct[k]), 1e-9 * n) << "size " << n << " bin " << k;
    }
}

TEST(Fft, TwoDimensionsPutAWaveAtItsBins) {
    const uint32_t n = 64;
    std::vector<std::complex<double>> data(n * n), scratch;
    for (uint32_t y = 0; y < n; ++y) {
        for (uint32_t x = 0; x < n; ++x) data[y * n + x] = std::cos(2 * M_PI * (5.0 * x + 9.0 * y) / n);
    }
    measure::Fft(n).Transform2d(data.data(), scratch);
    for (uint32_t ky = 0; ky < n; ++ky) {
        for (uint32_t kx = 0; kx < n; ++kx) {
            // A real cosine splits evenly between a bin and its mirror, here (5, 9) and (59, 55),
            // each holding 64 * 64 / 2 = 2048.
            const bool peak = (kx == 5 && ky == 9) || (kx == n - 5 && ky == n - 9);
            EXPECT_NEAR(std::abs(data[ky * n + kx]), peak ? n * n / 2.0 : 0.0, 1e-7) << kx << "," << ky;
        }
    }
}

TEST(Fft, RefusesSizesThatAreNotPowersOfTwo) {
    EXPECT_THROW(measure::Fft(48), std::invalid_argument);
    // 1 is a power of two, yet it is refused as well.
    EXPECT_THROW(measure::Fft(1), std::invalid_argument);
}

}  // namespace
