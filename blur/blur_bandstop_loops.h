// The band-stop's loops (blur_bandstop.h), compiled at every vector level
// with the rest of the blur's loops (blur_loops_body.h includes this file
// inside its own namespace).
#pragma once

// `count` samples of a line, every Stride-th from `start`, as 32-bit
// values (wider samples held at the top value).
template <typename Sample, int Stride>
void BandStopSamples(const uint8_t* __restrict line, int32_t start, int32_t count, uint32_t maxValue,
                     int32_t* __restrict own) {
    for (int32_t i = 0; i < count; ++i) own[i] = static_cast<int32_t>(LoadOne<Sample>(line, start + Stride * i, maxValue));
}

// A row's band drawn between its grid columns (every 4th pixel from
// `first`, 0 or -2, the last at or beyond the row's end) in a straight line,
// modulated back and taken from the finished row: re and im are the band's
// two parts at the grid columns, scaled by 2^down over 4 times the pixel's
// loss; cosX and sinX each pixel's phase at 2^14. `drawn` has room for two
// rows of 32-bit values: the lines between the grid columns, drawn first,
// so that the pixels' own loop is one plain stream.
template <typename Sample>
void BandStopPixels(const int32_t* __restrict re, const int32_t* __restrict im, int32_t first,
                    const int32_t* __restrict cosX, const int32_t* __restrict sinX, const void* row, void* dst,
                    int32_t width, int down, uint32_t maxValue, int32_t* __restrict drawn) {
    // 8-bit samples: the band stays within 4 x 255 of the samples (its
    // taps' magnitudes add up to less than 4), below 2^14 at 2^4, so that
    // the phase at 2^12 keeps every product below 2^30. Wider samples take
    // 64 bits and the phase at 2^14. The drawn values themselves, 4 times
    // the band at 2^4, fit 32 bits either way.
    using Wide = std::conditional_t<sizeof(Sample) == 1, int32_t, int64_t>;
    constexpr int kPhaseDrop = sizeof(Sample) == 1 ? 2 : 0;
    const int shift = down - kPhaseDrop;
    const auto* __restrict from = static_cast<const uint8_t*>(row);
    auto* __restrict to = static_cast<uint8_t*>(dst);
    int32_t* __restrict drawnRe = drawn;
    int32_t* __restrict drawnIm = drawn + width;
    // The first grid step may begin before the row (first = -2); the last
    // may end past it.
    int32_t k = 0, x0 = first;
    for (; x0 < 0; ++k, x0 += 4) {
        const int32_t dr = re[k + 1] - re[k], di = im[k + 1] - im[k];
        for (int32_t t = -x0; t < 4 && x0 + t < width; ++t) {
            drawnRe[x0 + t] = 4 * re[k] + t * dr;
            drawnIm[x0 + t] = 4 * im[k] + t * di;
        }
    }
    for (; x0 + 4 <= width; ++k, x0 += 4) {
        const int32_t dr = re[k + 1] - re[k], di = im[k + 1] - im[k];
        for (int32_t t = 0; t < 4; ++t) {
            drawnRe[x0 + t] = 4 * re[k] + t * dr;
            drawnIm[x0 + t] = 4 * im[k] + t * di;
        }
    }
    if (x0 < width) {
        const int32_t dr = re[k + 1] - re[k], di = im[k + 1] - im[k];
        for (int32_t t = 0; x0 + t < width; ++t) {
            drawnRe[x0 + t] = 4 * re[k] + t * dr;
            drawnIm[x0 + t] = 4 * im[k] + t * di;
        }
    }
    const Wide half = Wide{1} << (shift - 1);
    const auto top = static_cast<Wide>(maxValue);
    for (int32_t x = 0; x < width; ++x) {
        const Wide band = static_cast<Wide>(drawnRe[x]) * static_cast<Wide>(cosX[x] >> kPhaseDrop) -
                          static_cast<Wide>(drawnIm[x]) * static_cast<Wide>(sinX[x] >> kPhaseDrop);
        const Wide value = static_cast<Wide>(LoadOne<Sample>(from, x, maxValue)) - ((band + half) >> shift);
        const Wide kept = value < 0 ? 0 : value > top ? top : value;
        if constexpr (sizeof(Sample) == 1) {
            to[x] = static_cast<uint8_t>(kept);
        } else {
            to[2 * x] = static_cast<uint8_t>(kept);
            to[2 * x + 1] = static_cast<uint8_t>(kept >> 8);
        }
    }
}

// AVX2 has 64-bit lanes but no arithmetic shift of them, no product of two
// of them and no conversion of them to floating point, which the gates and
// the modulation below take at every grid column and which it would emulate
// in several instructions each. There both run in what it has, over the
// grid columns in fours from the first, and hand back how far they went
// for the loops below to finish; the other levels hand back none (AVX-512
// has all three in one instruction each).
#if defined(__AVX2__) && !defined(__AVX512F__)
// 2^e as a double, for |e| < 1023.
BLUR_ALWAYS_INLINE double BandStopPowerOfTwo(int e) {
    return std::bit_cast<double>(static_cast<uint64_t>(1023 + e) << 52);
}

// Integers of 64-bit lanes below 2^51 in magnitude as doubles, exactly:
// added to the bits of 1.5 x 2^52 they move within its mantissa, neither
// carrying out of it nor borrowing, so that the double is 1.5 x 2^52 + v,
// and less 1.5 x 2^52 it is v.
BLUR_ALWAYS_INLINE __m256d BandStopDoubles(__m256i v) {
    const __m256i magic = _mm256_set1_epi64x(0x4338000000000000);
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(v, magic)), _mm256_castsi256_pd(magic));
}

// Values of 64-bit lanes from 0 to 2^63 - 1 as floats, each rounded once to
// the nearest, as the scalar conversion rounds it. A value below 2^53 is a
// double exactly. From 2^53 up a float keeps bits from bit 30 up and rounds
// on whether what lies below is under, at or over half of that: bits 0 to
// 10 fold into bit 11 (set where any of them is) without changing the
// float, and what is left lies in bits 11 to 62, a double exactly again.
// The double is formed from the value's two halves put into the mantissas
// of 2^84 and 2^52: the first less 2^84 + 2^52 is exact, and so is its sum
// with the second, the value being a double; that is rounded once to a
// float.
BLUR_ALWAYS_INLINE __m128 BandStopFloats(__m256i v) {
    const __m256i low = _mm256_set1_epi64x(0x7FF);
    const __m256i any = _mm256_and_si256(_mm256_add_epi64(_mm256_and_si256(v, low), low), _mm256_set1_epi64x(0x800));
    const __m256i folded = _mm256_andnot_si256(low, _mm256_or_si256(v, any));
    const __m256i wide = _mm256_cmpgt_epi64(v, _mm256_set1_epi64x((int64_t{1} << 53) - 1));
    const __m256i z = _mm256_blendv_epi8(v, folded, wide);
    const __m256i lo = _mm256_blend_epi32(z, _mm256_set1_epi64x(0x4330000000000000), 0xAA);
    const __m256i hi = _mm256_or_si256(_mm256_srli_epi64(z, 32), _mm256_set1_epi64x(0x4530000000000000));
    const __m256d d = _mm256_add_pd(_mm256_sub_pd(_mm256_castsi256_pd(hi), _mm256_set1_pd(0x1.00000001p84)),
                                    _mm256_castsi256_pd(lo));
    return _mm256_cvtpd_ps(d);
}

// BandStopGates' grid columns in fours. A channel's value, the triangle
// shifted, lies within 2^29 of 0 (BandStopOpen's shift2), so that it is the
// low word of the triangle shifted logically (by at most 32, the shifts
// differ only in the upper word) and its square the signed product of that
// word with itself; the energies stay below 2^62.
inline int32_t BandStopGatesLanes(const int64_t* __restrict triangle, int32_t count, int shift, uint64_t floor,
                                  float low, float scale, uint16_t* __restrict gates) {
    if (shift > 32) return 0;
    const auto n = static_cast<std::size_t>(count);
    const __m128i by = _mm_cvtsi32_si128(shift);
    const __m256i floorWord = _mm256_set1_epi64x(static_cast<int64_t>(floor));
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m256i e[8];
        for (int k = 0; k < 8; ++k) {
            const __m256i t =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(triangle + static_cast<std::size_t>(k) * n + i));
            const __m256i v = _mm256_srl_epi64(t, by);
            e[k] = _mm256_mul_epi32(v, v);
        }
        const __m256i e1 = _mm256_add_epi64(e[0], e[1]), e2 = _mm256_add_epi64(e[2], e[3]);
        const __m256i axes = _mm256_add_epi64(_mm256_add_epi64(e[4], e[5]), _mm256_add_epi64(e[6], e[7]));
        const __m256i least = _mm256_blendv_epi8(e1, e2, _mm256_cmpgt_epi64(e1, e2));
        const __m256i total = _mm256_add_epi64(_mm256_add_epi64(_mm256_add_epi64(e1, e2), axes), floorWord);
        const __m128 share = _mm_div_ps(_mm_mul_ps(_mm_set1_ps(2.0f), BandStopFloats(least)), BandStopFloats(total));
        const __m128 ramp = _mm_mul_ps(_mm_sub_ps(share, _mm_set1_ps(low)), _mm_set1_ps(scale));
        // Truncated, then held to 0 and 256: the same as the ramp's tests
        // below (the ramp stays within a few hundred).
        const __m128i gate =
            _mm_min_epi32(_mm_max_epi32(_mm_cvttps_epi32(ramp), _mm_setzero_si128()), _mm_set1_epi32(256));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(gates + i), _mm_packus_epi32(gate, gate));
    }
    return i;
}

// BandStopModulate's grid columns in fours, in doubles: every value it forms
// is an integer that a double holds exactly, and each shift right is a
// product with a power of two, exact, and its floor. The triangles lie
// within 2^47 of 0 (channels within 2^31 times the taps' sum, w^2 < 2^16),
// shifted within 2^37; the two sums of two products within 2^53; the band
// r and m within 2^39. Where norm is below 2^14, r norm lies within 2^53;
// else (deeper samples: norm stays below 2^21) norm is split at its 14th
// bit, and floor(r norm / 2^34) = floor((r (norm >> 14) + floor(r (norm &
// 0x3FFF) / 2^14)) / 2^20), each product within 2^53. The band times the
// gate (0 to 256) stays far within 2^53.
template <bool Split>
inline int32_t BandStopModulateDoubles(const int64_t* __restrict triangle, int32_t count, int shift, int64_t c,
                                       int64_t s, int64_t norm, const uint16_t* __restrict gateOf,
                                       const uint16_t* __restrict presence, int32_t* __restrict re,
                                       int32_t* __restrict im) {
    const auto n = static_cast<std::size_t>(count);
    const __m256d down = _mm256_set1_pd(BandStopPowerOfTwo(-shift));
    const __m256d at14 = _mm256_set1_pd(BandStopPowerOfTwo(-14));
    const __m256d at8 = _mm256_set1_pd(BandStopPowerOfTwo(-8));
    const __m256d last = _mm256_set1_pd(BandStopPowerOfTwo(Split ? -20 : -34));
    const __m256d cd = _mm256_set1_pd(static_cast<double>(c)), sd = _mm256_set1_pd(static_cast<double>(s));
    const __m256d normHigh = _mm256_set1_pd(static_cast<double>(Split ? norm >> 14 : norm));
    const __m256d normLow = _mm256_set1_pd(static_cast<double>(norm & 0x3FFF));
    auto floorOf = [](__m256d v, __m256d scale) { return _mm256_floor_pd(_mm256_mul_pd(v, scale)); };
    auto shifted = [&](const int64_t* t) {
        return floorOf(BandStopDoubles(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t))), down);
    };
    auto scaled = [&](__m256d v) {
        if constexpr (Split) {
            return floorOf(_mm256_add_pd(_mm256_mul_pd(v, normHigh), floorOf(_mm256_mul_pd(v, normLow), at14)), last);
        } else {
            return floorOf(_mm256_mul_pd(v, normHigh), last);
        }
    };
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d r1 = shifted(triangle + i), i1 = shifted(triangle + n + i);
        const __m256d r2 = shifted(triangle + 2 * n + i), i2 = shifted(triangle + 3 * n + i);
        const __m256d r = floorOf(_mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(r1, r2), cd),
                                                _mm256_mul_pd(_mm256_sub_pd(i2, i1), sd)),
                                  at14);
        const __m256d m = floorOf(_mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(i1, i2), cd),
                                                _mm256_mul_pd(_mm256_sub_pd(r1, r2), sd)),
                                  at14);
        const __m128i g = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(gateOf + i)));
        const __m128i p = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(presence + i)));
        const __m256d gate =
            _mm256_cvtepi32_pd(_mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi32(g, p), _mm_set1_epi32(128)), 8));
        auto gated = [&](__m256d v) { return _mm256_cvttpd_epi32(floorOf(_mm256_mul_pd(scaled(v), gate), at8)); };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(re + i), gated(r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(im + i), gated(m));
    }
    return i;
}

inline int32_t BandStopModulateLanes(const int64_t* __restrict triangle, int32_t count, int shift, int64_t c,
                                     int64_t s, int64_t norm, const uint16_t* __restrict gateOf,
                                     const uint16_t* __restrict presence, int32_t* __restrict re,
                                     int32_t* __restrict im) {
    if (norm < 0 || norm >= (int64_t{1} << 21)) return 0;
    if (norm < (int64_t{1} << 14)) {
        return BandStopModulateDoubles<false>(triangle, count, shift, c, s, norm, gateOf, presence, re, im);
    }
    return BandStopModulateDoubles<true>(triangle, count, shift, c, s, norm, gateOf, presence, re, im);
}
#else
inline int32_t BandStopGatesLanes(const int64_t*, int32_t, int, uint64_t, float, float, uint16_t*) { return 0; }
inline int32_t BandStopModulateLanes(const int64_t*, int32_t, int, int64_t, int64_t, int64_t, const uint16_t*,
                                     const uint16_t*, int32_t*, int32_t*) {
    return 0;
}
#endif

// The gates of a measured line's grid columns from their eight channels
// across (count values a channel): the share of twice the weaker
// diagonal's energy in the whole, on the ramp, in single precision (the
// same on every machine and at every level: IEEE operations, no fused
// steps; the energies stay below 2^62, so that their conversion through a
// signed word is the same as through an unsigned one).
inline void BandStopGates(const int64_t* __restrict triangle, int32_t count, int shift, uint64_t floor,
                          uint16_t* __restrict gates) {
    const auto n = static_cast<std::size_t>(count);
    const float low = static_cast<float>(kGateShareLow);
    const float scale = static_cast<float>(256.0 / (kGateShareHigh - kGateShareLow));
    for (int32_t i = BandStopGatesLanes(triangle, count, shift, floor, low, scale, gates); i < count; ++i) {
        uint64_t e[8];
        for (int k = 0; k < 8; ++k) {
            const int64_t v = triangle[static_cast<std::size_t>(k) * n + i] >> shift;
            e[k] = static_cast<uint64_t>(v * v);
        }
        const uint64_t e1 = e[0] + e[1], e2 = e[2] + e[3];
        const uint64_t axes = e[4] + e[5] + e[6] + e[7];
        const uint64_t least = e2 < e1 ? e2 : e1;
        const float share = 2.0f * static_cast<float>(static_cast<int64_t>(least)) /
                            static_cast<float>(static_cast<int64_t>(e1 + e2 + axes + floor));
        const float ramp = (share - low) * scale;
        gates[i] = static_cast<uint16_t>(ramp <= 0 ? 0 : ramp >= 256 ? 256 : static_cast<int>(ramp));
    }
}

// How an entry's pair of channels across comes from a row's values along a
// and b at the row's phase c, s (at 2^14), with x = a c and y = b s:
// (x + y) >> 14 and (x - y) >> 14; the same the other way round; a and b
// themselves; x >> 14 and -(y >> 14).
enum class BandStopPair { kSumDifference, kDifferenceSum, kOwn, kSingle };

template <BandStopPair Form>
inline void BandStopPairValues(const int32_t* __restrict a, const int32_t* __restrict b, int64_t c, int64_t s,
                               int32_t i, int64_t& first, int64_t& second) {
    if constexpr (Form == BandStopPair::kOwn) {
        first = a[i];
        second = b[i];
    } else {
        const int64_t x = a[i] * c, y = b[i] * s;
        if constexpr (Form == BandStopPair::kSumDifference) {
            first = (x + y) >> 14;
            second = (x - y) >> 14;
        } else if constexpr (Form == BandStopPair::kDifferenceSum) {
            first = (x - y) >> 14;
            second = (x + y) >> 14;
        } else {
            first = x >> 14;
            second = -(y >> 14);
        }
    }
}

// A pair of channels of an entry n across. The triangle of two boxes of w
// entries, T(n) = sum over k of (w - |k - (w - 1)|) v(n - k), has the second
// difference v(n) - 2 v(n - w) + v(n - 2 w): its running change
// E(n) = T(n) - T(n - 1) takes that, and T takes E. The three values come
// from the entry's own row of values along and those of the entries w and
// 2 w before (Middle, Oldest: there; entries before the first are 0), so
// that the state across is two words a channel and grid column, not a ring
// of 2 w + 1 sums of sums. Both run modulo 2^64; T itself stays below 2^63
// (BandStopOpen's scales), so it is the triangle exactly. A pair shares its
// two products, and a loop of one pair keeps to plain streams the vectoriser
// takes: products of two 32-bit values in 64-bit lanes, arithmetic shifts.
template <BandStopPair Form, bool Middle, bool Oldest>
inline void BandStopPairAcross(const BandStopRow* rows, std::size_t aAt, std::size_t bAt, uint64_t* change,
                               int64_t* triangle, std::size_t firstAt, std::size_t secondAt, int32_t count) {
    const BandStopRow r0 = rows[0], r1 = Middle ? rows[1] : rows[0], r2 = Oldest ? rows[2] : rows[0];
    const int32_t* __restrict a0 = r0.along + aAt;
    const int32_t* __restrict b0 = r0.along + bAt;
    const int32_t* __restrict a1 = r1.along + aAt;
    const int32_t* __restrict b1 = r1.along + bAt;
    const int32_t* __restrict a2 = r2.along + aAt;
    const int32_t* __restrict b2 = r2.along + bAt;
    const int64_t c0 = r0.c, s0 = r0.s, c1 = r1.c, s1 = r1.s, c2 = r2.c, s2 = r2.s;
    uint64_t* __restrict e0 = change + firstAt;
    uint64_t* __restrict e1 = change + secondAt;
    int64_t* __restrict t0 = triangle + firstAt;
    int64_t* __restrict t1 = triangle + secondAt;
    for (int32_t i = 0; i < count; ++i) {
        int64_t f, g;
        BandStopPairValues<Form>(a0, b0, c0, s0, i, f, g);
        uint64_t d0 = static_cast<uint64_t>(f), d1 = static_cast<uint64_t>(g);
        if constexpr (Middle) {
            BandStopPairValues<Form>(a1, b1, c1, s1, i, f, g);
            d0 -= 2 * static_cast<uint64_t>(f);
            d1 -= 2 * static_cast<uint64_t>(g);
        }
        if constexpr (Oldest) {
            BandStopPairValues<Form>(a2, b2, c2, s2, i, f, g);
            d0 += static_cast<uint64_t>(f);
            d1 += static_cast<uint64_t>(g);
        }
        const uint64_t u0 = e0[i] + d0, u1 = e1[i] + d1;
        e0[i] = u0;
        e1[i] = u1;
        t0[i] = static_cast<int64_t>(static_cast<uint64_t>(t0[i]) + u0);
        t1[i] = static_cast<int64_t>(static_cast<uint64_t>(t1[i]) + u1);
    }
}

// An entry of the band-stop's triangles across, on the grid, from rows[0]
// (the entry's own values along, at its row's phase) and rows[1], rows[2]
// (w and 2 w entries before; null along before the first entry): each
// channel's change and triangle (BandStopPairAcross), count values a
// channel together. The band's four channels, from a row's re and im: the
// two diagonals' bands, (f, f) and (f, -f); the gate's eight, from re, im
// and the row's own values, low: those, the band along the lines and the
// band across them.
template <bool Gate, bool Middle, bool Oldest>
void BandStopAcrossOf(const BandStopRow* rows, int32_t count, uint64_t* change, int64_t* triangle) {
    const auto n = static_cast<std::size_t>(count);
    // r c + m s and r c - m s; m c - r s and m c + r s
    BandStopPairAcross<BandStopPair::kSumDifference, Middle, Oldest>(rows, 0, n, change, triangle, 0, 2 * n, count);
    BandStopPairAcross<BandStopPair::kDifferenceSum, Middle, Oldest>(rows, n, 0, change, triangle, n, 3 * n, count);
    if constexpr (Gate) {
        // r and m; l c >> 14 and -(l s >> 14)
        BandStopPairAcross<BandStopPair::kOwn, Middle, Oldest>(rows, 0, n, change, triangle, 4 * n, 5 * n, count);
        BandStopPairAcross<BandStopPair::kSingle, Middle, Oldest>(rows, 2 * n, 2 * n, change, triangle, 6 * n, 7 * n,
                                                                  count);
    }
}

template <bool Gate>
void BandStopAcross(const BandStopRow* rows, int32_t count, uint64_t* change, int64_t* triangle) {
    if (rows[2].along != nullptr) {
        BandStopAcrossOf<Gate, true, true>(rows, count, change, triangle);
    } else if (rows[1].along != nullptr) {
        BandStopAcrossOf<Gate, true, false>(rows, count, change, triangle);
    } else {
        BandStopAcrossOf<Gate, false, false>(rows, count, change, triangle);
    }
}

// Channel c of a line's pixel t: its value demodulated at its phase (cosX,
// sinX at 2^14), real (0) and imaginary (1) part, or its own value at 2^14
// (2), modulo 2^Part. A sample stays below 2^16 and the tables within
// 2^14, so every one of these fits a signed 32-bit word: it is formed in 32
// bits (unsigned products: the same words as the signed ones) and widened
// with its sign for 64-bit words.
template <int Channel, typename Part>
inline Part BandStopValue(const int32_t* __restrict own, const int32_t* __restrict cosX,
                          const int32_t* __restrict sinX, int32_t t) {
    const auto v = static_cast<uint32_t>(own[t]);
    uint32_t p;
    if constexpr (Channel == 0) {
        p = v * static_cast<uint32_t>(cosX[t]);
    } else if constexpr (Channel == 1) {
        p = v * static_cast<uint32_t>(-sinX[t]);
    } else {
        p = v << 14;
    }
    if constexpr (sizeof(Part) == 4) {
        return p;
    } else {
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(p)));
    }
}

// A word of Part taken into a Word with its sign.
template <typename Word, typename Part>
inline Word BandStopWiden(Part v) {
    if constexpr (sizeof(Word) == sizeof(Part)) {
        return v;
    } else {
        return static_cast<Word>(static_cast<int64_t>(static_cast<int32_t>(v)));
    }
}

// A channel's values (span of them, the rest 0) by blocks of four, block b
// holding values 4 (b - 1) to 4 b - 1 (block 0, before the line, holds
// none): the block's sum, and f[r] = sum over i <= r of (r + 1 - i) x_i, the
// block's share of the sums of sums at its positions 0 to 3. Every block
// apart from the last, in vectors. A block's sum and shares are formed in
// Part words, its shares kept in them and its sum in a Word: 32-bit parts
// serve 64-bit words where they hold the shares, ten times the top value at
// 2^14 (BandStopAlong).
template <int Channel, typename Word, typename Part>
void BandStopBlocks(const int32_t* __restrict own, const int32_t* __restrict cosX, const int32_t* __restrict sinX,
                    int32_t span, int32_t blocks, Word* __restrict sum, Part* __restrict f0, Part* __restrict f1,
                    Part* __restrict f2, Part* __restrict f3) {
    // f[r] runs over the block's running sums a[r] = x_0 + ... + x_r,
    // f[r] = f[r - 1] + a[r]: six additions in all.
    auto put = [&](int32_t b, Part x0, Part x1, Part x2, Part x3) {
        const auto a1 = static_cast<Part>(x0 + x1), a2 = static_cast<Part>(a1 + x2);
        const auto a3 = static_cast<Part>(a2 + x3);
        const auto g1 = static_cast<Part>(x0 + a1), g2 = static_cast<Part>(g1 + a2);
        f0[b] = x0;
        f1[b] = g1;
        f2[b] = g2;
        f3[b] = static_cast<Part>(g2 + a3);
        sum[b] = BandStopWiden<Word>(a3);
    };
    put(0, 0, 0, 0, 0);
    const int32_t full = span / 4;
    for (int32_t b = 1; b <= full; ++b) {
        const int32_t t = 4 * (b - 1);
        put(b, BandStopValue<Channel, Part>(own, cosX, sinX, t), BandStopValue<Channel, Part>(own, cosX, sinX, t + 1),
            BandStopValue<Channel, Part>(own, cosX, sinX, t + 2),
            BandStopValue<Channel, Part>(own, cosX, sinX, t + 3));
    }
    if (full + 1 < blocks) {
        Part x[4] = {};
        for (int32_t i = 0; 4 * full + i < span; ++i) {
            x[i] = BandStopValue<Channel, Part>(own, cosX, sinX, 4 * full + i);
        }
        put(full + 1, x[0], x[1], x[2], x[3]);
    }
}

// The blocks of a line's own values. Never inlined: within BandStopAlong
// the vectoriser gives up on their loop.
template <typename Word, typename Part>
BLUR_NEVER_INLINE void BandStopOwnBlocks(const int32_t* __restrict own, int32_t span, int32_t blocks,
                                         Word* __restrict sum, Part* __restrict f0, Part* __restrict f1,
                                         Part* __restrict f2, Part* __restrict f3) {
    BandStopBlocks<2, Word, Part>(own, nullptr, nullptr, span, blocks, sum, f0, f1, f2, f3);
}

// The triangles of BandStopAlong read off its running sums (words c x 8 +
// j of n each, as laid out there): triangle k from S2 at values 4 k plus
// 2 w - 2, w - 2 and -2, the middle one at MidAt within its block, the
// others at 0 and 2, so that each S1 is taken times a constant. A 32-bit
// word shifts in 32 bits: its sign extended to 64 bits and shifted by less
// than 32 gives the same low word.
template <int C, int MidAt, typename Word, typename Part>
void BandStopTriangles(Word* sums, std::size_t n, int w, int shift, int32_t* __restrict out, int32_t count) {
    using Signed = std::make_signed_t<Word>;
    const int32_t hiBlock = (2 * w + 2) / 4, midBlock = (w + 2) / 4;
    for (int c = 0; c < C; ++c) {
        auto words = [&](int j) { return sums + (static_cast<std::size_t>(c) * 8 + j) * n; };
        auto parts = [&](int j) { return reinterpret_cast<const Part*>(words(j)); };
        const Word* __restrict s1Of = words(0);
        const Word* __restrict s2Of = words(1);
        const Part* __restrict fHi = parts(2) + hiBlock;
        const Part* __restrict fMid = parts(2 + MidAt) + midBlock;
        const Part* __restrict fLo = parts(2 + 2);
        const Word* __restrict s1Hi = s1Of + hiBlock;
        const Word* __restrict s2Hi = s2Of + hiBlock;
        const Word* __restrict s1Mid = s1Of + midBlock;
        const Word* __restrict s2Mid = s2Of + midBlock;
        int32_t* __restrict o = out + static_cast<std::size_t>(c) * count;
        for (int32_t k = 0; k < count; ++k) {
            const auto hi = static_cast<Word>(s2Hi[k] + s1Hi[k] + BandStopWiden<Word>(fHi[k]));
            const auto mid = static_cast<Word>(s2Mid[k] + (MidAt + 1) * s1Mid[k] + BandStopWiden<Word>(fMid[k]));
            const auto lo = static_cast<Word>(s2Of[k] + 3 * s1Of[k] + BandStopWiden<Word>(fLo[k]));
            const auto triangle = static_cast<Signed>(static_cast<Word>(hi - 2 * mid + lo));
            if constexpr (sizeof(Word) == 4) {
                o[k] = triangle >> shift;
            } else {
                o[k] = static_cast<int32_t>(triangle >> shift);
            }
        }
    }
}

// A line's pixels (own, span of them) demodulated at their phase (cosX,
// sinX at 2^14) and, with Low, their own values at 2^14, each channel
// summed twice (modulo 2^Word); then the triangle of two boxes of odd width
// w (taps w - |a|) read off every grid-th value: out c x count + k is the
// triangle centred on value k x grid + w - 1, from the sums of sums S2 w
// apart, S2(m + w - 1) - 2 S2(m - 1) + S2(m - w - 1). The grid is
// kBandStopGrid, 4, and the sums go by its blocks: each block's shares
// in vectors; the running sums S1 and S2 at the ends of groups of
// kBandStopGroup blocks, group by group (the one step in order, a sixteenth
// of the values long), from each group's own sum and share of S2 formed in
// vectors; at each block's end within its group, in vectors again; and S2
// at a position within block b from those before it,
// S2(4 (b - 1) + r) = S2 + (r + 1) S1 at block b - 1's end + f[r] of b,
// in vectors too. Sums modulo 2^Word regroup freely, so the triangles are
// exactly those of the sums taken value by value, as long as each
// triangle fits the word: 32-bit words serve where the top sample at 2^14
// times w^2 (the taps' sum) stays below 2^31 (8-bit samples with w up to
// 21), twice the lanes to a vector; elsewhere 64-bit words, whose blocks
// are formed in 32-bit parts where a block's largest share, ten times the
// top sample at 2^14, stays below 2^31 (8-bit samples), widened with their
// sign as they are kept. Each triangle goes out shifted by `shift`
// (arithmetically), in a 32-bit word. `sums` holds BandStopLineWords(span)
// 64-bit words.
template <bool Low, typename Word, typename Part>
void BandStopAlong(const int32_t* __restrict own, const int32_t* __restrict cosX, const int32_t* __restrict sinX,
                   int32_t span, int w, int grid, int shift, int32_t* __restrict out, int32_t count,
                   uint64_t* sumsOf) {
    static_assert(kBandStopGrid == 4, "the sums along go by blocks of four");
    static_cast<void>(grid);
    Word* __restrict sums = reinterpret_cast<Word*>(sumsOf);
    constexpr int C = Low ? 3 : 2;  // channels: re, im (, own)
    constexpr int M = kBandStopGroup;
    const int32_t blocks = (span + 3) / 4 + 1;
    const int32_t groups = (blocks + M - 1) / M;
    const auto n = static_cast<std::size_t>(groups) * M;
    // A channel's words: its blocks' sums (then S1 at the end of the block
    // before), S2 at the end of the block before, f[0] to f[3]; its groups'
    // sums and shares of S2 (then S1 and S2 at the end of the group before).
    // A block's shares are Part words, at the start of their Word ones.
    auto words = [&](int c, int j) { return sums + (static_cast<std::size_t>(c) * 8 + j) * n; };
    auto parts = [&](int c, int j) { return reinterpret_cast<Part*>(words(c, j)); };
    BandStopBlocks<0, Word, Part>(own, cosX, sinX, span, blocks, words(0, 0), parts(0, 2), parts(0, 3), parts(0, 4),
                                  parts(0, 5));
    BandStopBlocks<1, Word, Part>(own, cosX, sinX, span, blocks, words(1, 0), parts(1, 2), parts(1, 3), parts(1, 4),
                                  parts(1, 5));
    if constexpr (Low) {
        BandStopOwnBlocks<Word, Part>(own, span, blocks, words(2, 0), parts(2, 2), parts(2, 3), parts(2, 4),
                                      parts(2, 5));
    }
    for (int c = 0; c < C; ++c) {
        Word* __restrict sum = words(c, 0);
        Word* __restrict second = words(c, 1);
        Part* __restrict whole = parts(c, 5);
        Word* __restrict groupSum = words(c, 6);
        Word* __restrict groupWhole = words(c, 7);
        // The blocks that fill the last group hold nothing.
        for (auto b = static_cast<std::size_t>(blocks); b < n; ++b) sum[b] = whole[b] = 0;
        for (int32_t q = 0; q < groups; ++q) {
            Word s1 = 0, s2 = 0;
            for (int j = 0; j < M; ++j) {
                s2 = static_cast<Word>(s2 + 4 * s1 + BandStopWiden<Word>(whole[M * q + j]));
                s1 = static_cast<Word>(s1 + sum[M * q + j]);
            }
            groupSum[q] = s1;
            groupWhole[q] = s2;
        }
        Word s1 = 0, s2 = 0;
        for (int32_t q = 0; q < groups; ++q) {
            const Word groupS1 = groupSum[q];
            groupSum[q] = s1;
            const Word groupS2 = groupWhole[q];
            groupWhole[q] = s2;
            s2 = static_cast<Word>(s2 + 4 * M * s1 + groupS2);
            s1 = static_cast<Word>(s1 + groupS1);
        }
        for (int32_t q = 0; q < groups; ++q) {
            Word s1 = groupSum[q], s2 = groupWhole[q];
            for (int j = 0; j < M; ++j) {
                const int32_t b = M * q + j;
                const Word blockSum = sum[b];
                sum[b] = s1;
                second[b] = s2;
                s2 = static_cast<Word>(s2 + 4 * s1 + BandStopWiden<Word>(whole[b]));
                s1 = static_cast<Word>(s1 + blockSum);
            }
        }
    }
    // Position p lies in block (p + 4) / 4 at (p + 4) % 4. With w odd, the
    // newest position, 2 w - 2, starts a block, and the middle one, w - 2,
    // lies at 1 or 3 within its block.
    if ((w + 2) % 4 == 1) {
        BandStopTriangles<C, 1, Word, Part>(sums, n, w, shift, out, count);
    } else {
        BandStopTriangles<C, 3, Word, Part>(sums, n, w, shift, out, count);
    }
}

// A row's triangles across (the two diagonals' bands, four channels of count
// values), shifted, modulated back at the row's phase (c, s at 2^14),
// e^(i w y) Z1 + e^(-i w y) Z2, taken to the band's scale by norm (shifted
// by 34) and by each grid column's gate (0 to 256) times its isotropy (0 to
// 256), rounded at 2^8.
inline void BandStopModulate(const int64_t* __restrict triangle, int32_t count, int shift, int64_t c, int64_t s,
                             int64_t norm, const uint16_t* __restrict gateOf,
                             const uint16_t* __restrict presence, int32_t* __restrict re, int32_t* __restrict im) {
    const int64_t* __restrict t1 = triangle;
    const int64_t* __restrict t2 = triangle + count;
    const int64_t* __restrict t3 = triangle + 2 * static_cast<std::size_t>(count);
    const int64_t* __restrict t4 = triangle + 3 * static_cast<std::size_t>(count);
    for (int32_t i = BandStopModulateLanes(triangle, count, shift, c, s, norm, gateOf, presence, re, im); i < count;
         ++i) {
        const int64_t r1 = t1[i] >> shift, i1 = t2[i] >> shift, r2 = t3[i] >> shift, i2 = t4[i] >> shift;
        // r1 c - i1 s + r2 c + i2 s and r1 s + i1 c + i2 c - r2 s, each in
        // two products: the same integers (the products stay below 2^54).
        const int64_t r = ((r1 + r2) * c + (i2 - i1) * s) >> 14;
        const int64_t m = ((i1 + i2) * c + (r1 - r2) * s) >> 14;
        const int64_t gate = (static_cast<int32_t>(gateOf[i]) * presence[i] + 128) >> 8;
        re[i] = static_cast<int32_t>((((r * norm) >> 34) * gate) >> 8);
        im[i] = static_cast<int32_t>((((m * norm) >> 34) * gate) >> 8);
    }
}
