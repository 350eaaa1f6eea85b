// A radix-2 fast Fourier transform for the measurer's square tiles. The
// sizes it serves are powers of two from 64 to 1024 and a page needs a few
// dozen transforms, so a plain iterative transform with tables made once is
// enough; being our own code, it gives the same bits on every machine.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace measure {

class Fft {
public:
    // `size` is a power of two, at least 2.
    explicit Fft(uint32_t size);

    uint32_t Size() const { return size_; }

    // The forward transform of `size` values in place: X(k) = sum x(n) e^(-2 pi i k n / size).
    void Transform(std::complex<double>* data) const;

    // The forward transform of a size x size array, rows one after the
    // other, in place. `scratch` holds `size` values.
    void Transform2d(std::complex<double>* data, std::vector<std::complex<double>>& scratch) const;

private:
    uint32_t size_;
    std::vector<uint32_t> reversed_;             // bit-reversed index of each position
    std::vector<std::complex<double>> twiddles_;  // e^(-2 pi i k / size), k < size / 2
};

}  // namespace measure
