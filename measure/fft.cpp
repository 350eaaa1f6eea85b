#include "measure/fft.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace measure {
namespace {

// The plain product, without the library's checks for infinite parts.
inline std::complex<double> Multiply(std::complex<double> a, std::complex<double> b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace

Fft::Fft(uint32_t size) : size_(size) {
    if (size < 2 || (size & (size - 1)) != 0) throw std::invalid_argument("transform size must be a power of two");
    uint32_t bits = 0;
    while ((1u << bits) < size) ++bits;
    reversed_.resize(size);
    for (uint32_t i = 0; i < size; ++i) {
        uint32_t r = 0;
        for (uint32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
        reversed_[i] = r;
    }
    // Each twiddle from its own cosine and sine, not by recurrence, so that
    // rounding does not pile up along the table.
    constexpr double kTwoPi = 6.283185307179586476925286766559;
    twiddles_.resize(size / 2);
    for (uint32_t k = 0; k < size / 2; ++k) {
        const double angle = -kTwoPi * double(k) / double(size);
        twiddles_[k] = {std::cos(angle), std::sin(angle)};
    }
}

void Fft::Transform(std::complex<double>* data) const {
    for (uint32_t i = 0; i < size_; ++i) {
        if (i < reversed_[i]) std::swap(data[i], data[reversed_[i]]);
    }
    for (uint32_t half = 1; half < size_; half *= 2) {
        const uint32_t step = size_ / (2 * half);  // twiddle stride for this stage
        for (uint32_t start = 0; start < size_; start += 2 * half) {
            for (uint32_t j = 0; j < half; ++j) {
                const std::complex<double> odd = Multiply(data[start + j + half], twiddles_[j * step]);
                const std::complex<double> even = data[start + j];
                data[start + j] = even + odd;
                data[start + j + half] = even - odd;
            }
        }
    }
}

void Fft::Transform2d(std::complex<double>* data, std::vector<std::complex<double>>& scratch) const {
    const size_t n = size_;
    for (size_t row = 0; row < n; ++row) Transform(data + row * n);
    // Columns a few at a time, so that each row's cache line is read once.
    const size_t block = std::min<size_t>(4, n);
    scratch.resize(n * block);
    for (size_t column = 0; column < n; column += block) {
        for (size_t row = 0; row < n; ++row) {
            for (size_t k = 0; k < block; ++k) scratch[k * n + row] = data[row * n + column + k];
        }
        for (size_t k = 0; k < block; ++k) Transform(&scratch[k * n]);
        for (size_t row = 0; row < n; ++row) {
            for (size_t k = 0; k < block; ++k) data[row * n + column + k] = scratch[k * n + row];
        }
    }
}

}  // namespace measure
