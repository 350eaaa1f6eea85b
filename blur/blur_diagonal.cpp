#include "blur/blur_diagonal.h"

#include <algorithm>
#include <bit>

#include "blur/blur_loops.h"
#include "blur/blur_memory.h"
#include "blur/blur_stream.h"

namespace blur {

namespace {

template <typename W>
W* RowOf(uint8_t* ring, const DiagonalStream& s, int32_t line) {
    const int32_t clamped = std::clamp(line, 0, s.lines - 1);
    const auto rowSize = static_cast<std::size_t>(s.width) + 2 * static_cast<std::size_t>(s.margin);
    return reinterpret_cast<W*>(ring) + static_cast<std::size_t>(clamped % s.ringRows) * rowSize + s.margin;
}

// A row's pixels beyond its ends repeat its end pixels.
template <typename W>
void Widen(W* row, const DiagonalStream& s) {
    for (int32_t i = 1; i <= s.margin; ++i) {
        row[-i] = row[0];
        row[s.width - 1 + i] = row[s.width - 1];
    }
}

// Row j boxed along one diagonal of the rows in `from`: the pixel k rows
// further down lies `step` x k pixels further along (1: down to the right,
// -1: down to the left). The window of 2 x reach + 1 taps is kept from one
// row to the next, in one of the two `windows` by the row's parity: the
// window of pixel x in row j is the window of pixel x - step in row j - 1,
// with the tap of row j + reach coming in and that of row j - 1 - reach
// going, two taps a pixel whatever the box's width; the pixel whose
// neighbour lies beyond the row's end, and the first row, are summed tap by
// tap. Rows beyond the edges repeat the edge rows, as the taps read them.
// The box's taps are the window's for an odd width; for an even width 2
// each and 1 at the two ends, so that the box stays centred: twice the
// window less its two end taps. Words of W bits, modulo 2^W like the loops'.
// The sums go to `to`; with `divided`, the finished row goes there instead,
// each sum divided as it is formed, `to` holding only the pixels summed tap
// by tap before their division.
template <typename W>
void BoxRow(uint8_t* from, const DiagonalStream& s, int32_t j, int step, uint8_t* const windows[2], W* to,
            uint16_t* divided) {
    constexpr int word = sizeof(W) == 2 ? 0 : 1;
    const int r = s.reach;
    const int32_t width = s.width;
    const bool even = s.boxWidth % 2 == 0;
    W* window = reinterpret_cast<W*>(windows[j % 2]);
    // The window's taps for pixel x lie at x in taps[0] to taps[2r], each
    // its row moved along the diagonal; found once a row, not once a tap.
    const W* taps[kWidestDiagonal + 1];
    for (int k = -r; k <= r; ++k) taps[k + r] = RowOf<W>(from, s, j + k) + step * k;
    const W* first = taps[0];
    const W* last = taps[2 * r];
    auto direct = [&](int32_t x) {
        W total = 0;
        for (int k = 0; k <= 2 * r; ++k) total = static_cast<W>(total + taps[k][x]);
        window[x] = total;
        to[x] = even ? static_cast<W>(2 * total - first[x] - last[x]) : total;
    };
    auto divide = [&](int32_t x, int32_t count) {
        if (divided != nullptr) s.loops->diagonalDivide[word](to + x, divided + x, count, s.half, s.magic, s.shift);
    };
    if (j == 0) {
        for (int32_t x = 0; x < width; ++x) direct(x);
        divide(0, width);
        return;
    }
    // Down to the right the first pixel is summed, down to the left the last.
    const int32_t begin = step == 1 ? 1 : 0;
    const W* before = reinterpret_cast<const W*>(windows[(j + 1) % 2]) + begin - step;
    const W* enter = last + begin;  // the last tap, entering the window
    const W* leave = RowOf<W>(from, s, j - 1 - r) - step * (r + 1) + begin;
    if (divided != nullptr) {
        s.loops->diagonalRowDivided[word](before, enter, leave, first + begin, window + begin, divided + begin,
                                          width - 1, even, s.half, s.magic, s.shift);
    } else {
        s.loops->diagonalRow[word](before, enter, leave, first + begin, window + begin, to + begin, width - 1, even);
    }
    const int32_t edge = step == 1 ? 0 : width - 1;
    direct(edge);
    divide(edge, 1);
}

template <typename W>
void Push(DiagonalStream& s, const void* row, int bytesPerSample, uint32_t maxValue) {
    constexpr int word = sizeof(W) == 2 ? 0 : 1;
    W* in = RowOf<W>(s.ring1, s, s.received1);
    Lanes line;  // one lane: the row's own layout
    line.width = line.laneWidth = s.width;
    s.loops->loadWords[bytesPerSample - 1][word][0](row, in, line, maxValue);
    Widen(in, s);
    ++s.received1;
    const std::size_t rowSize = static_cast<std::size_t>(s.width) + 2 * static_cast<std::size_t>(s.margin);
    // The spare row past ring2's window: the second box's sums before they
    // are divided.
    W* sums = reinterpret_cast<W*>(s.ring2) + rowSize * s.ringRows + s.margin;
    // The second box first, whenever it can run: the first then runs at
    // most its reach ahead of it and overwrites no row it still reads.
    for (;;) {
        if (s.emitted2 < s.lines && s.emitted1 > std::min(s.emitted2 + s.reach, s.lines - 1)) {
            BoxRow(s.ring2, s, s.emitted2, -1, s.window2, sums,
                   s.out + static_cast<std::size_t>(s.emitted2 % s.outRows) * s.width);
            ++s.emitted2;
        } else if (s.emitted1 < s.lines && s.received1 > std::min(s.emitted1 + s.reach, s.lines - 1)) {
            W* boxed = RowOf<W>(s.ring2, s, s.emitted1);
            BoxRow(s.ring1, s, s.emitted1, 1, s.window1, boxed, nullptr);
            Widen(boxed, s);
            ++s.emitted1;
        } else {
            break;
        }
    }
}

}  // namespace

bool DiagonalOpen(DiagonalStream& s, int32_t width, int32_t lines, int boxWidth, uint32_t maxValue,
                  int32_t outRows, const LoopTable& loops) {
    DiagonalClose(s);
    if (width <= 0 || lines <= 0 || boxWidth < 2 || boxWidth > kWidestDiagonal || outRows < 1) return false;
    s.width = width;
    s.lines = lines;
    s.boxWidth = boxWidth;
    s.reach = boxWidth / 2;
    s.margin = s.reach;
    // A row's box reads the rows reach above and below it, and its window
    // moves on from the row before's, whose top row leaves it; rows are
    // boxed as soon as the rows below have arrived.
    s.ringRows = 2 * s.reach + 2;
    const uint64_t taps = boxWidth % 2 == 1 ? static_cast<uint64_t>(boxWidth) : 2 * static_cast<uint64_t>(boxWidth);
    // Sums below 2^29, a divisor d of l bits (rounded up): m = 2^(29 + l) / d
    // rounded up gives floor(x / d) as (x m) >> (29 + l) for every such x,
    // with m below 2^30.
    const uint64_t divisor = taps * taps;
    const int bits = static_cast<int>(std::bit_width(divisor - 1));
    s.shift = 29 + bits;
    s.magic = static_cast<uint32_t>(((uint64_t{1} << s.shift) + divisor - 1) / divisor);
    s.half = static_cast<uint32_t>(divisor / 2);
    // Every box's row is at most the top sample value times the taps so
    // far, the second's maxValue x d. Below 2^16 the rings, windows and
    // sums hold 16-bit words: their sums, kept modulo 2^16, wrap in between,
    // but each finished one is below 2^16 and so exact, and half the bytes
    // pass through memory. (8-bit samples take them up to a width of 8 even
    // or 15 odd, 12-bit ones up to 2 even or 3 odd.)
    s.wordBytes = maxValue * divisor < 65536 ? 2 : 4;
    s.outRows = outRows;
    const std::size_t rowSize = static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(s.margin);
    const auto word = static_cast<std::size_t>(s.wordBytes);
    s.ring1 = static_cast<uint8_t*>(Allocate(word * rowSize * s.ringRows));
    s.ring2 = static_cast<uint8_t*>(Allocate(word * rowSize * (s.ringRows + 1)));
    s.out = static_cast<uint16_t*>(Allocate(sizeof(uint16_t) * static_cast<std::size_t>(width) * outRows));
    bool ok = s.ring1 != nullptr && s.ring2 != nullptr && s.out != nullptr;
    for (int i = 0; i < 2; ++i) {
        s.window1[i] = static_cast<uint8_t*>(Allocate(word * static_cast<std::size_t>(width)));
        s.window2[i] = static_cast<uint8_t*>(Allocate(word * static_cast<std::size_t>(width)));
        ok = ok && s.window1[i] != nullptr && s.window2[i] != nullptr;
    }
    s.loops = &loops;
    if (!ok) {
        DiagonalClose(s);
        return false;
    }
    return true;
}

void DiagonalClose(DiagonalStream& s) {
    Release(s.ring1);
    Release(s.ring2);
    Release(s.out);
    for (uint8_t* window : s.window1) Release(window);
    for (uint8_t* window : s.window2) Release(window);
    s = DiagonalStream{};
}

void DiagonalPush(DiagonalStream& s, const void* row, int bytesPerSample, uint32_t maxValue) {
    if (s.received1 >= s.lines) return;
    if (s.wordBytes == 2) {
        Push<uint16_t>(s, row, bytesPerSample, maxValue);
    } else {
        Push<uint32_t>(s, row, bytesPerSample, maxValue);
    }
}

}  // namespace blur
