// The blur's inner loops, and the one choice of how wide they run. The same
// source (blur_loops_body.h) is compiled once per level: plainly, without
// vectors, as the reference; for the instruction set every processor of
// the build's architecture has (SSE2 on x86); and, on x86-64, for AVX2 and
// for AVX-512. A
// stream takes its table when it opens and keeps it for the whole job, so
// no loop asks again. Every level forms the same integers from the same
// samples, so their output is the same to the byte; the tests run the
// pinned results once per level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace blur {

struct Lanes;
struct Sharpening;
struct Reciprocal;
struct PresenceStream;
struct SmoothStream;
struct BandStopRow;

enum class Loops : int32_t {
    kPlain = 0,  // the reference: one lane, no vectors
    kBase = 1,   // the build's own instruction set (SSE2 on x86)
    kWide = 2,   // AVX2
    kWider = 3,  // AVX-512 (foundation, byte and word, doubleword and quadword, vector length, conflict detection)
};

struct LoopTable {
    Loops level = Loops::kPlain;
    // Lanes of the passes along a line, gray and colour, when the line is
    // wide enough: enough running sums side by side to fill the vectors
    // and keep two or more of them going at once.
    int32_t lanesAlong[2] = {1, 1};
    // The passes along a line run in words of 32 bits when every sum of
    // the kernel stays below 2^32, else of 64: [along] below is 0 for 32,
    // 1 for 64. A line's samples into the lanes: [along][bytes - 1][lanes:
    // 1, 2, 4, 8, 16]
    void (*load[2][2][5])(const void* src, void* dst, const Lanes& lanes, uint32_t maxValue) = {};
    // A row of finished sums, in the lanes' layout, to samples in the
    // line's: [along][bytes - 1][weight a power of two][lanes]
    void (*store[2][2][2][5])(const void* sums, void* dst, const Lanes& lanes, uint16_t* scratch, uint64_t half,
                              const Reciprocal& norm, uint32_t maxValue) = {};
    // A box along before the last: [along, or 2 for 32-bit words in and
    // 64-bit words out][three samples][lanes]
    void (*boxAlong[3][2][5])(void* in, void* out, const Lanes& lanes, int boxWidth) = {};
    // The last box along with the store after it, its sums finished into
    // samples as they are formed: [along][three samples][bytes - 1][weight
    // a power of two][lanes]
    void (*boxAlongStore[2][2][2][2][5])(void* in, void* dst, const Lanes& lanes, int boxWidth,
                                         const Sharpening& finish, uint16_t* scratch, uint64_t half,
                                         const Reciprocal& norm, uint32_t maxValue) = {};
    // The boxes across the lines, in words of 16, 32 or 64 bits: [words]
    // below is 0, 1 or 2 (WordIndex, WordOf). A line's samples into words,
    // in the lanes' layout of the passes along: [bytes - 1][words][lanes:
    // 1, 2, 4, 8, 16].
    void (*loadWords[2][3][5])(const void* src, void* dst, const Lanes& lanes, uint32_t maxValue) = {};
    // One row of a box: the running sums move on by one line (`enter` comes
    // in, `leave` goes) and the box's row is written; [words of the rows in]
    // [words of the sums and the row out].
    void (*acrossEven[3][3])(void* sums, const void* enter, const void* leave, void* to, int32_t n) = {};
    void (*acrossOdd[3][3])(void* sums, const void* enter, const void* leave, void* to, int32_t n) = {};
    void (*acrossAdd[3][3])(void* sums, const void* row, int32_t n) = {};
    // The last box across, its row straight into the first line along,
    // widened to the passes' words and, sharpened, gain x once - amount x
    // its row (the cascade's rows after its first and second run):
    // [even][along][words in][words of its sums and row][0 unsharpened, or
    // 1 + the words of once]
    void (*acrossSpread[2][2][3][3][4])(void* sums, const void* enter, const void* leave, const void* once,
                                        void* dst, int32_t n, uint64_t gain, uint64_t amount) = {};
    // [bytes - 1][three samples]
    void (*lumaOf[2][2])(const void* src, uint32_t* dst, int32_t width, uint32_t maxValue) = {};
    void (*blend[2][2])(const void* scan, const void* blurred, const uint16_t* weights, void* dst, int32_t width,
                        uint32_t maxValue) = {};
    // The diagonal boxes (blur_diagonal.h), in words of 16 or 32 bits
    // (the words' index 0 or 1): a row's windows moved on from the row
    // before's, `before` (each window = before + enter - leave), and the
    // box's row from them (even: twice the window less the first and last
    // taps, the last being the entering one); a row of sums divided, as
    // (sum + half) x magic >> shift. Their rows come in through loadWords,
    // in one lane.
    void (*diagonalRow[2])(const void* before, const void* enter, const void* leave, const void* first, void* window,
                           void* to, int32_t count, bool even) = {};
    void (*diagonalDivide[2])(const void* sums, uint16_t* to, int32_t count, uint32_t half, uint32_t magic,
                              int shift) = {};
    // The second box's row divided as it is formed: diagonalRow, then
    // diagonalDivide of its `to`, in one pass.
    void (*diagonalRowDivided[2])(const void* before, const void* enter, const void* leave, const void* first,
                                  void* window, uint16_t* to, int32_t count, bool even, uint32_t half,
                                  uint32_t magic, int shift) = {};
    // A gray row with the diagonal boxes (blur_diagonal.h): [bytes - 1]
    void (*smoothBlend[2])(const void* scan, const void* blurred, const uint16_t* diagonal, const uint16_t* presence,
                           const uint16_t* smooth, void* dst, int32_t width, uint32_t maxValue) = {};
    // The presence measure's work for one line: [the line's boxes in 32
    // bits rather than 16][stage two's ring: 32-bit energies boxed along,
    // 32-bit energies, 64-bit energies (blur_presence.h)]
    void (*presencePush[2][3])(PresenceStream& stream, const uint32_t* luma) = {};
    // The colour smoothing (blur_smooth.h): a row in, a finished row out
    // (with a scan row, blended with it as blendLuma does), [bytes - 1]
    // [three samples][the luminance's own sums]; the blend of the
    // luminance alone by the screen's presence, [bytes - 1].
    void (*smoothPush[2][2][2])(SmoothStream& stream, const uint8_t* row) = {};
    void (*smoothEmit[2][2][2])(SmoothStream& stream, uint8_t* row, const uint8_t* scan,
                                const uint16_t* weights) = {};
    // The same for a narrow window (SmoothStream::narrow): [bytes - 1][three samples]
    void (*smoothEmitNarrow[2][2])(SmoothStream& stream, uint8_t* row, const uint8_t* scan,
                                   const uint16_t* weights) = {};
    void (*blendLuma[2])(const void* scan, const void* blurred, const uint16_t* weights, void* dst, int32_t width,
                         uint32_t maxValue) = {};
    // The band-stop's last step for a row (blur_bandstop.h): [bytes - 1]
    void (*bandStopPixels[2])(const int32_t* re, const int32_t* im, int32_t first, const int32_t* cosX,
                              const int32_t* sinX, const void* row, void* dst, int32_t width, int down,
                              uint32_t maxValue, int32_t* drawn) = {};
    // A measured line's gates from its eight channels across.
    void (*bandStopGates)(const int64_t* triangle, int32_t count, int shift, uint64_t floor, uint16_t* gates) = {};
    // An entry of its triangles across, [band, gate], from the three rows
    // of values along whose second difference it takes.
    void (*bandStopAcross[2])(const BandStopRow* rows, int32_t count, uint64_t* change, int64_t* triangle) = {};
    // A line along, demodulated and through the triangle onto the grid:
    // [with its own values][in 64-bit words, the same with blocks formed in
    // 32 bits, in 32-bit words]
    void (*bandStopAlong[2][3])(const int32_t* own, const int32_t* cosX, const int32_t* sinX, int32_t span, int w,
                                int grid, int shift, int32_t* out, int32_t count, uint64_t* sums) = {};
    // A line's samples as 32-bit values: [bytes - 1][every one, every
    // other one]
    void (*bandStopSamples[2][2])(const uint8_t* line, int32_t start, int32_t count, uint32_t maxValue,
                                  int32_t* own) = {};
    // A row across modulated back, scaled and gated, on the grid.
    void (*bandStopModulate)(const int64_t* triangle, int32_t count, int shift, int64_t c, int64_t s, int64_t norm,
                             const uint16_t* gate, const uint16_t* presence, int32_t* re, int32_t* im) = {};
};

// Index of a word size in bytes (2, 4 or 8) in the tables of the boxes
// across, and the word of an index.
constexpr int WordIndex(int32_t bytes) { return bytes == 2 ? 0 : bytes == 4 ? 1 : 2; }
template <int Index>
using WordOf = std::conditional_t<Index == 0, uint16_t, std::conditional_t<Index == 1, uint32_t, uint64_t>>;

// Index of a lane count in LoopTable::boxAlong and LoopTable::load.
constexpr int LaneIndex(int32_t lanes) { return lanes == 16 ? 4 : lanes == 8 ? 3 : lanes == 4 ? 2 : lanes == 2 ? 1 : 0; }

// The table of a level. A level the build or the processor lacks gives the
// best one below it.
const LoopTable& LoopTableOf(Loops level);
// The widest level this processor runs.
Loops ProcessorLoops();
// The level streams opened from now on take: the processor's, or lower
// when a test caps it.
Loops ActiveLoops();
// Caps the level of streams opened afterwards (tests, to run each level);
// Loops::kWider lifts the cap.
void LimitLoops(Loops most);

// The tables, one per compiled level (blur_loops_*.cpp); null for a level
// the build leaves out.
const LoopTable* PlainLoopTable();
const LoopTable* BaseLoopTable();
const LoopTable* WideLoopTable();
const LoopTable* WiderLoopTable();

}  // namespace blur
