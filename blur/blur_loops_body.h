// The blur's inner loops, written once and compiled once per vector level
// (blur_loops.h): each blur_loops_*.cpp includes this file and builds its
// table from it. Everything here lies in an unnamed namespace, so each
// level's copy of a template is its own and the linker never trades one
// level's code for another's. The loops are plain C++ shaped for the
// compiler's vectoriser: restrict-qualified rows, independent lanes, no
// branch on a sample's value.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "blur/blur_divide.h"
#include "blur/blur_loops.h"
#include "blur/blur_presence.h"
#include "blur/blur_smooth.h"
#include "blur/blur_stream.h"

namespace blur {
namespace {

// Small helpers of this file's own: an inline function of a library header
// that the compiler leaves out of line would be one symbol for every level,
// and the linker could hand a wider level's copy to a processor without it.
template <typename T>
constexpr T Least(T a, T b) {
    return b < a ? b : a;
}

template <typename T>
inline void FillWith(T* to, std::size_t count, T value) {
    for (std::size_t i = 0; i < count; ++i) to[i] = value;
}

// out = from, or out += from, over `count` values.
template <typename W>
void PutOrAdd(W* __restrict out, const W* __restrict from, int32_t count, bool add) {
    if (add) {
        for (int32_t x = 0; x < count; ++x) out[x] += from[x];
    } else {
        for (int32_t x = 0; x < count; ++x) out[x] = from[x];
    }
}

// Sums of `taps` consecutive values from each of `count` positions:
// out[x] = in[x] + ... + in[x + taps - 1], `in` holding count + taps - 1
// values. Sums of 1, 2, 4, ... values, each pass from the last's (into `a`
// and `b` by turns, each with room for count + taps values), those whose
// width `taps` holds added up; the highest from the two halves of the pass
// before it, without a pass of its own. Every pass runs in vectors, about
// log2(taps) of them; unsigned sums may wrap in between, the finished ones
// fit. An odd `taps` takes `in` itself as its first piece, which waits for
// the next one, so that `out` is written once with both rather than copied
// first.
template <typename W>
void WindowSums(const W* in, W* out, W* a, W* b, int32_t count, int32_t taps) {
    if (taps == 0) {
        FillWith(out, static_cast<std::size_t>(count), W{0});
        return;
    }
    W* const spares[2] = {a, b};
    int turn = 0;
    const W* current = in;             // current[x]: the sum of `block` values from x
    int32_t valid = count + taps - 1;  // the positions `current` holds
    int32_t offset = 0;                // the values summed into `out` so far
    bool started = false;
    const W* waiting = nullptr;        // `in`, when its values are summed but not yet in `out`
    for (int32_t block = 1;; block *= 2) {
        if ((taps & block) != 0) {
            if (block == 1 && taps > 1) {
                waiting = in;
            } else if (waiting != nullptr) {
                const W* __restrict first = waiting;
                const W* __restrict from = current + offset;
                W* __restrict to = out;
                for (int32_t x = 0; x < count; ++x) to[x] = static_cast<W>(first[x] + from[x]);
                waiting = nullptr;
                started = true;
            } else {
                PutOrAdd(out, current + offset, count, started);
                started = true;
            }
            offset += block;
        }
        if (2 * block > taps) return;
        valid -= block;
        if (4 * block > taps) {
            // 2 x block values, the highest bit of `taps`, end the sums: the
            // two halves of each, added into `out` without being kept.
            const W* __restrict from = current + offset;
            W* __restrict to = out;
            if (waiting != nullptr) {
                const W* __restrict first = waiting;
                for (int32_t x = 0; x < count; ++x) to[x] = static_cast<W>(first[x] + from[x] + from[x + block]);
            } else if (started) {
                for (int32_t x = 0; x < count; ++x) to[x] += static_cast<W>(from[x] + from[x + block]);
            } else {
                for (int32_t x = 0; x < count; ++x) to[x] = static_cast<W>(from[x] + from[x + block]);
            }
            return;
        }
        const W* __restrict from = current;
        W* __restrict to = spares[turn];
        for (int32_t x = 0; x < valid; ++x) to[x] = static_cast<W>(from[x] + from[x + block]);
        current = to;
        turn ^= 1;
    }
}

// Samples of 10 and 12 bits are little-endian words; rows at an odd stride
// leave them unaligned, so they are read and written byte by byte.
// Words above the depth's top value count as the top value.
template <typename Sample>
inline uint32_t LoadOne(const uint8_t* from, int32_t i, uint32_t maxValue) {
    if constexpr (sizeof(Sample) == 1) {
        return from[i];
    } else {
        const uint32_t word = from[2 * i] | static_cast<uint32_t>(from[2 * i + 1]) << 8;
        return word > maxValue ? maxValue : word;
    }
}

// The line's samples into the lanes of the passes along it (see Lanes), in
// words of A bits: lane l holds pixels l x laneWidth onwards, its samples L
// apart.
template <typename Sample, int L, typename A>
void Load(const void* src, void* dst, const Lanes& lanes, uint32_t maxValue) {
    const auto* __restrict from = static_cast<const uint8_t*>(src);
    const int32_t count = lanes.width * lanes.samples;
    const int32_t split = lanes.laneWidth * lanes.samples;
    for (int l = 0; l < L; ++l) {
        const int32_t begin = Least(count, l * split), end = Least(count, begin + split);
        A* __restrict to = static_cast<A*>(dst) + l;
        for (int32_t i = begin; i < end; ++i) to[L * (i - begin)] = LoadOne<Sample>(from, i, maxValue);
    }
}

// L samples of T as one of the compiler's vectors. (A typedef: the
// compiler drops the attribute from a dependent alias declaration.)
template <typename T, int L>
struct SampleVector {
    typedef T Type __attribute__((vector_size(sizeof(T) * L)));
    static_assert(sizeof(Type) == sizeof(T) * L);
};

// The low (High false) or high halves of a and b, element by element in
// turn: a0 b0 a1 b1 ...
template <bool High, typename V, std::size_t... P>
BLUR_ALWAYS_INLINE V Zip(V a, V b, std::index_sequence<P...>) {
    constexpr std::size_t L = sizeof...(P);
    return __builtin_shufflevector(a, b, ((P % 2 != 0 ? L : 0) + (High ? L / 2 : 0) + P / 2)...);
}

// An L x L square of samples turned about its diagonal in registers:
// rows[i][j] becomes rows[j][i]. Each round zips row i with row i + L/2
// into rows 2i and 2i + 1; after log2(L) rounds every element has moved
// from (i, j) to (j, i).
template <typename T, int L>
BLUR_ALWAYS_INLINE void TurnSquare(typename SampleVector<T, L>::Type (&rows)[L]) {
    using V = typename SampleVector<T, L>::Type;
    for (int round = 1; round < L; round *= 2) {
        V next[L];
        for (int i = 0; i < L / 2; ++i) {
            next[2 * i] = Zip<false>(rows[i], rows[i + L / 2], std::make_index_sequence<L>{});
            next[2 * i + 1] = Zip<true>(rows[i], rows[i + L / 2], std::make_index_sequence<L>{});
        }
        for (int i = 0; i < L; ++i) rows[i] = next[i];
    }
}

// The lanes' layout to the line's (see Lanes): element L x i + l of `from`,
// sample i of lane l, goes to sample l x split + i of the line, for the
// line's `count` samples, through `put`. Squares of L samples of every lane
// are turned in registers. The last lane, the shortest, ends `last` samples
// in: the squares that end it and those that end the other lanes may
// overlap the squares before them, whose samples they put again. A line
// whose lanes are shorter than a square goes sample by sample.
template <int L, typename T, typename Put>
BLUR_ALWAYS_INLINE void LanesToLine(const T* __restrict from, int32_t split, int32_t count, Put put) {
    const int32_t last = count - (L - 1) * split;
    if (L == 1 || last < L) {
        for (int l = 0; l < L; ++l) {
            const int32_t end = Least(count - l * split, split);
            for (int32_t i = 0; i < end; ++i) put(l * split + i, from[L * i + l]);
        }
        return;
    }
    if constexpr (L > 1) {
        using V = typename SampleVector<T, L>::Type;
        // Samples begin to begin + L of lanes 0 to lanes - 1.
        auto square = [&](int32_t begin, int lanes) {
            V rows[L];
            for (int i = 0; i < L; ++i) std::memcpy(&rows[i], from + L * (begin + i), sizeof(V));
            TurnSquare<T, L>(rows);
            for (int l = 0; l < lanes; ++l) {
                T samples[L];
                std::memcpy(samples, &rows[l], sizeof(V));
                for (int i = 0; i < L; ++i) put(l * split + begin + i, samples[i]);
            }
        };
        for (int32_t begin = 0; begin < last; begin += L) square(Least(begin, last - L), L);
        for (int32_t begin = last; begin < split; begin += L) square(Least(begin, split - L), L - 1);
    }
}

// A sum divided by the weight, rounded to the nearest integer, and kept
// within the sample range (the host may hand in words above it). A weight
// that is a power of two divides by a shift, which vectorises; others by
// the reciprocal's 128-bit product. Sums are words of A bits.
template <typename Sample, bool Shift, typename A>
BLUR_ALWAYS_INLINE Sample FinishSum(A sum, uint64_t half, const Reciprocal& r, uint32_t maxValue) {
    const int shift = r.shift;
    if constexpr (sizeof(A) == 4) {
        // 32-bit sums come from kernels that never subtract, and every
        // sum plus half the weight stays below 2^32.
        const A top = maxValue;
        const A quotient = Shift ? static_cast<A>(sum + static_cast<A>(half)) >> shift
                                 : static_cast<A>(Divide(static_cast<uint64_t>(sum) + half, r));
        return static_cast<Sample>(quotient > top ? top : quotient);
    } else {
        // A sharpened kernel may overshoot below zero: such sums wrapped,
        // and read as signed they are negative; their quotient,
        // meaningless, is replaced by 0 without a branch (the sign of
        // noisy sums is not predictable). Every quotient of a sum below
        // 2^63 is below 2^63, so the comparisons may be signed.
        const auto top = static_cast<int64_t>(maxValue);
        int64_t value;
        if constexpr (Shift) {
            // The same without a test of the sign: an arithmetic shift
            // of the rounded sum, whose half weight is 2^(shift - 1),
            // gives 0 for a sum from -half to -1 and a negative value
            // below, which the lower limit makes 0.
            value = static_cast<int64_t>(sum + half) >> shift;
            value = value < 0 ? 0 : value;
        } else {
            const auto quotient = static_cast<int64_t>(Divide(sum + half, r));
            value = static_cast<int64_t>(sum) < 0 ? 0 : quotient;
        }
        return static_cast<Sample>(value > top ? top : value);
    }
}

// A finished sample into the line: a byte, or a little-endian word.
template <typename Sample>
BLUR_ALWAYS_INLINE void PutSample(uint8_t* to, int32_t i, Sample value) {
    if constexpr (sizeof(Sample) == 1) {
        to[i] = value;
    } else {
        to[2 * i] = static_cast<uint8_t>(value);
        to[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
}

// A row of finished sums, words of A bits in the lanes' layout (see Lanes),
// to samples in the line's: finished in the lanes' order into `scratch`,
// then put in the line's order.
template <typename Sample, bool Shift, int L, typename A>
void Store(const void* sumsOf, void* dst, const Lanes& lanes, uint16_t* __restrict scratch, uint64_t half,
           const Reciprocal& norm, uint32_t maxValue) {
    const A* __restrict sums = static_cast<const A*>(sumsOf);
    auto* __restrict to = static_cast<uint8_t*>(dst);
    const int32_t count = lanes.width * lanes.samples;
    const int32_t split = lanes.laneWidth * lanes.samples;
    // A local copy: the byte stores could otherwise alias the reciprocal.
    const Reciprocal r = norm;
    auto put = [to](int32_t i, Sample value) { PutSample(to, i, value); };
    if constexpr (L == 1) {
        for (int32_t i = 0; i < count; ++i) put(i, FinishSum<Sample, Shift, A>(sums[i], half, r, maxValue));
    } else {
        // The finished samples in the lanes' order, as samples of the line's
        // size (`scratch` has room for as many 16-bit ones).
        auto* __restrict finished = reinterpret_cast<Sample*>(scratch);
        for (int32_t i = 0; i < split * L; ++i) finished[i] = FinishSum<Sample, Shift, A>(sums[i], half, r, maxValue);
        LanesToLine<L>(finished, split, count, put);
    }
}

// The luminance the presence measure reads, on a scale of 0 to 4095 at
// every depth (PresenceLumaShift): the sample itself, or (R + 2G + B) / 4.
template <typename Sample, int C>
void LumaOf(const void* src, uint32_t* dst, int32_t width, uint32_t maxValue) {
    const auto* __restrict from = static_cast<const uint8_t*>(src);
    uint32_t* __restrict to = dst;
    const int shift = PresenceLumaShift(maxValue);
    if (shift < 0) {
        // Words deeper than 12 bits: each sample brought to 12 bits first.
        const int down = -shift;
        for (int32_t x = 0; x < width; ++x) {
            if constexpr (C == 1) {
                to[x] = LoadOne<Sample>(from, x, maxValue) >> down;
            } else {
                const uint32_t sum = (LoadOne<Sample>(from, 3 * x, maxValue) >> down) +
                                     2 * (LoadOne<Sample>(from, 3 * x + 1, maxValue) >> down) +
                                     (LoadOne<Sample>(from, 3 * x + 2, maxValue) >> down);
                to[x] = sum >> 2;
            }
        }
        return;
    }
    for (int32_t x = 0; x < width; ++x) {
        if constexpr (C == 1) {
            to[x] = LoadOne<Sample>(from, x, maxValue) << shift;
        } else {
            const uint32_t sum = LoadOne<Sample>(from, 3 * x, maxValue) + 2 * LoadOne<Sample>(from, 3 * x + 1, maxValue) +
                                 LoadOne<Sample>(from, 3 * x + 2, maxValue);
            to[x] = (sum << shift) >> 2;
        }
    }
}

#include "blur/blur_bandstop_loops.h"

// scan + weight x (blur - scan) / 256, rounded, for each sample of a pixel.
template <typename Sample, int C>
void Blend(const void* scan, const void* blurred, const uint16_t* weights, void* dst, int32_t width,
           uint32_t maxValue) {
    const auto* __restrict raw = static_cast<const uint8_t*>(scan);
    const auto* __restrict soft = static_cast<const uint8_t*>(blurred);
    const uint16_t* __restrict weight = weights;
    auto* __restrict to = static_cast<uint8_t*>(dst);
    for (int32_t x = 0; x < width; ++x) {
        const auto w = static_cast<int32_t>(weight[x]);
        for (int c = 0; c < C; ++c) {
            const int32_t i = C * x + c;
            const auto a = static_cast<int32_t>(LoadOne<Sample>(raw, i, maxValue));
            const auto b = static_cast<int32_t>(LoadOne<Sample>(soft, i, maxValue));
            // An arithmetic shift: the difference may be negative.
            const auto value = static_cast<uint32_t>(a + (((b - a) * w + 128) >> 8));
            if constexpr (sizeof(Sample) == 1) {
                to[i] = static_cast<uint8_t>(value);
            } else {
                to[2 * i] = static_cast<uint8_t>(value);
                to[2 * i + 1] = static_cast<uint8_t>(value >> 8);
            }
        }
    }
}

// A row of the diagonal boxes (blur_diagonal.h), and its division, in
// words of W bits. Sums may wrap in between; the finished ones fit. The
// rows are restrict-qualified parameters, so that the loop runs in vectors
// without a test of their overlap at run time. Divided, each finished sum
// goes to `to` as its quotient (see DiagonalQuotient) as it is formed.
// An even box's last tap is the one entering its window, read once.
template <typename W>
BLUR_ALWAYS_INLINE uint16_t DiagonalQuotient(W sum, uint32_t half, uint32_t magic, int shift) {
    return static_cast<uint16_t>((static_cast<uint64_t>(static_cast<uint32_t>(sum) + half) * magic) >> shift);
}

template <typename W, bool Divided>
void DiagonalRowOf(const W* __restrict before, const W* __restrict enter, const W* __restrict leave,
                   const W* __restrict first, W* __restrict window,
                   std::conditional_t<Divided, uint16_t, W>* __restrict to, int32_t count, bool even, uint32_t half,
                   uint32_t magic, int shift) {
    auto put = [&](int32_t x, W sum) {
        if constexpr (Divided) {
            to[x] = DiagonalQuotient(sum, half, magic, shift);
        } else {
            to[x] = sum;
        }
    };
    if (even) {
        for (int32_t x = 0; x < count; ++x) {
            const auto w = static_cast<W>(before[x] + enter[x] - leave[x]);
            window[x] = w;
            put(x, static_cast<W>(2 * w - first[x] - enter[x]));
        }
    } else {
        for (int32_t x = 0; x < count; ++x) {
            const auto w = static_cast<W>(before[x] + enter[x] - leave[x]);
            window[x] = w;
            put(x, w);
        }
    }
}

template <typename W>
void DiagonalRow(const void* before, const void* enter, const void* leave, const void* first, void* window, void* to,
                 int32_t count, bool even) {
    DiagonalRowOf<W, false>(static_cast<const W*>(before), static_cast<const W*>(enter), static_cast<const W*>(leave),
                            static_cast<const W*>(first), static_cast<W*>(window), static_cast<W*>(to), count, even, 0,
                            0, 0);
}

template <typename W>
void DiagonalRowDivided(const void* before, const void* enter, const void* leave, const void* first, void* window,
                        uint16_t* to, int32_t count, bool even, uint32_t half, uint32_t magic, int shift) {
    DiagonalRowOf<W, true>(static_cast<const W*>(before), static_cast<const W*>(enter), static_cast<const W*>(leave),
                           static_cast<const W*>(first), static_cast<W*>(window), to, count, even, half, magic,
                           shift);
}

template <typename W>
void DiagonalDivide(const void* sumsOf, uint16_t* __restrict to, int32_t count, uint32_t half, uint32_t magic,
                    int shift) {
    const W* __restrict sums = static_cast<const W*>(sumsOf);
    for (int32_t x = 0; x < count; ++x) to[x] = DiagonalQuotient(sums[x], half, magic, shift);
}

// The finished row of a gray scan from the scan, its blur and the blur's
// diagonal boxes (blur_diagonal.h): the blur moves smooth x (diagonal -
// blur) / 256 towards the diagonal boxes, then the scan presence x (that -
// scan) / 256 towards it, each rounded.
template <typename Sample>
void SmoothBlendOf(const void* scan, const void* blurred, const uint16_t* diagonal, const uint16_t* presence,
                   const uint16_t* smooth, void* dst, int32_t width, uint32_t maxValue) {
    // Restrict-qualified, so that the byte stores alias none of the rows
    // and the loop runs in vectors.
    const auto* __restrict raw = static_cast<const uint8_t*>(scan);
    const auto* __restrict soft = static_cast<const uint8_t*>(blurred);
    const uint16_t* __restrict diagonals = diagonal;
    const uint16_t* __restrict weights = presence;
    const uint16_t* __restrict smoothness = smooth;
    auto* __restrict to = static_cast<uint8_t*>(dst);
    for (int32_t x = 0; x < width; ++x) {
        const auto a = static_cast<int32_t>(LoadOne<Sample>(raw, x, maxValue));
        const auto b = static_cast<int32_t>(LoadOne<Sample>(soft, x, maxValue));
        const auto d = static_cast<int32_t>(diagonals[x]);
        // Arithmetic shifts: the differences may be negative.
        const int32_t mixed = b + (((d - b) * static_cast<int32_t>(smoothness[x]) + 128) >> 8);
        const auto value = static_cast<uint32_t>(a + (((mixed - a) * static_cast<int32_t>(weights[x]) + 128) >> 8));
        if constexpr (sizeof(Sample) == 1) {
            to[x] = static_cast<uint8_t>(value);
        } else {
            to[2 * x] = static_cast<uint8_t>(value);
            to[2 * x + 1] = static_cast<uint8_t>(value >> 8);
        }
    }
}

// The edge pixels that a box of `reach` reads beyond each lane's pixels:
// repeats of the line's edge pixels at the line's ends, the neighbouring
// lane's pixels where two lanes meet. The positions of the last lane past
// the line's end repeat the line's last pixel; they are filled first, since
// the lane before it may read them.
template <int C, int L, typename A>
void FillMargins(A* in, const Lanes& lanes, int32_t reach) {
    auto at = [in](int32_t pos, int c, int lane) -> A& { return in[(pos * C + c) * L + lane]; };
    const int32_t h = lanes.laneWidth;
    for (int32_t i = 1; i <= reach + 1; ++i) {
        for (int c = 0; c < C; ++c) at(-i, c, 0) = at(0, c, 0);
    }
    const int32_t end = lanes.width - (L - 1) * h;  // the last lane's pixels
    for (int32_t pos = end; pos <= h + reach; ++pos) {
        for (int c = 0; c < C; ++c) at(pos, c, L - 1) = at(end - 1, c, L - 1);
    }
    // Where lanes meet: at each position, lanes 1 to L - 1 of one sample
    // are words side by side, moved one lane down (and back up) at once, as
    // one copy of a size the compiler knows. The two positions lie h > reach
    // pixels apart, so the words never overlap.
    if constexpr (L > 1) {
        constexpr std::size_t kMoved = (L - 1) * sizeof(A);
        for (int32_t i = 0; i <= reach; ++i) {
            for (int c = 0; c < C; ++c) {
                std::memcpy(&at(h + i, c, 0), &at(i, c, 1), kMoved);
                std::memcpy(&at(-1 - i, c, 1), &at(h - 1 - i, c, 0), kMoved);
            }
        }
    }
}

// The bytes of the widest vector register this level's file is compiled
// for (blur/CMakeLists.txt): 64 with AVX-512, 32 with AVX2, 16 with SSE2,
// else 8.
#if defined(__AVX512F__)
constexpr int kRegisterBytes = 64;
#elif defined(__AVX2__)
constexpr int kRegisterBytes = 32;
#elif defined(__SSE2__) || defined(__aarch64__)
constexpr int kRegisterBytes = 16;
#else
constexpr int kRegisterBytes = 8;
#endif

// N words of A as one of the compiler's vectors, a register of the level;
// one word is a plain word. Rows are read and written through memcpy: they
// lie at any multiple of a word. (A typedef: the compiler drops the
// attribute from a dependent alias declaration.)
template <typename A, int N>
struct WordVector {
    typedef A Type __attribute__((vector_size(sizeof(A) * N)));
    static_assert(sizeof(Type) == sizeof(A) * N);
};
template <typename A>
struct WordVector<A, 1> {
    using Type = A;
};

template <typename V, typename A>
BLUR_ALWAYS_INLINE V LoadVector(const A* from) {
    V to;
    std::memcpy(&to, from, sizeof(V));
    return to;
}

template <typename V, typename A>
BLUR_ALWAYS_INLINE void StoreVector(A* to, V from) {
    std::memcpy(to, &from, sizeof(V));
}

// N words at `from` as a register V of N words of A. Words narrower than A
// are 32-bit words of a line whose values all lie within -2^31 to 2^31 - 1
// (blur_stream.cpp): each held its value modulo 2^32, so its sign widens it
// back to the value itself, modulo 2^64 like every 64-bit sum.
template <typename V, typename A, int N, typename From>
BLUR_ALWAYS_INLINE V LoadWidened(const From* from) {
    if constexpr (sizeof(From) == sizeof(A)) {
        return LoadVector<V>(from);
    } else if constexpr (N == 1) {
        static_assert(sizeof(From) == 4 && sizeof(A) == 8);
        return static_cast<A>(static_cast<int64_t>(static_cast<int32_t>(*from)));
    } else {
        static_assert(sizeof(From) == 4 && sizeof(A) == 8);
        // The compiler splits a vector's conversion into conversions of
        // 128-bit halves and joins them again; the instruction that widens a
        // whole register from memory is named where the level has it.
#if defined(__AVX512F__)
        if constexpr (N == 8) {
            // (The form with a mask of every word: the plain form's unset
            // pass-through register draws a warning.)
            const __m256i narrow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
            return reinterpret_cast<V>(_mm512_maskz_cvtepi32_epi64(static_cast<__mmask8>(0xFF), narrow));
        }
#endif
#if defined(__AVX2__)
        if constexpr (N == 4) {
            return reinterpret_cast<V>(_mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from))));
        }
#endif
        using Narrow = typename WordVector<int32_t, N>::Type;
        using Wide = typename WordVector<int64_t, N>::Type;
        return reinterpret_cast<V>(__builtin_convertvector(LoadVector<Narrow>(from), Wide));
    }
}

// `v` as formed, opaque to the compiler, which would otherwise fold a
// difference into the running sum it goes to: adding the entering words to
// the sum first and taking the leaving ones off after puts two dependent
// instructions a position on the chain of the sums where one suffices, and
// the passes along wait on that chain. (A single word needs none: the
// reference level runs no vectors.)
template <typename V>
BLUR_ALWAYS_INLINE V Formed(V v) {
    if constexpr (sizeof(V) >= 16) {
#if defined(__x86_64__) || defined(__i386__)
        __asm__("" : "+v"(v));
#elif defined(__aarch64__)
        __asm__("" : "+w"(v));
#endif
    }
    return v;
}

// N sums at once (a register of the passes along, V) finished as FinishSum
// finishes each, into N samples at `to`: by a shift, in the vector itself.
template <typename Sample, bool Shift, typename A, int N, typename V>
BLUR_ALWAYS_INLINE void FinishSums(V sums, Sample* __restrict to, uint64_t half, const Reciprocal& r,
                                   uint32_t maxValue) {
    if constexpr (N == 1) {
        to[0] = FinishSum<Sample, Shift, A>(sums, half, r, maxValue);
    } else if constexpr (Shift) {
        using Out = typename SampleVector<Sample, N>::Type;
        Out samples;
        if constexpr (sizeof(A) == 4) {
            const V quotient = (sums + static_cast<A>(half)) >> r.shift;
            const A top = maxValue;
            samples = __builtin_convertvector(quotient > top ? top : quotient, Out);
        } else {
            using Signed = typename WordVector<int64_t, N>::Type;
            Signed value = reinterpret_cast<Signed>(sums + static_cast<A>(half)) >> r.shift;
            const auto top = static_cast<int64_t>(maxValue);
            value = value < 0 ? 0 : value;
            samples = __builtin_convertvector(value > top ? top : value, Out);
        }
        std::memcpy(to, &samples, sizeof(Out));
    } else {
        A each[N];
        std::memcpy(each, &sums, sizeof(V));
        for (int n = 0; n < N; ++n) to[n] = FinishSum<Sample, Shift, A>(each[n], half, r, maxValue);
    }
}

// One box along a line of `width` pixels of C samples: every output is the
// weighted sum of the box around it, in units of 1/(2 x boxWidth), in words
// of A bits. The line runs in L lanes side by side (see Lanes), whose
// running sums are independent: the C x L sums of a position are kept in
// registers of N words (N divides L) and moved on a pixel at a time; where a
// register holds 2L words, a colour position's first two samples share one
// and its third takes one of L words, two registers where three would do.
// The input, in words of In bits (A's, or 32-bit words widened as they are
// read, see LoadWidened), has room for reach + 1 pixels on either side of
// each lane, which it fills first; the outputs, in the lanes' layout, go to
// `emit` a register at a time, with the place of its first word. The last
// box of a sharpened cascade finishes its outputs as gain x once - amount x
// output, `once` in words of Once bits.
template <int C, int L, typename In, typename A, bool Even, bool Sharpened, typename Once, typename Emit>
BLUR_ALWAYS_INLINE void BoxAlongRun(In* in, const Lanes& lanes, int32_t reach, const Sharpening& finish, Emit emit) {
    FillMargins<C, L>(in, lanes, reach);
    constexpr int K = C * L;
    constexpr int N = Least(L, kRegisterBytes / static_cast<int>(sizeof(A)));
    constexpr bool Paired = C == 3 && L > 1 && 2 * N * static_cast<int>(sizeof(A)) <= kRegisterBytes;
    using V = typename WordVector<A, N>::Type;
    using Pair = typename WordVector<A, Paired ? 2 * N : N>::Type;
    constexpr int R = Paired ? 1 : K / N;  // registers of N words a position, after the pair
    const int32_t h = lanes.laneWidth;
    const Once* __restrict once = static_cast<const Once*>(finish.once);
    const auto gain = static_cast<A>(finish.gain), amount = static_cast<A>(finish.amount);
    const In* __restrict p = in - reach * K;
    // Even: taps 1, 2, ..., 2, 1 over 2 x reach + 1 pixels, the sum of two
    // windows of boxWidth pixels a pixel apart, each the last one moved on.
    // Odd: twice the window of 2 x reach + 1 pixels; the input has one
    // pixel past the window's last position. The window spans `span` pixels.
    const int32_t span = Even ? 2 * reach : 2 * reach + 1;
    // The register U of the words from `place` in a position.
    auto start = [&]<typename U>(U& sum, int32_t place) {
        constexpr int M = sizeof(U) / sizeof(A);
        for (int32_t k = 0; k < span; ++k) sum += LoadWidened<U, A, M>(p + k * K + place);
    };
    auto move = [&]<typename U>(U& sum, int32_t x, int32_t place) {
        constexpr int M = sizeof(U) / sizeof(A);
        const In* at = p + x * K + place;
        const U step = Formed(LoadWidened<U, A, M>(at + span * K) - LoadWidened<U, A, M>(at));
        U value;
        if constexpr (Even) {
            const U next = sum + step;
            value = sum + next;
            sum = next;
        } else {
            value = sum + sum;
            sum += step;
        }
        if constexpr (Sharpened) value = gain * LoadWidened<U, A, M>(once + x * K + place) - amount * value;
        emit(x * K + place, value);
    };
    constexpr int32_t first = Paired ? 2 * N : 0;  // where the registers of N words begin
    Pair pair = {};
    V sum[R] = {};
    if constexpr (Paired) start(pair, 0);
    for (int j = 0; j < R; ++j) start(sum[j], first + j * N);
    for (int32_t x = 0; x < h; ++x) {
        if constexpr (Paired) move(pair, x, 0);
        for (int j = 0; j < R; ++j) move(sum[j], x, first + j * N);
    }
}

template <int C, int L, typename In, typename A, bool Even>
void BoxAlongOf(void* inOf, void* outOf, const Lanes& lanes, int32_t reach) {
    A* __restrict to = static_cast<A*>(outOf);
    BoxAlongRun<C, L, In, A, Even, false, A>(static_cast<In*>(inOf), lanes, reach, Sharpening{},
                                             [to](int32_t at, auto value) { StoreVector(to + at, value); });
}

// The last box along, its outputs finished into samples as they are
// formed (see Store) rather than stored as sums and read back: into the
// line itself with one lane, else in the lanes' order into `scratch`, then
// put in the line's order.
template <typename Sample, bool Shift, int C, int L, typename A, bool Even, bool Sharpened, typename Once>
void BoxAlongStoreOf(void* inOf, void* dst, const Lanes& lanes, int32_t reach, const Sharpening& finish,
                     uint16_t* __restrict scratch, uint64_t half, const Reciprocal& norm, uint32_t maxValue) {
    auto* __restrict to = static_cast<uint8_t*>(dst);
    const Reciprocal r = norm;
    if constexpr (L == 1) {
        BoxAlongRun<C, L, A, A, Even, Sharpened, Once>(static_cast<A*>(inOf), lanes, reach, finish,
                                                       [&](int32_t at, A value) {
            PutSample(to, at, FinishSum<Sample, Shift, A>(value, half, r, maxValue));
        });
    } else {
        auto* __restrict finished = reinterpret_cast<Sample*>(scratch);
        BoxAlongRun<C, L, A, A, Even, Sharpened, Once>(static_cast<A*>(inOf), lanes, reach, finish,
                                                       [&](int32_t at, auto value) {
            constexpr int M = sizeof(value) / sizeof(A);
            FinishSums<Sample, Shift, A, M>(value, finished + at, half, r, maxValue);
        });
        LanesToLine<L>(finished, lanes.laneWidth * lanes.samples, lanes.width * lanes.samples,
                       [to](int32_t i, Sample value) { PutSample(to, i, value); });
    }
}

// A box along before the last, its input in words of In bits and its
// output in words of A bits (the same, or 32-bit words in and 64-bit out).
template <int C, int L, typename In, typename A>
void BoxAlong(void* in, void* out, const Lanes& lanes, int boxWidth) {
    const int32_t reach = boxWidth / 2;
    (boxWidth % 2 == 0 ? BoxAlongOf<C, L, In, A, true> : BoxAlongOf<C, L, In, A, false>)(in, out, lanes, reach);
}

// Sharpened cascades finish in 64 bits only (blur_stream.cpp); their first
// cascade's result may lie in 32-bit words (Sharpening::onceBytes).
template <typename Sample, bool Shift, int C, int L, typename A>
void BoxAlongStore(void* in, void* dst, const Lanes& lanes, int boxWidth, const Sharpening& finish,
                   uint16_t* scratch, uint64_t half, const Reciprocal& norm, uint32_t maxValue) {
    const int32_t reach = boxWidth / 2;
    const bool even = boxWidth % 2 == 0;
    if constexpr (sizeof(A) == 8) {
        if (finish.once != nullptr) {
            auto run = [&](auto once) {
                using Once = decltype(once);
                (even ? BoxAlongStoreOf<Sample, Shift, C, L, A, true, true, Once>
                      : BoxAlongStoreOf<Sample, Shift, C, L, A, false, true, Once>)(in, dst, lanes, reach, finish,
                                                                                   scratch, half, norm, maxValue);
            };
            if (finish.onceBytes == 4) {
                run(uint32_t{});
            } else {
                run(uint64_t{});
            }
            return;
        }
    }
    (even ? BoxAlongStoreOf<Sample, Shift, C, L, A, true, false, A> : BoxAlongStoreOf<Sample, Shift, C, L, A, false, false, A>)(
        in, dst, lanes, reach, finish, scratch, half, norm, maxValue);
}

// The boxes across the lines run first, on the scan's own samples, each
// in words of 16, 32 or 64 bits that hold its sums (see blur_stream.cpp): a
// line's samples into the first box's ring, already in the lanes' layout
// of the passes along (see Lanes), since the boxes across care for no
// order of the columns. The last lane's places past the line's end hold 0.
template <typename Sample, typename W, int L>
void LoadWords(const void* src, void* dst, const Lanes& lanes, uint32_t maxValue) {
    const auto* __restrict from = static_cast<const uint8_t*>(src);
    W* __restrict to = static_cast<W*>(dst);
    const int32_t count = lanes.width * lanes.samples;
    const int32_t split = lanes.laneWidth * lanes.samples;
    // Every lane holds a sample up to `full`; past it all lanes but the last.
    const int32_t full = count - (L - 1) * split;
    int32_t i = 0;
    if constexpr (sizeof(Sample) == 1 && L == 16) {
        // Bytes in sixteen lanes: four samples of each lane read as one
        // 32-bit word, the sixteen words one vector, and each of its bytes
        // in turn a position's words; about half the time of a sample at a
        // time, at a page's width as on short lines. (With eight lanes the
        // vector's assembly cost more than it saved.)
        static_assert(std::endian::native == std::endian::little, "byte q of a word is sample q");
        using Fours = typename SampleVector<uint32_t, L>::Type;
        using Words = typename SampleVector<W, L>::Type;
        for (; i + 4 <= full; i += 4) {
            Fours fours;
            for (int l = 0; l < L; ++l) {
                uint32_t four;
                std::memcpy(&four, from + l * split + i, sizeof(four));
                fours[l] = four;
            }
            for (int q = 0; q < 4; ++q) {
                const Words words = __builtin_convertvector((fours >> (8 * q)) & 0xFFu, Words);
                std::memcpy(to + L * (i + q), &words, sizeof(Words));
            }
        }
    }
    for (; i < full; ++i) {
        for (int l = 0; l < L; ++l) to[L * i + l] = LoadOne<Sample>(from, l * split + i, maxValue);
    }
    for (i = full; i < split; ++i) {
        for (int l = 0; l + 1 < L; ++l) to[L * i + l] = LoadOne<Sample>(from, l * split + i, maxValue);
        to[L * i + L - 1] = 0;
    }
}

// A box across the lines, one row on: an even box, whose taps 1, 2, ..., 2,
// 1 are two windows of its width a line apart, keeps the upper of the two
// and writes their sum; an odd box keeps its window and writes twice it.
// Its input rows come in words of In bits, its sums and output are words of
// Out bits, at least as wide, all modulo 2^Out: the sums may wrap in
// between, each finished value fits. The entering and leaving words are
// widened before their difference is taken: a difference of two 32-bit
// words wraps at 2^32, which 64-bit sums must not see.
template <typename In, typename Out>
void AcrossEven(void* sumsOf, const void* enterOf, const void* leaveOf, void* toOf, int32_t n) {
    Out* __restrict sums = static_cast<Out*>(sumsOf);
    const In* __restrict enter = static_cast<const In*>(enterOf);
    const In* __restrict leave = static_cast<const In*>(leaveOf);
    Out* __restrict to = static_cast<Out*>(toOf);
    for (int32_t i = 0; i < n; ++i) {
        const auto next = static_cast<Out>(sums[i] + static_cast<Out>(enter[i]) - static_cast<Out>(leave[i]));
        to[i] = static_cast<Out>(sums[i] + next);
        sums[i] = next;
    }
}

template <typename In, typename Out>
void AcrossOdd(void* sumsOf, const void* enterOf, const void* leaveOf, void* toOf, int32_t n) {
    Out* __restrict sums = static_cast<Out*>(sumsOf);
    const In* __restrict enter = static_cast<const In*>(enterOf);
    const In* __restrict leave = static_cast<const In*>(leaveOf);
    Out* __restrict to = static_cast<Out*>(toOf);
    for (int32_t i = 0; i < n; ++i) {
        const auto total = static_cast<Out>(sums[i] + static_cast<Out>(enter[i]) - static_cast<Out>(leave[i]));
        sums[i] = total;
        to[i] = static_cast<Out>(2 * total);
    }
}

template <typename In, typename Out>
void AcrossAdd(void* sumsOf, const void* rowOf, int32_t n) {
    Out* __restrict sums = static_cast<Out*>(sumsOf);
    const In* __restrict row = static_cast<const In*>(rowOf);
    for (int32_t i = 0; i < n; ++i) sums[i] = static_cast<Out>(sums[i] + row[i]);
}

// The last box across, one row on (as AcrossEven and AcrossOdd), its row
// written straight into the first line along, widened to words of A bits
// (the same layout). Sharpened across, the row is gain x once - amount x
// twice, from the cascade's rows after its first run (`once`, in words of
// Once bits) and its second (this box's); modulo 2^64, like every later
// sum, or modulo 2^32 into a first line along of 32-bit words, which the
// stream takes only when every such row lies within -2^31 to 2^31 - 1
// (blur_stream.cpp).
template <typename In, typename Out, bool Even, typename Once, bool Sharpened, typename A>
void AcrossSpread(void* sumsOf, const void* enterOf, const void* leaveOf, const void* onceOf, void* dstOf, int32_t n,
                  uint64_t gain, uint64_t amount) {
    Out* __restrict sums = static_cast<Out*>(sumsOf);
    const In* __restrict enter = static_cast<const In*>(enterOf);
    const In* __restrict leave = static_cast<const In*>(leaveOf);
    const Once* __restrict once = static_cast<const Once*>(onceOf);
    A* __restrict dst = static_cast<A*>(dstOf);
    auto row = [&](int32_t i) {
        const auto moved = static_cast<Out>(sums[i] + static_cast<Out>(enter[i]) - static_cast<Out>(leave[i]));
        const auto twice = static_cast<Out>(Even ? sums[i] + moved : 2 * moved);
        sums[i] = moved;
        return twice;
    };
    if constexpr (Sharpened && sizeof(Once) <= 4 && sizeof(Out) <= 4) {
        // Both factors below 2^32 (the gain is at most 16 x 512^3 = 2^31):
        // 32 by 32 bit products, which vectorise.
        const auto g = static_cast<uint32_t>(gain), a = static_cast<uint32_t>(amount);
        for (int32_t i = 0; i < n; ++i) {
            const Out twice = row(i);
            dst[i] = static_cast<A>(static_cast<uint64_t>(g) * static_cast<uint32_t>(once[i]) -
                                    static_cast<uint64_t>(a) * static_cast<uint32_t>(twice));
        }
    } else if constexpr (Sharpened) {
        for (int32_t i = 0; i < n; ++i) {
            const Out twice = row(i);
            dst[i] = static_cast<A>(gain * static_cast<uint64_t>(once[i]) - amount * static_cast<uint64_t>(twice));
        }
    } else {
        for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<A>(row(i));
    }
}

// ---- The presence measure (blur_presence.h) ----

inline int HalfWidth(int width) { return width / 2; }

// A centred box's value is twice the sum of its taps: an odd box of width
// 2r + 1 is twice the window of its width from r before its pixel; an even
// one of width 2r, whose end taps weigh half, the windows of its width from
// r and r - 1 before it.
template <typename T>
const T* PresenceRow(const T* ring, int32_t ringRows, int32_t line, int32_t lines, std::size_t rowSize) {
    const int32_t clamped = line < 0 ? 0 : Least(line, lines - 1);
    return ring + static_cast<std::size_t>(clamped % ringRows) * rowSize;
}

// One box across the lines at row j, for column sums kept in `sum`: twice
// the sum of its taps, as along. An odd box keeps the sum of its window; an
// even one the sum of the upper of its two windows (rows j - r + 1 to j + r).
// The rows come `step` (1 or 2) apart, so the window moves on by as many.
// The ring's words T may be narrower than the sums' S, which take each row
// widened (signed words with their sign, modulo 2^S's bits). Unsigned sums
// may wrap in between; the finished values are exact.
template <typename T, typename S>
void BoxAcross(const T* ring, int32_t ringRows, int32_t lines, std::size_t rowSize, std::size_t offset,
               int32_t count, int width, int32_t j, int step, S* __restrict sum, S* __restrict out) {
    const int r = HalfWidth(width);
    const bool even = width % 2 == 0;
    auto row = [&](int32_t line) { return PresenceRow(ring, ringRows, line, lines, rowSize) + offset; };
    const T* __restrict top = row(j - r);
    const T* __restrict bottom = row(j + r);
    if (j == 0) {
        FillWith(sum, static_cast<std::size_t>(count), S{0});
        for (int32_t v = even ? 1 - r : -r; v <= r; ++v) {
            const T* __restrict from = row(v);
            for (int32_t i = 0; i < count; ++i) sum[i] += static_cast<S>(from[i]);
        }
        for (int32_t i = 0; i < count; ++i) {
            out[i] = even ? 2 * sum[i] + (static_cast<S>(top[i]) - static_cast<S>(bottom[i])) : 2 * sum[i];
        }
        return;
    }
    // The window moves on and the box is read off it in one sweep over the
    // columns; with rows two apart, two rows enter and two leave. An even
    // box's end rows are the last to enter and the first to leave.
    const T* __restrict enter = bottom;
    const T* __restrict leave = row(even ? j - r : j - 1 - r);
    const T* __restrict enter1 = row(j + r - 1);
    const T* __restrict leave1 = row((even ? j - r : j - 1 - r) - 1);
    if (step == 2 && even) {
        for (int32_t i = 0; i < count; ++i) {
            const S total = sum[i] + ((static_cast<S>(enter1[i]) - static_cast<S>(leave1[i])) + (static_cast<S>(enter[i]) - static_cast<S>(leave[i])));
            sum[i] = total;
            out[i] = 2 * total + (static_cast<S>(leave[i]) - static_cast<S>(enter[i]));
        }
    } else if (step == 2) {
        for (int32_t i = 0; i < count; ++i) {
            const S total = sum[i] + ((static_cast<S>(enter1[i]) - static_cast<S>(leave1[i])) + (static_cast<S>(enter[i]) - static_cast<S>(leave[i])));
            sum[i] = total;
            out[i] = 2 * total;
        }
    } else if (even) {
        for (int32_t i = 0; i < count; ++i) {
            const S total = sum[i] + (static_cast<S>(enter[i]) - static_cast<S>(leave[i]));
            sum[i] = total;
            out[i] = 2 * total + (static_cast<S>(leave[i]) - static_cast<S>(enter[i]));
        }
    } else {
        for (int32_t i = 0; i < count; ++i) {
            const S total = sum[i] + (static_cast<S>(enter[i]) - static_cast<S>(leave[i]));
            sum[i] = total;
            out[i] = 2 * total;
        }
    }
}

// A box's first and second differences (the box one step on less one
// back; two on plus two back less twice the box), straight from the values
// it sums, along a line or across the lines alike. A box of width w is two
// windows of w values, W(a) + W(a + e), from a = -r (r = w / 2) and, with e
// 1 for an even box, from -r + 1 (an odd box's two are the same window:
// twice its taps' sum). A window's first difference W(a + 1) - W(a - 1) is
// p(a + w) - p(a) and its second W(a + 2) + W(a - 2) - 2 W(a) is
// p(a + w + 1) - p(a + 1) - p(a + w - 1) + p(a - 1), p(t) being the pair
// sum v(t) + v(t - 1). With G_i = v(a + w - 2 + i) - v(a - 2 + i), the
// values from two before either end of the window, the box's differences
// are, odd: 2 (G1 + G2) and 2 (G2 + G3 - G0 - G1); even: G1 + 2 G2 + G3 and
// G4 + 2 G3 - 2 G1 - G0. `low` and `high` point at the values v(a - 2 + i)
// and v(a + w - 2 + i) of the first column, i from 0 to 4 (to 3 for an odd
// box; 1 to 3 and 1 to 2 for the first difference alone), each a run of
// `count` columns, in words of T, widened to the words S in which the
// differences are formed (signed words with their sign), and stored in
// words of O. Unsigned words wrap; the finished values are exact, and O
// holds them (narrower than S, modulo 2^O's bits).
template <bool Even, bool Second, typename S, typename T, typename O>
void BoxSteps(const T* const (&low)[5], const T* const (&high)[5], int32_t count, O* __restrict first,
              O* __restrict second) {
    const T* __restrict l0 = low[0];
    const T* __restrict l1 = low[1];
    const T* __restrict l2 = low[2];
    const T* __restrict l3 = low[3];
    const T* __restrict l4 = low[4];
    const T* __restrict h0 = high[0];
    const T* __restrict h1 = high[1];
    const T* __restrict h2 = high[2];
    const T* __restrict h3 = high[3];
    const T* __restrict h4 = high[4];
    auto g = [](T h, T l) { return static_cast<S>(static_cast<S>(h) - static_cast<S>(l)); };
    for (int32_t i = 0; i < count; ++i) {
        const S g1 = g(h1[i], l1[i]), g2 = g(h2[i], l2[i]);
        if constexpr (Even) {
            const S g3 = g(h3[i], l3[i]);
            first[i] = static_cast<O>(static_cast<S>(g1 + 2 * g2 + g3));
            if constexpr (Second) {
                const S g0 = g(h0[i], l0[i]), g4 = g(h4[i], l4[i]);
                second[i] = static_cast<O>(static_cast<S>(g4 - g0 + 2 * (g3 - g1)));
            }
        } else {
            first[i] = static_cast<O>(static_cast<S>(2 * (g1 + g2)));
            if constexpr (Second) {
                const S g0 = g(h0[i], l0[i]), g3 = g(h3[i], l3[i]);
                second[i] = static_cast<O>(static_cast<S>(2 * (g2 + g3 - g0 - g1)));
            }
        }
    }
}

// BoxSteps for a box of `width`, the values v(t) of column i at `at(t)[i]`
// (t from the box's centre), formed in words of S; `second` null for the
// first difference alone.
template <typename S, typename O, typename At>
void BoxStepsOf(int width, At at, int32_t count, O* first, O* second) {
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(at(0))>>;
    const int r = HalfWidth(width);
    const T* low[5];
    const T* high[5];
    for (int i = 0; i < 5; ++i) {
        low[i] = at(-r - 2 + i);
        high[i] = at(-r + width - 2 + i);
    }
    if (width % 2 == 0) {
        if (second != nullptr) {
            BoxSteps<true, true, S>(low, high, count, first, second);
        } else {
            BoxSteps<true, false, S>(low, high, count, first, second);
        }
    } else if (second != nullptr) {
        BoxSteps<false, true, S>(low, high, count, first, second);
    } else {
        BoxSteps<false, false, S>(low, high, count, first, second);
    }
}

// Differences across of the box at row j, straight from the ring's rows
// (the rows beyond the scan's ends repeat its first and last), in words of S.
template <typename T, typename S>
void BoxAcrossSteps(const T* ring, int32_t ringRows, int32_t lines, std::size_t rowSize, std::size_t offset,
                    int32_t count, int width, int32_t j, S* first, S* second) {
    BoxStepsOf<S>(
        width, [&](int t) { return PresenceRow(ring, ringRows, j + t, lines, rowSize) + offset; }, count, first,
        second);
}

// A box across at row j > 0, its rows two apart (as BoxAcross), with its
// first and, when Second, second differences across (as BoxAcrossSteps),
// in one sweep over rows read once. With BoxSteps' G_i, the window's ends
// from two rows before either, the two rows that enter the window less the
// two that leave it are G1 + G2 for an even box, G0 + G1 for an odd one, and
// an even box's end taps take G2 off twice its window: the same sums modulo
// 2^S's bits as BoxAcross forms, so the same exact values.
template <bool Even, bool Second, typename T, typename S>
void BoxAcrossAndSteps(const T* const (&low)[5], const T* const (&high)[5], int32_t count, S* __restrict sum,
                       S* __restrict out, S* __restrict first, S* __restrict second) {
    const T* __restrict l0 = low[0];
    const T* __restrict l1 = low[1];
    const T* __restrict l2 = low[2];
    const T* __restrict l3 = low[3];
    const T* __restrict l4 = low[4];
    const T* __restrict h0 = high[0];
    const T* __restrict h1 = high[1];
    const T* __restrict h2 = high[2];
    const T* __restrict h3 = high[3];
    const T* __restrict h4 = high[4];
    auto g = [](T h, T l) { return static_cast<S>(static_cast<S>(h) - static_cast<S>(l)); };
    for (int32_t i = 0; i < count; ++i) {
        const S g1 = g(h1[i], l1[i]), g2 = g(h2[i], l2[i]);
        if constexpr (Even) {
            const S g3 = g(h3[i], l3[i]);
            const auto total = static_cast<S>(sum[i] + g1 + g2);
            sum[i] = total;
            out[i] = static_cast<S>(2 * total - g2);
            first[i] = static_cast<S>(g1 + 2 * g2 + g3);
            if constexpr (Second) {
                const S g0 = g(h0[i], l0[i]), g4 = g(h4[i], l4[i]);
                second[i] = static_cast<S>(g4 - g0 + 2 * (g3 - g1));
            }
        } else {
            const S g0 = g(h0[i], l0[i]);
            const auto total = static_cast<S>(sum[i] + g0 + g1);
            sum[i] = total;
            out[i] = static_cast<S>(2 * total);
            first[i] = static_cast<S>(2 * (g1 + g2));
            if constexpr (Second) {
                const S g3 = g(h3[i], l3[i]);
                second[i] = static_cast<S>(2 * (g2 + g3 - g0 - g1));
            }
        }
    }
}

// A box across at row j of the ring's rows two apart, into `out`, and its
// differences across, in words of S; `second` null for the first alone.
// The first row starts the window's sums (BoxAcross), later ones move them
// on.
template <typename T, typename S>
void BoxAcrossWithSteps(const T* ring, int32_t ringRows, int32_t lines, std::size_t rowSize, std::size_t offset,
                        int32_t count, int width, int32_t j, S* sum, S* out, S* first, S* second) {
    if (j == 0) {
        BoxAcross(ring, ringRows, lines, rowSize, offset, count, width, j, 2, sum, out);
        BoxAcrossSteps(ring, ringRows, lines, rowSize, offset, count, width, j, first, second);
        return;
    }
    const int r = HalfWidth(width);
    const T* low[5];
    const T* high[5];
    for (int i = 0; i < 5; ++i) {
        low[i] = PresenceRow(ring, ringRows, j - r - 2 + i, lines, rowSize) + offset;
        high[i] = PresenceRow(ring, ringRows, j - r + width - 2 + i, lines, rowSize) + offset;
    }
    if (width % 2 == 0) {
        if (second != nullptr) {
            BoxAcrossAndSteps<true, true>(low, high, count, sum, out, first, second);
        } else {
            BoxAcrossAndSteps<true, false>(low, high, count, sum, out, first, second);
        }
    } else if (second != nullptr) {
        BoxAcrossAndSteps<false, true>(low, high, count, sum, out, first, second);
    } else {
        BoxAcrossAndSteps<false, false>(low, high, count, sum, out, first, second);
    }
}

// Whether row `row` of `lines` can be finished by a box reaching `reach`
// rows below it, `received` rows in.
inline bool PresenceEmittable(int32_t row, int32_t received, int reach, int32_t lines) {
    return row < lines && received > Least(row + reach, lines - 1);
}

// Measured row i's values (the weights, or the smoothness) to every column
// of its pixels' row and the odd row above it: between two measured columns,
// the mean of theirs; the last, when the line is even, its one neighbour's;
// the odd row, the mean of this measured row and the one before; the last
// row, when the scan is even, this one's. `ring` holds the pixels' rows;
// the measured row before's is still in it (it holds at least three).
void SpreadMeasured(const PresenceStream& s, int32_t i, const uint16_t* __restrict measured, uint16_t* ring) {
    const int32_t half = s.half, width = s.width;
    auto rowOf = [&](int32_t y) { return ring + static_cast<std::size_t>(y % s.weightRows) * width; };
    uint16_t* __restrict current = rowOf(2 * i);
    for (int32_t k = 0; k + 1 < half; ++k) {
        current[2 * k] = measured[k];
        current[2 * k + 1] = static_cast<uint16_t>((measured[k] + measured[k + 1] + 1) >> 1);
    }
    current[2 * (half - 1)] = measured[half - 1];
    if (width % 2 == 0) current[width - 1] = measured[half - 1];
    if (i > 0) {
        const uint16_t* __restrict previous = rowOf(2 * i - 2);
        uint16_t* __restrict to = rowOf(2 * i - 1);
        for (int32_t x = 0; x < width; ++x) to[x] = static_cast<uint16_t>((previous[x] + current[x] + 1) >> 1);
    }
    if (i + 1 == s.halfLines && s.lines % 2 == 0) {
        std::memcpy(rowOf(s.lines - 1), current, sizeof(uint16_t) * static_cast<std::size_t>(width));
    }
}

// One energy of a measured row boxed along it at every measured column:
// `values` holds it from column `margin` on, the columns before and after
// are set to its first and last; the window sums of the box's width from
// its first tap into `windows` (three rows of half + 2 margin + 1), the box
// from one or two of them (twice the sum of its taps, as across: an even
// box is two windows a column apart).
template <typename W>
void EnergyAlong(W* values, int32_t margin, int32_t half, int energy, W* windows, W* __restrict to) {
    for (int32_t k = 0; k < margin; ++k) {
        values[k] = values[margin];
        values[margin + half + k] = values[margin + half - 1];
    }
    const std::size_t room = static_cast<std::size_t>(half) + 2 * static_cast<std::size_t>(margin) + 1;
    WindowSums(static_cast<const W*>(values + margin - HalfWidth(energy)), windows, windows + room, windows + 2 * room,
               half + 1, energy);
    const W* __restrict first = windows;
    if (energy % 2 == 0) {
        for (int32_t k = 0; k < half; ++k) to[k] = first[k] + first[k + 1];
    } else {
        for (int32_t k = 0; k < half; ++k) to[k] = 2 * first[k];
    }
}

// One energy of a measured row in stage one (from column `margin` of
// `values`, the columns before and after set here to its first and last)
// as its window sums of `partial` columns from every column of the widened
// row, half + 2 margin - partial + 1 of them, into `to`; `spare` holds two
// rows of `room` values for WindowSums.
template <typename W>
void EnergyPartials(W* values, int32_t margin, int32_t half, int partial, W* spare, std::size_t room, W* to) {
    for (int32_t k = 0; k < margin; ++k) {
        values[k] = values[margin];
        values[margin + half + k] = values[margin + half - 1];
    }
    WindowSums(static_cast<const W*>(values), to, spare, spare + room, half + 2 * margin - partial + 1, partial);
}

// An energy's box along at every measured column from the boxes across of
// its window sums of `partial` columns (EnergyPartials), `from` at the
// first column of the first measured column's box: the box's window is
// energy / partial of them side by side, and an even box two such windows
// a column apart (an odd one twice its window).
inline void EnergyAlongOfPartials(const uint64_t* from, int32_t half, int energy, int partial, uint64_t* __restrict to) {
    const int32_t next = energy % 2 == 0 ? 1 : 0;
    for (int32_t i = 0; i < energy / partial; ++i) {
        const uint64_t* __restrict a = from + i * partial;
        const uint64_t* __restrict b = a + next;
        if (i == 0) {
            for (int32_t k = 0; k < half; ++k) to[k] = a[k] + b[k];
        } else {
            for (int32_t k = 0; k < half; ++k) to[k] += a[k] + b[k];
        }
    }
}

// The bit widths of the normalising shifts, the presence's weights' and the
// smoothing's shares'. AVX2 counts no leading zeros in vectors, but
// converts and shifts: there they come from a float's exponent
// (blur_presence_weight.h, blur_smooth.h), so that the weights and the
// shares run in vectors. AVX-512 counts them in vectors, and the levels
// that weigh one column at a time count them in one instruction.
#if defined(__AVX2__) && !defined(__AVX512CD__)
constexpr bool kWidthsFromFloats = true;
#else
constexpr bool kWidthsFromFloats = false;
#endif

// A run of `count` measured columns from column c weighed from their energy
// boxes (`band`, planes `stride` apart).
inline void WeighMeasured(PresenceStream& s, const uint64_t* band, std::size_t stride, int32_t c, int32_t count) {
    const uint64_t floor = s.floor;
    uint16_t* __restrict measured = s.measured + c;
    const uint64_t* __restrict upperBand = band;
    const uint64_t* __restrict lowerBand = band + stride;
    const uint64_t* __restrict along = band + 2 * stride;
    const uint64_t* __restrict across = band + 3 * stride;
    const uint64_t* __restrict diagonal = band + 4 * stride;
    if (s.directions) {
        uint16_t* __restrict isotropy = s.measuredDirection + c;
        for (int32_t k = 0; k < count; ++k) {
            const uint32_t iso = PresenceIsotropy<kWidthsFromFloats>(along[k], across[k], diagonal[k], floor);
            isotropy[k] = static_cast<uint16_t>(iso);
            const uint32_t weight = PresenceWeight<kWidthsFromFloats>(upperBand[k], lowerBand[k], floor);
            measured[k] = static_cast<uint16_t>((weight * iso + 128) >> 8);
        }
    } else if (s.directional) {
        for (int32_t k = 0; k < count; ++k) {
            measured[k] =
                ScreenWeight<kWidthsFromFloats>(upperBand[k], lowerBand[k], along[k], across[k], diagonal[k], floor);
        }
    } else {
        for (int32_t k = 0; k < count; ++k) {
            measured[k] = PresenceWeight<kWidthsFromFloats>(upperBand[k], lowerBand[k], floor);
        }
    }
    if (s.smoothing) {
        const SmoothRamp ramp = s.ramp;  // a copy the stores cannot alias
        uint16_t* __restrict smooth = s.measuredSmooth + c;
        for (int32_t k = 0; k < count; ++k) smooth[k] = SmoothWeight(lowerBand[k], ramp);
    }
}

// Stage two has a new measured row in its ring: weighs every measured row
// it can and expands it to the pixels' rows. AlongFirst: the ring holds the
// rows' energies boxed along (stage one), in 32-bit words (PresenceOpen:
// where those hold them), and stage two boxes them across, a run of columns
// at a time, so that the boxes stay in the first-level cache while they are
// weighed. Else the ring holds the energies themselves (32-bit words for a
// luminance of up to 4095: each below 2^28), and stage two boxes each one
// across the rows, then along the row: the box is separable and integer
// sums are exact in either order, so the boxes are the same; a wide window
// keeps its ring of rows in narrow words, which the boxes across read over
// and over. The boxes across are 64-bit words, as both boxes are here: a
// box is at most 4 x energyHalf along x energyHalf across x an energy.
// With partial sums (PresenceOpen), the ring holds each energy's window
// sums of `partial` columns along (below 2^32: at most 16 energies below
// 2^28), at every column of the row widened by margin2 either side, and the
// box along adds a few of their boxes across.
template <typename E, bool AlongFirst>
void RunStageTwo(PresenceStream& s) {
    const int32_t half = s.half;
    const auto n = static_cast<std::size_t>(half);
    const int reach = HalfWidth(s.across.energyHalf);
    const E* ring = static_cast<const E*>(s.ring2);
    const auto width = static_cast<std::size_t>(s.ring2Width);
    const std::size_t rowSize = static_cast<std::size_t>(s.energyCount) * width;
    while (PresenceEmittable(s.emitted2, s.received2, reach, s.halfLines)) {
        const int32_t i = s.emitted2;
        if constexpr (AlongFirst) {
            for (int32_t c = 0; c < half; c += kPresenceColumns) {
                const int32_t count = Least(kPresenceColumns, half - c);
                const auto chunk = static_cast<std::size_t>(kPresenceColumns);
                for (int b = 0; b < s.energyCount; ++b) {
                    BoxAcross(ring, s.ring2Rows, s.halfLines, rowSize, b * n + c, count, s.across.energyHalf, i, 1,
                              s.sums2 + b * n + c, s.bands + b * chunk);
                }
                WeighMeasured(s, s.bands, chunk, c, count);
            }
        } else if (s.partial > 1) {
            auto* values = static_cast<uint64_t*>(s.energies);
            const int32_t start = s.margin2 - HalfWidth(s.along.energyHalf);
            for (int b = 0; b < s.energyCount; ++b) {
                BoxAcross(ring, s.ring2Rows, s.halfLines, rowSize, b * width, s.ring2Width, s.across.energyHalf, i, 1,
                          s.sums2 + b * width, values);
                EnergyAlongOfPartials(values + start, half, s.along.energyHalf, s.partial, s.bands + b * n);
            }
            WeighMeasured(s, s.bands, n, 0, half);
        } else {
            auto* values = static_cast<uint64_t*>(s.energies);
            const int32_t m = s.margin2;
            for (int b = 0; b < s.energyCount; ++b) {
                BoxAcross(ring, s.ring2Rows, s.halfLines, rowSize, b * n, half, s.across.energyHalf, i, 1,
                          s.sums2 + b * n, values + m);
                EnergyAlong(values, m, half, s.along.energyHalf, static_cast<uint64_t*>(s.energyRuns),
                            s.bands + b * n);
            }
            WeighMeasured(s, s.bands, n, 0, half);
        }
        if (s.directions) SpreadMeasured(s, i, s.measuredDirection, s.direction);
        SpreadMeasured(s, i, s.measured, s.weights);
        if (s.smoothing) SpreadMeasured(s, i, s.measuredSmooth, s.smooth);
        s.weightsMade = i + 1 == s.halfLines && s.lines % 2 == 0 ? s.lines : 2 * i + 1;
        ++s.emitted2;
    }
}

// A measured row's energies from its boxes across (`boxes`, planes n apart
// as RunStageOne lays them out): the upper and lower bands'
// squares and, when Directional, the upper band's direction tensor, in one
// pass over the row, all in 32-bit lanes but for the squares. For a
// luminance of up to 4095 the box means are at most 65520, an energy below
// 65520^2 / 16 < 2^28, and so is each entry of the tensor, by its shift.
// Out of line, or the vectoriser leaves the tensor's loop scalar.
template <bool Directional, typename E>
BLUR_NEVER_INLINE void PresenceEnergies(const uint32_t* __restrict boxes, std::size_t n, E* __restrict upper, E* __restrict lower,
                      E* __restrict tensorAlong, E* __restrict tensorAcross, E* __restrict tensorDiagonal,
                      int32_t count, const uint32_t (&norms)[3], int32_t curveX, int32_t curveY) {
    const uint32_t norm0 = norms[0], norm1 = norms[1], norm2 = norms[2];
    const int32_t curveXY = curveX + curveY;
    // A box's mean: its value (below 2^32) times its norm, shifted.
    auto mean = [](uint32_t box, uint32_t norm) {
        return static_cast<int32_t>((uint64_t{box} * uint64_t{norm}) >> 29);
    };
    // The upper band's difference from its boxes' differences, read as
    // signed and scaled as the boxes are: a difference d of the boxes (below
    // 2^28 either way, as a box of 64 x 64 pixels is below 2^26) is scaled
    // as (d + 2^29) x norm >> 29, less the norm, which is floor(d x norm /
    // 2^29) with an unsigned product of two 32-bit words; each scaled value
    // is a sum of up to four means with signs, at most 4 x 65520.
    auto scaled = [](uint32_t difference, uint32_t norm) {
        const uint32_t lifted = difference + (uint32_t{1} << 29);
        return static_cast<uint32_t>((uint64_t{lifted} * uint64_t{norm}) >> 29) - norm;
    };
    auto band = [&](std::size_t plane, int32_t k) {
        return static_cast<int32_t>(scaled(boxes[plane * n + k], norm0) - scaled(boxes[(plane + 1) * n + k], norm1));
    };
    // The square of a signed value, as the square of its magnitude.
    auto square = [](int32_t v) {
        const auto magnitude = static_cast<uint32_t>(v < 0 ? -v : v);
        return uint64_t{magnitude} * magnitude;
    };
    for (int32_t k = 0; k < count; ++k) {
        const int32_t u = mean(boxes[k], norm0), mid = mean(boxes[n + k], norm1), low = mean(boxes[2 * n + k], norm2);
        // The differences' squares are below 2^32.
        const auto a = static_cast<uint32_t>(u < mid ? mid - u : u - mid);
        const auto b = static_cast<uint32_t>(mid < low ? low - mid : mid - low);
        upper[k] = static_cast<E>((a * a) >> 4);
        lower[k] = static_cast<E>((b * b) >> 4);
        if constexpr (Directional) {
            // The tensor along, across and along the diagonal (the mean of
            // the first two plus their product). The second and cross
            // differences are at most 4 x 65520 = 262080, so their products
            // by the curvatures (at most 1306, and 2612 for the cross one)
            // stay below 2^31.
            const int32_t gx = band(3, k), gy = band(7, k);
            const int32_t hxx = (band(5, k) * curveX) >> 8;
            const int32_t hyy = (band(11, k) * curveY) >> 8;
            const int32_t hxy = (band(9, k) * curveXY) >> 9;
            const int32_t dx = hxx + hxy, dy = hxy + hyy, dg = gx + gy;
            tensorAlong[k] = static_cast<E>((square(gx) + square(hxx) + square(hxy)) >> kPresenceTensorShift);
            tensorAcross[k] = static_cast<E>((square(gy) + square(hyy) + square(hxy)) >> kPresenceTensorShift);
            tensorDiagonal[k] = static_cast<E>((square(dg) + square(dx) + square(dy)) >> (kPresenceTensorShift + 1));
        }
    }
}

// Stage one has a new line in its ring: turns every even row it can into
// band energies and the direction tensor for stage two's ring, boxed along
// the line when AlongFirst (RunStageTwo). The ring's words are E bits
// (PresenceOpen): for a luminance of up to 4095 the box means are at most
// 65520, an energy below 65520^2 / 16 < 2^28 (the tensor's too, by its
// shift) and its box along twice the sum of energyHalf of them, so 32 bits
// hold the energies, and their boxes along up to an energyHalf of 8.
template <typename L, typename E, bool AlongFirst>
void RunStageOne(PresenceStream& s) {
    const int32_t half = s.half;
    const auto n = static_cast<std::size_t>(half);
    const int reach = s.ahead1;
    // The planes: the three boxes (the ring's), then the upper and middle
    // boxes' first and second differences along (the ring of steps'); each
    // boxed across at its box's width.
    using D = PresenceStepWord<E>;
    const int widths[kPresenceAlong] = {s.across.upper, s.across.middle, s.across.lower, s.across.upper,
                                        s.across.middle, s.across.upper, s.across.middle};
    const L* ring = static_cast<const L*>(s.ring1);
    const D* steps = static_cast<const D*>(s.ringSteps);
    const std::size_t rowSize = 3 * n, stepSize = (kPresenceAlong - 3) * n;
    while (PresenceEmittable(2 * s.emitted1, s.received1, reach, s.lines)) {
        const int32_t j = 2 * s.emitted1;
        // The planes boxed across at row j; then the differences across: the
        // first of the upper and middle boxes and of their first differences
        // along (the cross differences), the second of the two boxes; then
        // normalised: the bands' squares, and the upper band's direction
        // tensor from its differences. A run of columns at a time, so that
        // its planes stay in the first-level cache from one pass to the next.
        const bool directional = s.directional;
        const auto width2 = static_cast<std::size_t>(s.ring2Width);
        E* into = static_cast<E*>(s.ring2) + static_cast<std::size_t>(s.received2 % s.ring2Rows) * s.energyCount * width2;
        // Boxed along first, or summed along in parts, the energies go to a
        // row with room for repeated columns either side; else straight
        // into the ring.
        const bool widened = AlongFirst || s.partial > 1;
        const int32_t m = widened ? s.margin2 : 0;
        const std::size_t plane = widened ? n + 2 * static_cast<std::size_t>(m) : n;
        E* energies = widened ? static_cast<E*>(s.energies) : into;
        for (int32_t c = 0; c < half; c += kPresenceColumns) {
            const int32_t count = Least(kPresenceColumns, half - c);
            const auto chunk = static_cast<std::size_t>(kPresenceColumns);
            uint32_t* boxes = s.boxes;
            // Plane k from `from`'s plane `at`, its rows `size` apart.
            auto across = [&](const auto* from, std::size_t size, int at, int k) {
                BoxAcross(from, s.ring1Rows, s.lines, size, at * n + c, count, widths[k], j, 2, s.sums1 + k * n + c,
                          boxes + k * chunk);
            };
            if (directional) {
                // The planes whose differences across are taken, each boxed
                // across in the same sweep that takes them.
                for (int k = 0; k < 2; ++k) {
                    BoxAcrossWithSteps(ring, s.ring1Rows, s.lines, rowSize, k * n + c, count, widths[k], j,
                                       s.sums1 + k * n + c, boxes + k * chunk, boxes + (kPresenceAlong + k) * chunk,
                                       boxes + (kPresenceAlong + 4 + k) * chunk);
                    BoxAcrossWithSteps(steps, s.ring1Rows, s.lines, stepSize, k * n + c, count, widths[k], j,
                                       s.sums1 + (3 + k) * n + c, boxes + (3 + k) * chunk,
                                       boxes + (kPresenceAlong + 2 + k) * chunk, static_cast<uint32_t*>(nullptr));
                }
                across(ring, rowSize, 2, 2);
                across(steps, stepSize, 2, 5);
                across(steps, stepSize, 3, 6);
            } else {
                for (int k = 0; k < 3; ++k) across(ring, rowSize, k, k);
            }
            E* to = energies + m + c;
            if (directional) {
                PresenceEnergies<true>(boxes, chunk, to, to + plane, to + 2 * plane, to + 3 * plane, to + 4 * plane,
                                       count, s.norm, static_cast<int32_t>(s.curvature[0]),
                                       static_cast<int32_t>(s.curvature[1]));
            } else {
                PresenceEnergies<false>(boxes, chunk, to, to + plane, static_cast<E*>(nullptr),
                                        static_cast<E*>(nullptr), static_cast<E*>(nullptr), count, s.norm, 0, 0);
            }
        }
        ++s.emitted1;
        if constexpr (AlongFirst) {
            for (int band = 0; band < s.energyCount; ++band) {
                EnergyAlong(energies + band * plane, m, half, s.along.energyHalf, static_cast<E*>(s.energyRuns),
                            into + band * n);
            }
        } else if (s.partial > 1) {
            for (int band = 0; band < s.energyCount; ++band) {
                EnergyPartials(energies + band * plane, m, half, s.partial, static_cast<E*>(s.energyRuns), plane + 1,
                               into + band * width2);
            }
        }
        ++s.received2;
        RunStageTwo<E, AlongFirst>(s);
    }
}

// One box along a line (twice the sum of its taps, as across) at every
// even column, from the widened line's samples at even and odd positions,
// `even` and `odd`, and their pair sums `pairs`: a box of reach r at column
// 2k starts at position t + 2k (t = margin - r, never negative), so its
// window of 2r samples is r pairs from pair t / 2 + k, with a sample of one
// parity taken from either end when t is odd; an odd box's window has one
// sample more. `runs` holds the sums of r pairs from each pair t / 2 to
// t / 2 + half. Words of L bits hold every value: a box's is at most twice
// its width times 4095.
template <typename L>
void BoxOfRuns(const L* even, const L* odd, const L* runs, int32_t margin, int width, int32_t half, L* out) {
    const int r = HalfWidth(width);
    const int32_t t = margin - r, base = t / 2;
    const L* __restrict q = runs;
    const L* __restrict e = even + base;
    const L* __restrict o = odd + base;
    L* __restrict to = out;
    if (width % 2 == 0) {
        // Two windows of 2r samples a sample apart. From an even start the
        // first is r pairs, the second those less their first sample and
        // with the one after them; from an odd start, the other way round.
        if (t % 2 == 0) {
            for (int32_t k = 0; k < half; ++k) to[k] = static_cast<L>(2 * q[k] - e[k] + e[k + r]);
        } else {
            for (int32_t k = 0; k < half; ++k) to[k] = static_cast<L>(q[k] + q[k + 1] - e[k] + e[k + r]);
        }
    } else if (t % 2 == 0) {
        // Twice one window of 2r + 1 samples: r pairs and the sample after
        // them, or the sample before r pairs.
        for (int32_t k = 0; k < half; ++k) to[k] = static_cast<L>(2 * (q[k] + e[k + r]));
    } else {
        for (int32_t k = 0; k < half; ++k) to[k] = static_cast<L>(2 * (q[k + 1] + o[k]));
    }
}

// BoxOfRuns with its runs summed from the pairs; `runs` and `a`, `b` are
// scratch.
template <typename L>
void BoxAtEvenColumns(const L* even, const L* odd, const L* pairs, L* runs, L* a, L* b, int32_t margin, int width,
                      int32_t half, L* out) {
    const int r = HalfWidth(width);
    WindowSums(pairs + (margin - r) / 2, runs, a, b, half + 1, r);
    BoxOfRuns(even, odd, runs, margin, width, half, out);
}

// The middle box of width w and the lower one of 2w (BoxAtEvenColumns)
// from one pass of sums: the lower's reach w is twice the middle's r = w / 2,
// or once more, so its runs of w pairs are two runs of r pairs side by side
// and, for an odd w, the pair after them. The runs of r pairs are summed
// once, from the lower box's first pair to the middle one's last.
template <typename L>
void MiddleAndLowerAtEvenColumns(const L* even, const L* odd, const L* pairs, L* runs, L* a, L* b, int32_t margin,
                                 int w, int32_t half, L* middle, L* lower) {
    const int r = HalfWidth(w);
    const int32_t first = (margin - w) / 2, shift = (margin - r) / 2 - first;
    // At most r: the middle's runs start within the lower's first r pairs.
    WindowSums(pairs + first, runs, a, b, half + 1 + (shift > r ? shift : r), r);
    BoxOfRuns(even, odd, runs + shift, margin, w, half, middle);
    const L* __restrict q = runs;
    const L* __restrict after = pairs + first + 2 * r;
    L* __restrict wide = a;
    if (w % 2 == 0) {
        for (int32_t k = 0; k <= half; ++k) wide[k] = static_cast<L>(q[k] + q[k + r]);
    } else {
        for (int32_t k = 0; k <= half; ++k) wide[k] = static_cast<L>(q[k] + q[k + r] + after[k]);
    }
    BoxOfRuns(even, odd, static_cast<const L*>(wide), margin, 2 * w, half, lower);
}

// A line into stage one: the line widened by its edge pixels, split by
// parity, and the three boxes along it at the even columns, in words of L
// bits (PresenceOpen: 16 where the lower box is at most 8 pixels wide, its
// value at most 2 x 8 x 4095 = 65520).
template <typename L, typename E, bool AlongFirst>
void PresencePushLine(PresenceStream& s, const uint32_t* luma) {
    if (s.received1 >= s.lines) return;
    // Sizes in locals: the rows written below could otherwise alias the stream.
    const int32_t half = s.half;
    const auto n = static_cast<std::size_t>(half);
    const int32_t m = s.margin;
    // The line widened by its edge pixels, and two more past its end, so
    // that every pair is whole, split by parity: position t of the widened
    // line is pixel t - m, clamped to the line. Only the pairs that reach
    // past an end take the clamp; the rest read the line as it is.
    const int32_t width = s.width;
    const int32_t wide = width + 2 * m;
    const int32_t pairCount = wide / 2 + 1;
    const std::size_t room = static_cast<std::size_t>(pairCount) + 1;
    L* even = static_cast<L*>(s.lineParts);
    L* odd = even + room;
    L* pairs = odd + room;
    // Pairs first to last have both positions on the line; the others (all
    // of them on a line narrower than the margins) take the clamp.
    const int32_t first = (m + 1) / 2, last = Least((width + m - 2) / 2, pairCount - 1);
    auto edgePair = [&](int32_t i) {
        auto at = [&](int32_t t) { return luma[t < m ? 0 : t - m < width ? t - m : width - 1]; };
        const uint32_t a = at(2 * i), b = at(2 * i + 1);
        even[i] = static_cast<L>(a);
        odd[i] = static_cast<L>(b);
        pairs[i] = static_cast<L>(a + b);
    };
    if (first > last) {
        for (int32_t i = 0; i < pairCount; ++i) edgePair(i);
    } else {
        for (int32_t i = 0; i < first; ++i) edgePair(i);
        for (int32_t i = last + 1; i < pairCount; ++i) edgePair(i);
    }
    if (first <= last) {
        const uint32_t* __restrict from = luma + (2 * first - m);
        L* __restrict e = even + first;
        L* __restrict o = odd + first;
        L* __restrict p = pairs + first;
        for (int32_t i = 0; i <= last - first; ++i) {
            e[i] = static_cast<L>(from[2 * i]);
            o[i] = static_cast<L>(from[2 * i + 1]);
            p[i] = static_cast<L>(from[2 * i] + from[2 * i + 1]);
        }
    }
    L* runs = pairs + room;
    // The three boxes along it at the even columns, into stage one's ring,
    // then the upper and middle boxes' first and second differences into
    // the ring of steps.
    const auto slot = static_cast<std::size_t>(s.received1 % s.ring1Rows);
    L* into = static_cast<L*>(s.ring1) + slot * 3 * n;
    const int widths[3] = {s.along.upper, s.along.middle, s.along.lower};
    BoxAtEvenColumns(even, odd, pairs, runs, runs + room, runs + 2 * room, m, widths[0], half, into);
    if (widths[2] == 2 * widths[1]) {
        MiddleAndLowerAtEvenColumns(even, odd, pairs, runs, runs + room, runs + 2 * room, m, widths[1], half,
                                    into + n, into + 2 * n);
    } else {
        for (int box = 1; box < 3; ++box) {
            BoxAtEvenColumns(even, odd, pairs, runs, runs + room, runs + 2 * room, m, widths[box], half, into + box * n);
        }
    }
    // The upper and middle boxes' first and second differences along, from
    // the line's samples: position t from measured column k's pixel lies at
    // m + 2k + t on the widened line, in `even` or `odd` by its parity.
    // Formed in unsigned words as wide as PresenceStepWord's, which wrap to
    // the signed difference that word keeps (a line's 16-bit words would
    // lose the sign of a deeper luminance's differences, kept in 32 bits).
    if (s.directional) {
        using D = PresenceStepWord<E>;
        D* steps = static_cast<D*>(s.ringSteps) + slot * (kPresenceAlong - 3) * n;
        auto at = [&](int t) -> const L* {
            const int32_t position = m + t;  // at least 1: the margins reach past every box's differences
            return position % 2 == 0 ? even + position / 2 : odd + (position - 1) / 2;
        };
        for (int box = 0; box < 2; ++box) BoxStepsOf<std::make_unsigned_t<D>>(widths[box], at, half, steps + box * n,
                                                               steps + (2 + box) * n);
    }
    ++s.received1;
    RunStageOne<L, E, AlongFirst>(s);
}

// The colour smoothing (blur_smooth.h), its per-row work: a row into the
// ring with its sums along, the window's sums moved on by a row, and the
// finished row.
template <typename T>
inline T Within(T v, T low, T high) {
    return v < low ? low : high < v ? high : v;
}

// The words of a row's sums along for its samples: 16 bits hold a window
// of 8-bit samples (at most kWidestSmoothing x 255 = 32895), 32 those of
// deeper ones (below 2^23). The squared luminance's take 32 bits (below
// kWidestSmoothing x 4095^2 < 2^31), the window's sums down the rows 32
// bits for the samples and the luminance (below 129^2 x 65535 < 2^31), 64
// for the squares.
template <typename Sample>
using SmoothAlongWord = std::conditional_t<sizeof(Sample) == 1, uint16_t, uint32_t>;
// The ring's pushed rows keep their samples in 16-bit words, each plane
// widened by the window's reach along the row: 8-bit samples take their
// sums along straight from it.
using SmoothSampleWord = uint16_t;

// The edge columns of a row widened by r on either side (the row itself
// already in place from r on): repeats of its first and last values.
template <typename W>
void SmoothMargins(W* wide, int32_t w, int r) {
    const W first = wide[r], last = wide[r + w - 1];
    for (int32_t i = 0; i < r; ++i) {
        wide[i] = first;
        wide[r + w + i] = last;
    }
}

// The row's samples unpacked into the ring, a plane per sample widened by
// the window's reach, the edge samples repeated; its luminance (the sample,
// or R + 2G + B, brought to 12 bits) and the luminance's square straight
// into the rows widened for their sums along; the window sums along of
// each (WindowSums; the luminance's only with LumaSums) into the ring
// beside them, those of 8-bit samples from the ring's planes in place.
template <typename Sample, int C, bool LumaSums>
void SmoothPushRow(SmoothStream& s, const uint8_t* row) {
    if (s.received >= s.lines) return;
    using A = SmoothAlongWord<Sample>;
    using P = SmoothSampleWord;
    const int32_t w = s.width;
    const int r = s.reachX;
    const auto n = static_cast<std::size_t>(w);
    const std::size_t along = n + 2 * static_cast<std::size_t>(r);
    const uint32_t maxValue = s.maxValue;
    const std::size_t slot = static_cast<std::size_t>(s.received % s.ringRows);
    // The rows widened by r (blur_smooth.h): the square's and the
    // luminance's and two spares for WindowSums, in 32 bits; a sample's and
    // two spares, in words of A.
    A* const sampleWide = sizeof(A) == sizeof(uint16_t) ? reinterpret_cast<A*>(s.narrowScratch)
                                                         : reinterpret_cast<A*>(s.scratch + 4 * along);
    uint32_t* const wordWide = s.scratch;
    P* planes = static_cast<P*>(s.rows) + static_cast<std::size_t>(s.received % s.rowsKept) * along * C;
    P* samples = planes + r;
    {
        const auto* __restrict from = row;
        P* __restrict to = samples;
        uint32_t* __restrict squares = wordWide + r;
        uint32_t* __restrict lumas = wordWide + along + r;
        // One of the two is 0.
        const int left = s.lumaShift > 0 ? s.lumaShift : 0, right = s.lumaShift < 0 ? -s.lumaShift : 0;
        for (int32_t x = 0; x < w; ++x) {
            uint32_t sum = 0;
            for (int c = 0; c < C; ++c) {
                const uint32_t v = LoadOne<Sample>(from, C * x + c, maxValue);
                to[c * along + x] = static_cast<P>(v);
                sum += (C == 3 && c == 1) ? 2 * v : v;
            }
            const uint32_t luma = (sum << left) >> right;
            squares[x] = luma * luma;
            if constexpr (LumaSums) lumas[x] = luma;
        }
    }
    A* sampleSums = static_cast<A*>(s.alongSamples) + slot * n * C;
    for (int c = 0; c < C; ++c) {
        P* plane = planes + c * along;
        SmoothMargins(plane, w, r);
        const A* in = nullptr;
        if constexpr (std::is_same_v<A, P>) {
            in = plane;
        } else {
            A* __restrict wide = sampleWide;
            for (std::size_t x = 0; x < along; ++x) wide[x] = plane[x];
            in = sampleWide;
        }
        WindowSums<A>(in, sampleSums + c * n, sampleWide + along, sampleWide + 2 * along, w, 2 * r + 1);
    }
    constexpr std::size_t kWords = LumaSums ? 2 : 1;
    uint32_t* words = s.alongWords + slot * n * kWords;
    uint32_t* const wordSpares = wordWide + 2 * along;
    for (std::size_t k = 0; k < kWords; ++k) {
        SmoothMargins(wordWide + k * along, w, r);
        WindowSums<uint32_t>(wordWide + k * along, words + k * n, wordSpares, wordSpares + along, w, 2 * r + 1);
    }
    ++s.received;
}

// The window's sums of the first row, the rows from -r to r (the edge rows
// repeated): each ring row's sums along added up, those of the squared
// luminance in words of Q bits (SmoothShares). Sums of 32 bits may wrap in
// between; the finished sums fit.
template <typename A, int C, bool LumaSums, typename Q>
void SmoothFirstWindow(SmoothStream& s) {
    constexpr std::size_t kWords = LumaSums ? 2 : 1;
    constexpr int kPlanes = LumaSums ? C + 1 : C;
    const auto n = static_cast<std::size_t>(s.width);
    FillWith(s.columns, kPlanes * n, 0u);
    Q* const squareSums = reinterpret_cast<Q*>(s.squares);
    FillWith(squareSums, n, Q{0});
    for (int32_t v = -s.reachY; v <= s.reachY; ++v) {
        const auto slot = static_cast<std::size_t>(Within(v, 0, s.lines - 1) % s.ringRows);
        const A* samples = static_cast<const A*>(s.alongSamples) + slot * n * C;
        const uint32_t* words = s.alongWords + slot * n * kWords;
        for (int c = 0; c < kPlanes; ++c) {
            uint32_t* __restrict plane = s.columns + c * n;
            if (c < C) {
                const A* __restrict enter = samples + c * n;
                for (std::size_t x = 0; x < n; ++x) plane[x] += enter[x];
            } else {
                const uint32_t* __restrict enter = words + n;
                for (std::size_t x = 0; x < n; ++x) plane[x] += enter[x];
            }
        }
        Q* __restrict squares = squareSums;
        const uint32_t* __restrict enter = words;
        for (std::size_t x = 0; x < n; ++x) squares[x] += enter[x];
    }
}

// Vectors that multiply 32-bit words (SSE4.1 on) form the smoothing's
// products in 32-bit lanes (the shares, the means); SSE2 multiplies only
// pairs of them into 64 bits, which 64-bit products take as they are, and
// so does a lone pixel.
#if defined(__SSE4_1__)
constexpr bool kProductsIn32Bits = true;
#else
constexpr bool kProductsIn32Bits = false;
#endif

// The smoothing's shares count the widths of their normalising shifts as
// the presence's weights do (kWidthsFromFloats).
BLUR_ALWAYS_INLINE int32_t ShareBitWidth32(uint32_t v) {
    if constexpr (kWidthsFromFloats) return BitWidthFrom2(v);
    return 32 - __builtin_clz(v);
}
BLUR_ALWAYS_INLINE int32_t ShareBitWidth64(uint64_t v) {
    if constexpr (kWidthsFromFloats) return BitWidthBelow52(v);
    return 64 - __builtin_clzll(v);
}

// The share of each pixel's step to the mean that its luminance takes, for
// the window's sums (blur_smooth.h); with Moves, those sums moved on by a
// row in the same sweep, the entering row's sums along added and the
// leaving one's taken. Narrow (a window whose squares and variance fit 32
// bits, SmoothStream::narrow), the squares' sums are 32-bit words and the
// variance is formed in 32-bit lanes, in units of the luminance before its
// shift.
template <typename A, int C, bool LumaSums, bool Moves, bool Narrow>
void SmoothShares(SmoothStream& s, const A* __restrict enterSamples, const uint32_t* __restrict enterWords,
                  const A* __restrict leaveSamples, const uint32_t* __restrict leaveWords) {
    static_assert(!(Narrow && LumaSums), "a luminance of its own sums is shifted right, too deep for 32 bits");
    using Q = std::conditional_t<Narrow, uint32_t, uint64_t>;
    const auto n = static_cast<std::size_t>(s.width);
    const uint64_t area = s.area, eps = s.eps;
    const int shift = s.lumaShift;
    // Narrow, the luminance's shift is 0 to 6 (SmoothStream::narrow).
    const auto narrowArea = static_cast<uint32_t>(area);
    const uint32_t narrowEps = Narrow ? static_cast<uint32_t>(eps >> (2 * shift)) : 0;
    int32_t* __restrict drops = s.drops;
    Q* __restrict squares = reinterpret_cast<Q*>(s.squares);
    uint32_t* __restrict w0 = s.columns;
    uint32_t* __restrict w1 = s.columns + n;      // colour only
    uint32_t* __restrict w2 = s.columns + 2 * n;  // colour only
    uint32_t* __restrict lumaSums = s.columns + C * n;
    for (std::size_t x = 0; x < n; ++x) {
        uint32_t sum[C];
        for (int c = 0; c < C; ++c) {
            uint32_t* __restrict plane = c == 0 ? w0 : c == 1 ? w1 : w2;
            sum[c] = plane[x];
            if constexpr (Moves) {
                sum[c] += uint32_t{enterSamples[c * n + x]} - leaveSamples[c * n + x];
                plane[x] = sum[c];
            }
        }
        Q square = squares[x];
        if constexpr (Moves) {
            square += Q{enterWords[x]} - leaveWords[x];
            squares[x] = square;
        }
        if constexpr (Narrow) {
            // The luminance before its shift, l, and the window's area^2
            // times its variance in l^2 (SmoothStream::narrow gives the
            // bounds): words of 32 bits, the difference wrapping to its true
            // value. The squares' sums are of (l << shift)^2, a multiple of
            // 4^shift, as is the noise level.
            const uint32_t luma = C == 3 ? sum[0] + 2 * sum[1] + sum[2] : sum[0];
            const uint32_t variance = narrowArea * (square >> (2 * shift)) - luma * luma;
            const uint32_t total = variance + narrowEps;
            // The wide loops bring variance << 2 shift and total << 2 shift
            // to 16 bits by one shift right, never negative as the noise
            // level is above 2^16: here by `up` left and `down` right, one
            // of them 0.
            // The total is at least the noise level (SmoothNoise(area) /
            // 4^shift, 81 or more).
            const int32_t over = ShareBitWidth32(total) - 16;
            const int32_t up = over < 0 ? -over : 0, down = over > 0 ? over : 0;
            const uint32_t keep =
                SmoothKeepOfScaled<kProductsIn32Bits>((variance << up) >> down, (total << up) >> down);
            drops[x] = 256 - static_cast<int32_t>(keep);  // negative for detail
        } else {
            // Shifted left, the luminance is the samples' sum to the bit,
            // and so are the window's sums (below 129^2 x 4095 < 2^27).
            uint32_t luma;
            if constexpr (LumaSums) {
                luma = lumaSums[x];
                if constexpr (Moves) {
                    luma += enterWords[n + x] - leaveWords[n + x];
                    lumaSums[x] = luma;
                }
            } else if constexpr (C == 3) {
                luma = (sum[0] + 2 * sum[1] + sum[2]) << shift;
            } else {
                luma = sum[0] << shift;
            }
            // area^2 times the variance: never negative, as a sum of squares.
            const uint64_t variance = area * square - static_cast<uint64_t>(luma) * luma;
            // Both brought to 16 bits by one shift (SmoothKeepOf): the total
            // lies from the noise level, above 2^16, to below 2^51 (area^2 x
            // 4095^2 / 4 + eps, the window at most 129 x 129).
            const uint64_t total = variance + eps;
            const int32_t shift = ShareBitWidth64(total) - 16;
            const uint32_t keep = SmoothKeepOfScaled<kProductsIn32Bits>(static_cast<uint32_t>(variance >> shift),
                                                                        static_cast<uint32_t>(total >> shift));
            drops[x] = 256 - static_cast<int32_t>(keep);  // negative for detail
        }
    }
}

// The luminance blend by the screen's presence of a pixel (BlendLumaOnly):
// the blurred samples `soft` keep their chroma whole and move their
// luminance (256 - weight) 256ths of the way to the scan's `raw`, in
// 1024ths (R + 2G + B), rounded; an arithmetic shift, as the step may be
// negative.
BLUR_ALWAYS_INLINE void LumaBlend(const int32_t (&soft)[3], const int32_t (&raw)[3], uint16_t weight, int32_t top,
                                  int32_t (&out)[3]) {
    const int32_t keep = 256 - static_cast<int32_t>(weight);
    const int32_t luma = ((raw[0] - soft[0]) + 2 * (raw[1] - soft[1]) + (raw[2] - soft[2])) * keep;
    const int32_t moved = (luma + 512) >> 10;
    for (int c = 0; c < 3; ++c) out[c] = Within(soft[c] + moved, 0, top);
}

// The finished row from the window's sums and the shares (SmoothEmitRow).
template <typename Sample, int C, bool Blends>
void SmoothFinishRow(const SmoothStream& s, const SmoothSampleWord* centre, std::size_t along, uint8_t* out,
                     const uint8_t* scan, const uint16_t* weights) {
    const auto n = static_cast<std::size_t>(s.width);
    const uint32_t* window = s.columns;
    using P = SmoothSampleWord;
    // 8-bit samples keep every product below 2^31; wider ones take 64 bits.
    using Wide = std::conditional_t<sizeof(Sample) == 1, int32_t, int64_t>;
    // Each sample's step to the window's mean, in 256ths (below 2^25 either
    // way). The inverse is below 2^32, as the window holds at least 9
    // pixels (stepOf below forms the mean). Gray: the luminance takes `drop`
    // 256ths of its step.
    // Colour: so does the luminance's part of the step (the same in every
    // sample), while the rest, the chroma's, is taken whole: the rosette
    // lies in the chroma, where the eye and the scores forgive a wider blur.
    // One sweep from the window's sums to the packed samples; with Blends,
    // each pixel blended at once with the scan's by the screen's presence
    // (LumaBlend), rather than stored for a sweep of its own to blend.
    const auto inverse = static_cast<uint32_t>(s.inverse);
    const auto top = static_cast<Wide>(s.maxValue);
    const int32_t* __restrict share = s.drops;
    const P* __restrict c0 = centre;
    const P* __restrict c1 = centre + (C == 3 ? along : 0);
    const P* __restrict c2 = centre + (C == 3 ? 2 * along : 0);
    const uint16_t* __restrict weight = weights;
    const uint32_t maxValue = s.maxValue;
    auto* __restrict to = out;
    const uint32_t* __restrict sum0 = window;
    const uint32_t* __restrict sum1 = window + (C == 3 ? n : 0);
    const uint32_t* __restrict sum2 = window + (C == 3 ? 2 * n : 0);
    // The mean in 256ths, (sum x inverse) >> 24. For 8-bit samples, where
    // the vectors multiply 32-bit words (kProductsIn32Bits), in 32-bit lanes:
    // the inverse split into its upper 16 bits and two bytes below,
    // sum x inverse = sum x upper 2^16 + sum x middle 2^8 + sum x low, and
    // the floors taken from the lowest part up lose nothing, each part above
    // a whole multiple of the divisor. Every word fits: the window sums below
    // 2^23 (kWidestSmoothing^2 x 255), so sum x a byte is below 2^31, and
    // sum x upper is below 2^24, as sum x inverse is below 255 x 2^32 (a
    // little more, the inverse rounded: its mean is at most 255 x 256).
    const uint32_t inverseUpper = inverse >> 16, inverseMiddle = (inverse >> 8) & 255, inverseLow = inverse & 255;
    auto stepOf = [=](uint32_t sum, P sample) {
        uint32_t mean32 = 0;
        if constexpr (sizeof(Sample) == 1 && kProductsIn32Bits) {
            const uint32_t below = (sum * inverseMiddle + ((sum * inverseLow) >> 8)) >> 8;
            mean32 = (sum * inverseUpper + below) >> 8;
        } else {
            mean32 = static_cast<uint32_t>((static_cast<uint64_t>(sum) * inverse) >> 24);
        }
        const auto mean = static_cast<int32_t>(mean32);
        return static_cast<Wide>(mean - (static_cast<int32_t>(sample) << 8));
    };
    for (std::size_t x = 0; x < n; ++x) {
        Wide value[C];
        if constexpr (C == 1) {
            const Wide moved = (stepOf(sum0[x], c0[x]) * share[x] + (1 << 15)) >> 16;
            value[0] = Within<Wide>(static_cast<Wide>(c0[x]) + moved, 0, top);
        } else {
            const Wide s0 = stepOf(sum0[x], c0[x]), s1 = stepOf(sum1[x], c1[x]), s2 = stepOf(sum2[x], c2[x]);
            const Wide luma = (s0 + 2 * s1 + s2) >> 2;
            const Wide lumaMoved = luma * share[x] + (1 << 15);
            auto finish = [&](Wide step, P sample) {
                const Wide moved = (lumaMoved + (step - luma) * 256) >> 16;
                return Within<Wide>(static_cast<Wide>(sample) + moved, 0, top);
            };
            value[0] = finish(s0, c0[x]);
            value[1] = finish(s1, c1[x]);
            value[2] = finish(s2, c2[x]);
            if constexpr (Blends) {
                // The scan's pixel by a pointer: an index of 32 bits from
                // the loop's counter would hide its stride from the vectoriser.
                const uint8_t* pixel = scan + 3 * sizeof(Sample) * x;
                int32_t soft[3], raw[3], blended[3];
                for (int c = 0; c < 3; ++c) {
                    soft[c] = static_cast<int32_t>(value[c]);
                    raw[c] = static_cast<int32_t>(LoadOne<Sample>(pixel, c, maxValue));
                }
                LumaBlend(soft, raw, weight[x], static_cast<int32_t>(maxValue), blended);
                for (int c = 0; c < 3; ++c) value[c] = blended[c];
            }
        }
        for (int c = 0; c < C; ++c) {
            if constexpr (sizeof(Sample) == 1) {
                to[C * x + c] = static_cast<uint8_t>(value[c]);
            } else {
                to[2 * (C * x + c)] = static_cast<uint8_t>(value[c]);
                to[2 * (C * x + c) + 1] = static_cast<uint8_t>(value[c] >> 8);
            }
        }
    }
}

// The window's sums moved on to the next row, and the row finished from
// them; with a scan row and its weights, blended with it (SmoothFinishRow).
template <typename Sample, int C, bool LumaSums, bool Narrow>
void SmoothEmitRow(SmoothStream& s, uint8_t* out, const uint8_t* scan, const uint16_t* weights) {
    using P = SmoothSampleWord;
    using A = SmoothAlongWord<Sample>;
    constexpr std::size_t kWords = LumaSums ? 2 : 1;
    const int32_t j = s.emitted;
    const auto n = static_cast<std::size_t>(s.width);
    // The window's sums on to those of row j, the rows from j - r to j + r
    // (the edge rows repeated), and each pixel's share.
    auto rowOf = [&](int32_t line) { return static_cast<std::size_t>(Within(line, 0, s.lines - 1) % s.ringRows); };
    auto samplesOf = [&](std::size_t slot) { return static_cast<const A*>(s.alongSamples) + slot * n * C; };
    auto wordsOf = [&](std::size_t slot) { return s.alongWords + slot * n * kWords; };
    if (j == 0) {
        SmoothFirstWindow<A, C, LumaSums, std::conditional_t<Narrow, uint32_t, uint64_t>>(s);
        SmoothShares<A, C, LumaSums, false, Narrow>(s, nullptr, nullptr, nullptr, nullptr);
    } else {
        const std::size_t enter = rowOf(j + s.reachY), leave = rowOf(j - s.reachY - 1);
        SmoothShares<A, C, LumaSums, true, Narrow>(s, samplesOf(enter), wordsOf(enter), samplesOf(leave),
                                                   wordsOf(leave));
    }
    const std::size_t along = n + 2 * static_cast<std::size_t>(s.reachX);
    const P* centre = static_cast<const P*>(s.rows) + static_cast<std::size_t>(j % s.rowsKept) * along * C + s.reachX;
    if constexpr (C == 3) {
        if (scan != nullptr) {
            SmoothFinishRow<Sample, C, true>(s, centre, along, out, scan, weights);
        } else {
            SmoothFinishRow<Sample, C, false>(s, centre, along, out, nullptr, nullptr);
        }
    } else {
        // Gray rows are blended by the stream (the luminance blend is colour's).
        static_cast<void>(scan);
        static_cast<void>(weights);
        SmoothFinishRow<Sample, C, false>(s, centre, along, out, nullptr, nullptr);
    }
    ++s.emitted;
}

// The blend of a colour row by the screen's presence (blur_smooth.h): the
// blurred row's chroma whole, its luminance `weights[x]` 256ths of the way
// from the scan's.
template <typename Sample>
void BlendLumaOnly(const void* scan, const void* blurred, const uint16_t* weights, void* dst, int32_t width,
                   uint32_t maxValue) {
    const auto* __restrict raw = static_cast<const uint8_t*>(scan);
    const auto* __restrict soft = static_cast<const uint8_t*>(blurred);
    const uint16_t* __restrict weight = weights;
    auto* __restrict to = static_cast<uint8_t*>(dst);
    const auto top = static_cast<int32_t>(maxValue);
    for (int32_t x = 0; x < width; ++x) {
        int32_t b[3], a[3], value[3];
        for (int c = 0; c < 3; ++c) {
            b[c] = static_cast<int32_t>(LoadOne<Sample>(soft, 3 * x + c, maxValue));
            a[c] = static_cast<int32_t>(LoadOne<Sample>(raw, 3 * x + c, maxValue));
        }
        LumaBlend(b, a, weight[x], top, value);
        for (int c = 0; c < 3; ++c) {
            if constexpr (sizeof(Sample) == 1) {
                to[3 * x + c] = static_cast<uint8_t>(value[c]);
            } else {
                to[2 * (3 * x + c)] = static_cast<uint8_t>(value[c]);
                to[2 * (3 * x + c) + 1] = static_cast<uint8_t>(value[c] >> 8);
            }
        }
    }
}

// The table of this file's level.
// Calls `set` with each lane count a level runs, 1, 2, 4, ... up to
// `Most` (a narrow line takes fewer lanes than the level's most); the loops
// of lane counts above it are not compiled into the level.
template <int Most, typename Set>
constexpr void ForLanes(Set set) {
    set(std::integral_constant<int, 1>{});
    if constexpr (Most >= 2) set(std::integral_constant<int, 2>{});
    if constexpr (Most >= 4) set(std::integral_constant<int, 4>{});
    if constexpr (Most >= 8) set(std::integral_constant<int, 8>{});
    if constexpr (Most >= 16) set(std::integral_constant<int, 16>{});
}

// Calls `set` with each index of a word size of the passes along
// (blur_loops.h): 0 for 32 bits, 1 for 64.
template <typename Set>
constexpr void ForAlong(Set set) {
    set(std::integral_constant<int, 0>{});
    set(std::integral_constant<int, 1>{});
}

// Calls `set` with each index of a word size of the boxes across (blur_loops.h).
template <typename Set>
constexpr void ForWords(Set set) {
    set(std::integral_constant<int, 0>{});
    set(std::integral_constant<int, 1>{});
    set(std::integral_constant<int, 2>{});
}

// The table of a level whose passes along a line run gray lines in up to
// GrayLanes lanes and colour lines in up to ColourLanes.
template <int GrayLanes, int ColourLanes>
constexpr LoopTable MakeLoopTable(Loops level) {
    constexpr int kMost = GrayLanes > ColourLanes ? GrayLanes : ColourLanes;
    LoopTable t;
    t.level = level;
    t.lanesAlong[0] = GrayLanes;
    t.lanesAlong[1] = ColourLanes;
    ForLanes<kMost>([&t](auto lanes) {
        constexpr int L = decltype(lanes)::value, i = LaneIndex(L);
        ForAlong([&t](auto along) {
            constexpr int a = decltype(along)::value;
            using A = std::conditional_t<a == 0, uint32_t, uint64_t>;
            t.load[a][0][i] = Load<uint8_t, L, A>;
            t.load[a][1][i] = Load<uint16_t, L, A>;
            t.store[a][0][0][i] = Store<uint8_t, false, L, A>;
            t.store[a][0][1][i] = Store<uint8_t, true, L, A>;
            t.store[a][1][0][i] = Store<uint16_t, false, L, A>;
            t.store[a][1][1][i] = Store<uint16_t, true, L, A>;
        });
        ForWords([&t](auto word) {
            using W = WordOf<decltype(word)::value>;
            t.loadWords[0][decltype(word)::value][i] = LoadWords<uint8_t, W, L>;
            t.loadWords[1][decltype(word)::value][i] = LoadWords<uint16_t, W, L>;
        });
    });
    ForAlong([&t](auto along) {
        constexpr int a = decltype(along)::value;
        using A = std::conditional_t<a == 0, uint32_t, uint64_t>;
        ForLanes<GrayLanes>([&t](auto lanes) {
            constexpr int L = decltype(lanes)::value, i = LaneIndex(L);
            t.boxAlong[a][0][i] = BoxAlong<1, L, A, A>;
            t.boxAlongStore[a][0][0][0][i] = BoxAlongStore<uint8_t, false, 1, L, A>;
            t.boxAlongStore[a][0][0][1][i] = BoxAlongStore<uint8_t, true, 1, L, A>;
            t.boxAlongStore[a][0][1][0][i] = BoxAlongStore<uint16_t, false, 1, L, A>;
            t.boxAlongStore[a][0][1][1][i] = BoxAlongStore<uint16_t, true, 1, L, A>;
        });
        ForLanes<ColourLanes>([&t](auto lanes) {
            constexpr int L = decltype(lanes)::value, i = LaneIndex(L);
            t.boxAlong[a][1][i] = BoxAlong<3, L, A, A>;
            t.boxAlongStore[a][1][0][0][i] = BoxAlongStore<uint8_t, false, 3, L, A>;
            t.boxAlongStore[a][1][0][1][i] = BoxAlongStore<uint8_t, true, 3, L, A>;
            t.boxAlongStore[a][1][1][0][i] = BoxAlongStore<uint16_t, false, 3, L, A>;
            t.boxAlongStore[a][1][1][1][i] = BoxAlongStore<uint16_t, true, 3, L, A>;
        });
    });
    ForLanes<GrayLanes>([&t](auto lanes) {
        constexpr int L = decltype(lanes)::value;
        t.boxAlong[2][0][LaneIndex(L)] = BoxAlong<1, L, uint32_t, uint64_t>;
    });
    ForLanes<ColourLanes>([&t](auto lanes) {
        constexpr int L = decltype(lanes)::value;
        t.boxAlong[2][1][LaneIndex(L)] = BoxAlong<3, L, uint32_t, uint64_t>;
    });
    ForWords([&t](auto in) {
        ForWords([&t](auto out) {
            constexpr int i = decltype(in)::value, o = decltype(out)::value;
            using In = WordOf<i>;
            using Out = WordOf<o>;
            t.acrossEven[i][o] = AcrossEven<In, Out>;
            t.acrossOdd[i][o] = AcrossOdd<In, Out>;
            t.acrossAdd[i][o] = AcrossAdd<In, Out>;
            if constexpr (i <= o) {
                auto spreads = [&t](auto even) {
                    constexpr bool e = decltype(even)::value;
                    t.acrossSpread[e][0][i][o][0] = AcrossSpread<In, Out, e, uint16_t, false, uint32_t>;
                    t.acrossSpread[e][1][i][o][0] = AcrossSpread<In, Out, e, uint16_t, false, uint64_t>;
                    ForWords([&t](auto once) {
                        constexpr int w = decltype(once)::value;
                        t.acrossSpread[e][0][i][o][w + 1] = AcrossSpread<In, Out, e, WordOf<w>, true, uint32_t>;
                        t.acrossSpread[e][1][i][o][w + 1] = AcrossSpread<In, Out, e, WordOf<w>, true, uint64_t>;
                    });
                };
                spreads(std::false_type{});
                spreads(std::true_type{});
            }
        });
    });
    t.lumaOf[0][0] = LumaOf<uint8_t, 1>;
    t.lumaOf[0][1] = LumaOf<uint8_t, 3>;
    t.lumaOf[1][0] = LumaOf<uint16_t, 1>;
    t.lumaOf[1][1] = LumaOf<uint16_t, 3>;
    t.blend[0][0] = Blend<uint8_t, 1>;
    t.blend[0][1] = Blend<uint8_t, 3>;
    t.blend[1][0] = Blend<uint16_t, 1>;
    t.blend[1][1] = Blend<uint16_t, 3>;
    t.diagonalRow[0] = DiagonalRow<uint16_t>;
    t.diagonalRow[1] = DiagonalRow<uint32_t>;
    t.diagonalRowDivided[0] = DiagonalRowDivided<uint16_t>;
    t.diagonalRowDivided[1] = DiagonalRowDivided<uint32_t>;
    t.diagonalDivide[0] = DiagonalDivide<uint16_t>;
    t.diagonalDivide[1] = DiagonalDivide<uint32_t>;
    t.smoothBlend[0] = SmoothBlendOf<uint8_t>;
    t.smoothBlend[1] = SmoothBlendOf<uint16_t>;
    t.presencePush[0][0] = PresencePushLine<uint16_t, uint32_t, true>;
    t.presencePush[0][1] = PresencePushLine<uint16_t, uint32_t, false>;
    t.presencePush[0][2] = PresencePushLine<uint16_t, uint64_t, false>;
    t.presencePush[1][0] = PresencePushLine<uint32_t, uint32_t, true>;
    t.presencePush[1][1] = PresencePushLine<uint32_t, uint32_t, false>;
    t.presencePush[1][2] = PresencePushLine<uint32_t, uint64_t, false>;
    t.smoothPush[0][0][0] = SmoothPushRow<uint8_t, 1, false>;
    t.smoothPush[0][0][1] = SmoothPushRow<uint8_t, 1, true>;
    t.smoothPush[0][1][0] = SmoothPushRow<uint8_t, 3, false>;
    t.smoothPush[0][1][1] = SmoothPushRow<uint8_t, 3, true>;
    t.smoothPush[1][0][0] = SmoothPushRow<uint16_t, 1, false>;
    t.smoothPush[1][0][1] = SmoothPushRow<uint16_t, 1, true>;
    t.smoothPush[1][1][0] = SmoothPushRow<uint16_t, 3, false>;
    t.smoothPush[1][1][1] = SmoothPushRow<uint16_t, 3, true>;
    t.smoothEmit[0][0][0] = SmoothEmitRow<uint8_t, 1, false, false>;
    t.smoothEmit[0][0][1] = SmoothEmitRow<uint8_t, 1, true, false>;
    t.smoothEmit[0][1][0] = SmoothEmitRow<uint8_t, 3, false, false>;
    t.smoothEmit[0][1][1] = SmoothEmitRow<uint8_t, 3, true, false>;
    t.smoothEmit[1][0][0] = SmoothEmitRow<uint16_t, 1, false, false>;
    t.smoothEmit[1][0][1] = SmoothEmitRow<uint16_t, 1, true, false>;
    t.smoothEmit[1][1][0] = SmoothEmitRow<uint16_t, 3, false, false>;
    t.smoothEmit[1][1][1] = SmoothEmitRow<uint16_t, 3, true, false>;
    t.smoothEmitNarrow[0][0] = SmoothEmitRow<uint8_t, 1, false, true>;
    t.smoothEmitNarrow[0][1] = SmoothEmitRow<uint8_t, 3, false, true>;
    t.smoothEmitNarrow[1][0] = SmoothEmitRow<uint16_t, 1, false, true>;
    t.smoothEmitNarrow[1][1] = SmoothEmitRow<uint16_t, 3, false, true>;
    t.blendLuma[0] = BlendLumaOnly<uint8_t>;
    t.blendLuma[1] = BlendLumaOnly<uint16_t>;
    t.bandStopPixels[0] = BandStopPixels<uint8_t>;
    t.bandStopPixels[1] = BandStopPixels<uint16_t>;
    t.bandStopAcross[0] = BandStopAcross<false>;
    t.bandStopAcross[1] = BandStopAcross<true>;
    t.bandStopAlong[0][0] = BandStopAlong<false, uint64_t, uint64_t>;
    t.bandStopAlong[0][1] = BandStopAlong<false, uint64_t, uint32_t>;
    t.bandStopAlong[0][2] = BandStopAlong<false, uint32_t, uint32_t>;
    t.bandStopAlong[1][0] = BandStopAlong<true, uint64_t, uint64_t>;
    t.bandStopAlong[1][1] = BandStopAlong<true, uint64_t, uint32_t>;
    t.bandStopAlong[1][2] = BandStopAlong<true, uint32_t, uint32_t>;
    t.bandStopModulate = BandStopModulate;
    t.bandStopSamples[0][0] = BandStopSamples<uint8_t, 1>;
    t.bandStopSamples[0][1] = BandStopSamples<uint8_t, 2>;
    t.bandStopSamples[1][0] = BandStopSamples<uint16_t, 1>;
    t.bandStopSamples[1][1] = BandStopSamples<uint16_t, 2>;
    t.bandStopGates = BandStopGates;
    return t;
}

}  // namespace
}  // namespace blur
