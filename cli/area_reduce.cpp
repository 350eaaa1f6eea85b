#include "cli/area_reduce.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "cli/failure.h"
#include "cli/samples.h"
#include "enlarge/line_blend.h"
#include "platform/vector_isa.h"
#include "reduce/reduce.h"

#ifdef DESCREEN_X86_VECTORS
#include <immintrin.h>
#endif

namespace cli {

// A scan row of the 8-bit whole-multiple case, from its k source rows:
// start on the first, add the middle ones, and finish on the last, which
// writes the scan row. What the rows above the last leave in `above` is the
// loops' own (Above below).
// For k = 2 the rows above the last are the first row as it is: a first row
// that stays where it is can stand in for them, without start.
struct BlockLoops {
    void (*start)(const uint8_t* row, void* above, size_t samples);
    void (*add)(const uint8_t* row, void* above, size_t samples);
    void (*finish)(const void* above, const uint8_t* row, uint8_t* out, size_t scanWidth);
};

namespace {

// Rows of `bytes` bytes at least that belong to the calling thread, which
// reads a group's file rows into them. A thread makes one group at a time,
// and the threads take the groups in any order: rows of the thread's own
// are touched fresh once, not once a group, and stay in its core's cache
// from one group to the next.
uint8_t* ThreadRows(size_t bytes) {
    thread_local std::vector<uint8_t> rows;
    if (rows.size() < bytes) rows.resize(bytes);
    return rows.data();
}

// The engine's block means truncate. An 8-bit sample b goes in as the
// 12-bit value 16 b + 8 and its mean comes back shifted right by 4: for a
// block of n samples of sum S that is floor((16 S + 8 n) / n / 16) =
// floor(S / n + 1/2), the mean rounded to nearest, and 16 * 255 + 8 = 4088
// stays within 12 bits. A 16-bit sample goes in as its 12-bit value, whose
// truncated mean is within one 12-bit level of the exact one.
constexpr uint16_t kByteScale = 16;
constexpr uint16_t kByteHalf = 8;

// The same means without the engine. A block of n = k x k bytes of sum S
// comes back from the engine as floor(floor((16 S + 8 n) / n) / 16), and
// nested floors of whole quotients compose: that is
// floor((16 S + 8 n) / (16 n)) = floor((2 S + n) / (2 n)). Every sum fits a
// 16-bit lane: a column of k <= 4 bytes is at most 1020, and
// 2 S + n <= 511 n = 8176 at n = 16. The loops are written once, for the
// compiler to vectorise at each processor's loops below.
//
// The rows above the last: for k = 2 the first row's bytes as they are,
// else their column sums in 16-bit lanes.
template <int K>
using Above = std::conditional_t<K == 2, uint8_t, uint16_t>;

template <int K>
[[gnu::always_inline]] inline void StartAbove(const uint8_t* __restrict row, void* above, size_t samples) {
    auto* __restrict sums = static_cast<Above<K>*>(above);
    for (size_t i = 0; i < samples; ++i) sums[i] = row[i];
}

[[gnu::always_inline]] inline void AddAbove(const uint8_t* __restrict row, void* above, size_t samples) {
    auto* __restrict sums = static_cast<uint16_t*>(above);
    for (size_t i = 0; i < samples; ++i) sums[i] = uint16_t(sums[i] + row[i]);
}

// The mean of the sum of n = k x k bytes to nearest, halves up.
template <int K>
constexpr uint8_t BlockMean(uint16_t sum) {
    constexpr uint16_t n = K * K;
    return uint8_t(uint16_t(2 * sum + n) / uint16_t(2 * n));
}

// The last row of the blocks, which writes the scan row.
template <int K, int C>
[[gnu::always_inline]] inline void FinishMeans(const void* above, const uint8_t* __restrict row,
                                               uint8_t* __restrict out, size_t scanWidth) {
    const auto* __restrict sums = static_cast<const Above<K>*>(above);
    if constexpr (C == 1) {
        // Gray: one lane a pixel.
        for (size_t x = 0; x < scanWidth; ++x) {
            uint16_t total = 0;
            for (int j = 0; j < K; ++j) total = uint16_t(total + sums[x * K + j] + row[x * K + j]);
            out[x] = BlockMean<K>(total);
        }
    } else {
        // Interleaved samples: the mean of the k pixels from every sample
        // on, in runs of contiguous lanes, then the samples of every k-th
        // pixel picked out, a chunk of pixels at a time.
        constexpr size_t kChunk = 64, kBlock = size_t(K) * C;
        static_assert(C == 3, "a pixel is copied as four bytes");
        uint8_t means[kChunk * kBlock + 1] = {};  // and the last pixel's fourth byte
        for (size_t x0 = 0; x0 < scanWidth; x0 += kChunk) {
            const size_t count = std::min(kChunk, scanWidth - x0);
            const Above<K>* s = sums + x0 * kBlock;
            const uint8_t* r = row + x0 * kBlock;
            // The blocks' column sums first, then each window's.
            uint16_t columns[kChunk * kBlock];
            for (size_t i = 0; i < count * kBlock; ++i) columns[i] = uint16_t(s[i] + r[i]);
            const size_t span = (count - 1) * kBlock + C;  // windows that end within the chunk
            for (size_t i = 0; i < span; ++i) {
                uint16_t total = 0;
                for (int j = 0; j < K; ++j) total = uint16_t(total + columns[i + j * C]);
                means[i] = BlockMean<K>(total);
            }
            // Four bytes a pixel, the fourth overwritten by the next pixel,
            // but the row's last pixel.
            uint8_t* o = out + x0 * C;
            const size_t whole = x0 + count < scanWidth ? count : count - 1;
            for (size_t x = 0; x < whole; ++x) std::memcpy(o + x * C, means + x * kBlock, 4);
            if (whole < count) std::memcpy(o + whole * C, means + whole * kBlock, C);
        }
    }
}

#ifdef DESCREEN_X86_VECTORS
// The means of 2 x 2 blocks in byte shuffles, from the first pixels of a
// row on: each returns how many scan pixels it made, whole groups of them,
// and leaves the rest to FinishMeans. A block of sum S gives
// floor((2 S + 4) / 8) = (S + 2) >> 2 (BlockMean<2>); the pair sums of
// pmaddubsw (bytes times one, added in pairs) are at most 510, the block's
// at most 1020, so 16-bit lanes hold them, and (S + 2) >> 2 <= 255 packs to
// a byte unchanged. Every load lies within the 2 x width pixels of each of
// the two rows and every store within the scan row.
#define DESCREEN_SHUFFLES __attribute__((target("ssse3"))) inline
namespace halves {

DESCREEN_SHUFFLES __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The rounded means of the blocks whose columns pair up in `upper` and
// `lower` (byte 2 i with byte 2 i + 1): eight 16-bit lanes.
DESCREEN_SHUFFLES __m128i PairMeans(__m128i upper, __m128i lower) {
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i sums = _mm_add_epi16(_mm_maddubs_epi16(upper, ones), _mm_maddubs_epi16(lower, ones));
    return _mm_srli_epi16(_mm_add_epi16(sums, _mm_set1_epi16(2)), 2);
}

// Gray: a block's two columns lie side by side; sixteen scan pixels a step.
DESCREEN_SHUFFLES size_t Gray(const uint8_t* upper, const uint8_t* lower, uint8_t* out, size_t width) {
    size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8_t* a = upper + 2 * x;
        const uint8_t* b = lower + 2 * x;
        const __m128i low = PairMeans(Load(a), Load(b));
        const __m128i high = PairMeans(Load(a + 16), Load(b + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
    }
    return x;
}

// A lane of shuffles that puts the six samples of two RGB blocks (the 12
// bytes from the lane's first) in six 16-bit lanes, each beside the sample
// three bytes on, the last two lanes zero; and one that picks the samples of
// two such lanes packed to bytes (two blocks, two zero bytes, twice).
constexpr int8_t kZero = -128;  // a shuffle lane that comes out zero
alignas(16) constexpr int8_t kPairs[16] = {0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, kZero, kZero, kZero, kZero};
alignas(16) constexpr int8_t kPicks[16] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, kZero, kZero, kZero, kZero};

DESCREEN_SHUFFLES __m128i Lane(const int8_t (&bytes)[16]) { return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes)); }

// kPairs for the blocks from byte `at` of the lane on: a zero lane stays
// zero, as `at` leaves its top bit set.
DESCREEN_SHUFFLES __m128i PairsFrom(int at) { return _mm_add_epi8(Lane(kPairs), _mm_set1_epi8(int8_t(at))); }

// Four scan pixels (12 bytes, then four zero) from the 24 bytes of each
// row from `a` and `b`: the first two blocks from a load at the start, the
// next two from a load that ends with them.
DESCREEN_SHUFFLES __m128i FourPixels(const uint8_t* a, const uint8_t* b) {
    const __m128i first = PairsFrom(0), fifth = PairsFrom(4);
    const __m128i front = PairMeans(_mm_shuffle_epi8(Load(a), first), _mm_shuffle_epi8(Load(b), first));
    const __m128i back = PairMeans(_mm_shuffle_epi8(Load(a + 8), fifth), _mm_shuffle_epi8(Load(b + 8), fifth));
    return _mm_shuffle_epi8(_mm_packus_epi16(front, back), Lane(kPicks));
}

// RGB: eight scan pixels (24 bytes) a step.
DESCREEN_SHUFFLES size_t Rgb(const uint8_t* upper, const uint8_t* lower, uint8_t* out, size_t width) {
    size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const uint8_t* a = upper + 6 * x;
        const uint8_t* b = lower + 6 * x;
        const __m128i first = FourPixels(a, b), second = FourPixels(a + 24, b + 24);
        uint8_t* o = out + 3 * x;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(first, _mm_slli_si128(second, 12)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm_srli_si128(second, 4));
    }
    return x;
}

#define DESCREEN_WIDE __attribute__((target("avx2"))) inline

// The same steps in both 16-byte halves of 32-byte vectors, the second
// half 24 bytes of the rows on: eight scan pixels, whose two twelve-byte
// runs close up before the store.
DESCREEN_WIDE __m256i LoadHalves(const uint8_t* p) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(p)), Load(p + 24), 1);
}

DESCREEN_WIDE __m256i PairMeans(__m256i upper, __m256i lower) {
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i sums = _mm256_add_epi16(_mm256_maddubs_epi16(upper, ones), _mm256_maddubs_epi16(lower, ones));
    return _mm256_srli_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(2)), 2);
}

DESCREEN_WIDE size_t RgbWide(const uint8_t* upper, const uint8_t* lower, uint8_t* out, size_t width) {
    const __m256i first = _mm256_broadcastsi128_si256(PairsFrom(0)), fifth = _mm256_broadcastsi128_si256(PairsFrom(4));
    const __m256i picks = _mm256_broadcastsi128_si256(Lane(kPicks));
    const __m256i close = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);  // the halves' twelve bytes, one after the other
    size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const uint8_t* a = upper + 6 * x;
        const uint8_t* b = lower + 6 * x;
        const __m256i front = PairMeans(_mm256_shuffle_epi8(LoadHalves(a), first), _mm256_shuffle_epi8(LoadHalves(b), first));
        const __m256i back =
            PairMeans(_mm256_shuffle_epi8(LoadHalves(a + 8), fifth), _mm256_shuffle_epi8(LoadHalves(b + 8), fifth));
        const __m256i pixels =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_packus_epi16(front, back), picks), close);
        uint8_t* o = out + 3 * x;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(pixels));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(pixels, 1));
    }
    return x;
}

#undef DESCREEN_WIDE
}  // namespace halves
#undef DESCREEN_SHUFFLES

// The means of 2 x 2 blocks: the shuffles as far as they go, then the
// vectorised loop for the rest of the row.
template <int C, bool Wide>
[[gnu::always_inline]] inline void FinishHalves(const void* above, const uint8_t* row, uint8_t* out, size_t scanWidth) {
    const auto* upper = static_cast<const uint8_t*>(above);
    size_t done = 0;
    if constexpr (C == 1) done = halves::Gray(upper, row, out, scanWidth);
    else if constexpr (Wide) done = halves::RgbWide(upper, row, out, scanWidth);
    else done = halves::Rgb(upper, row, out, scanWidth);
    const size_t skipped = done * 2 * C;
    FinishMeans<2, C>(upper + skipped, row + skipped, out + done * C, scanWidth - done);
}

// The loops for processors with byte shuffles (16-byte vectors) and for
// those with 32-byte vectors.
struct ShuffleLoops {
    template <int K>
    __attribute__((target("ssse3"))) static void Start(const uint8_t* row, void* above, size_t samples) {
        StartAbove<K>(row, above, samples);
    }
    __attribute__((target("ssse3"))) static void Add(const uint8_t* row, void* above, size_t samples) {
        AddAbove(row, above, samples);
    }
    template <int K, int C>
    __attribute__((target("ssse3"))) static void Finish(const void* above, const uint8_t* row, uint8_t* out,
                                                      size_t scanWidth) {
        if constexpr (K == 2) FinishHalves<C, false>(above, row, out, scanWidth);
        else FinishMeans<K, C>(above, row, out, scanWidth);
    }
};

struct WideLoops {
    template <int K>
    __attribute__((target("avx2"))) static void Start(const uint8_t* row, void* above, size_t samples) {
        StartAbove<K>(row, above, samples);
    }
    __attribute__((target("avx2"))) static void Add(const uint8_t* row, void* above, size_t samples) {
        AddAbove(row, above, samples);
    }
    template <int K, int C>
    __attribute__((target("avx2"))) static void Finish(const void* above, const uint8_t* row, uint8_t* out,
                                                      size_t scanWidth) {
        if constexpr (K == 2) FinishHalves<C, true>(above, row, out, scanWidth);
        else FinishMeans<K, C>(above, row, out, scanWidth);
    }
};

// Gray and RGB at k; then by k - 2.
template <class Loops, int K>
constexpr BlockLoops kLoopsOf[2] = {{Loops::template Start<K>, Loops::Add, Loops::template Finish<K, 1>},
                                    {Loops::template Start<K>, Loops::Add, Loops::template Finish<K, 3>}};
template <class Loops>
constexpr const BlockLoops* kBlockLoops[3] = {kLoopsOf<Loops, 2>, kLoopsOf<Loops, 3>, kLoopsOf<Loops, 4>};
#endif

// The loops for k x k blocks of `samples`-sample bytes at the processor's
// row loops, or null where the engine's reference loops serve.
const BlockLoops* ChooseBlockLoops(uint32_t k, int samples) {
    if (k < 2 || k > 4) return nullptr;
#ifdef DESCREEN_X86_VECTORS
    switch (ActiveRowLoops()) {
        case RowLoops::Wide: return &kBlockLoops<WideLoops>[k - 2][samples == 3];
        case RowLoops::Shuffles: return &kBlockLoops<ShuffleLoops>[k - 2][samples == 3];
        case RowLoops::Reference: break;
    }
#else
    (void)samples;
#endif
    return nullptr;
}

// Scan rows a block of file rows makes.
constexpr uint32_t kBlockScanRows = 32;

// k, when the file's resolution is a whole multiple k of the scan's; else 0.
uint32_t FactorOf(const ScanReduction& g) { return g.fileDpi % g.scanDpi == 0 ? g.fileDpi / g.scanDpi : 0; }

}  // namespace

bool AreaReducer::ReducesInBlocks(const ScanReduction& reduction) {
    const uint32_t k = FactorOf(reduction);
    return reduction.bits == 8 && k != 0 && ChooseBlockLoops(k, reduction.samples) != nullptr;
}

uint32_t AreaReducer::BlockFileRows(const ScanReduction& reduction) { return kBlockScanRows * FactorOf(reduction); }

uint32_t AreaReducer::FileRowsRead(const ScanReduction& reduction) {
    return std::min(reduction.fileLines, FactorOf(reduction) * reduction.scanLines);
}

FileBlocks::FileBlocks(Feed feed, size_t rowBytes, uint32_t rowsEnd)
    : feed_(std::move(feed)), rowBytes_(rowBytes), rowsEnd_(rowsEnd) {}

void FileBlocks::Hold(uint32_t begin, uint32_t end) {
    end = std::min(end, rowsEnd_);
    while (!held_.empty() && held_.front().top + held_.front().rows <= begin) {
        feed_.release();
        held_.erase(held_.begin());
    }
    while (taken_ < end) {
        uint32_t rows = 0;
        const uint8_t* data = feed_.next(rows);
        if (data == nullptr || rows == 0 || rows > rowsEnd_ - taken_) Fail("file row " + std::to_string(taken_) + " was never read");
        held_.push_back(Held{taken_, rows, data});
        taken_ += rows;
    }
}

const uint8_t* FileBlocks::Row(uint32_t row) const {
    for (const Held& block : held_) {
        if (row - block.top < block.rows) return block.data + size_t(row - block.top) * rowBytes_;
    }
    Fail("file row " + std::to_string(row) + " is not at hand");
}

AreaReducer::AreaReducer(const ScanReduction& reduction, FileBlocks::Feed feed, RunTasks run, uint32_t groups)
    : geometry_(reduction), bandRows_(1), run_(std::move(run)) {
    SetUpGroups(groups);
    blocks_.emplace(std::move(feed), size_t(geometry_.fileWidth) * geometry_.samples, fileRowsEnd_);
}

AreaReducer::AreaReducer(const ScanReduction& reduction, ReadRowsAt readAt, RunTasks run, uint32_t groups)
    : geometry_(reduction), bandRows_(1), readAt_(std::move(readAt)), run_(std::move(run)) {
    SetUpGroups(groups);
    const ScanReduction& g = geometry_;
    const size_t fileRowBytes = size_t(g.fileWidth) * g.samples;
    // Below the file, its last row again: read now, before any group needs it.
    if (sourceLines_ > g.fileLines && fileRowsEnd_ > 0) {
        lastRow8_.resize(fileRowBytes);
        readAt_(fileRowsEnd_ - 1, 1, lastRow8_.data());
    }
}

void AreaReducer::SetUpGroups(uint32_t groups) {
    const ScanReduction& g = geometry_;
    if (!ReducesInBlocks(g)) Fail("the scan's reduction cannot take its rows in blocks");
    groups_ = std::max<uint32_t>(groups, 1);
    factor_ = FactorOf(g);
    sourceWidth_ = factor_ * g.scanWidth;
    sourceLines_ = factor_ * g.scanLines;
    scanRowBytes_ = size_t(g.scanWidth) * g.samples;
    blockLoops_ = ChooseBlockLoops(factor_, g.samples);
    fileRowsEnd_ = FileRowsRead(g);
    const size_t sourceSamples = size_t(sourceWidth_) * g.samples;
    sums_.Resize(sourceSamples * groups_);
    if (g.fileWidth < sourceWidth_) wideRow_.Resize(sourceSamples * groups_);
}

AreaReducer::AreaReducer(const ScanReduction& reduction, std::function<const void*()> readRow, uint32_t bandRows)
    : geometry_(reduction), readRow_(std::move(readRow)), bandRows_(std::max<uint32_t>(bandRows, 1)) {
    const ScanReduction& g = geometry_;
    if (g.fileDpi % g.scanDpi == 0) {
        // k x k file pixels to a scan pixel, exactly as the scanner bins them.
        const uint32_t k = g.fileDpi / g.scanDpi;
        sourceWidth_ = k * g.scanWidth;
        sourceLines_ = k * g.scanLines;
    } else {
        // The file spans the scan. At least two file pixels to a scan pixel
        // keeps the engine on block means (it blends below that); the scan
        // size is within a pixel or two of half the file's at most, so only
        // the edge repeats.
        sourceWidth_ = std::max(g.fileWidth, 2 * g.scanWidth);
        sourceLines_ = std::max(g.fileLines, 2 * g.scanLines);
    }
    const size_t sourceSamples = size_t(sourceWidth_) * g.samples;
    const size_t scanSamples = size_t(g.scanWidth) * g.samples;
    scanRowBytes_ = scanSamples * FilterSampleBytes(g.bits);
    if (g.bits == 8 && g.fileDpi % g.scanDpi == 0) blockLoops_ = ChooseBlockLoops(g.fileDpi / g.scanDpi, g.samples);
    if (blockLoops_ != nullptr) {
        factor_ = g.fileDpi / g.scanDpi;
        sums_.Resize(sourceSamples);
        if (g.fileWidth < sourceWidth_) wideRow_.Resize(sourceSamples);
        return;
    }
    ReducerContext* context = nullptr;
    // Method 2 at two or more source pixels to one takes block means.
    if (ReducerOpen(2, 12, int16_t(g.samples == 3 ? 1 : 0), int32_t(sourceWidth_), int32_t(sourceLines_),
                    int32_t(g.scanWidth), int32_t(g.scanLines), int32_t(sourceSamples * 2), int32_t(scanSamples * 2),
                    &context) != 1)
        throw std::bad_alloc();
    engine_ = context;
    band_.resize(size_t(bandRows_) * sourceSamples);
    // Every block is at least two source rows high, so a band of n rows
    // completes at most n / 2 + 1 scan rows (the one the band before left
    // open, then whole blocks).
    made_.resize(size_t(bandRows_ / 2 + 1) * scanSamples);
}

AreaReducer::~AreaReducer() { ReducerClose(engine_); }

// One file row as the engine's source row: 12-bit words, the last pixel
// repeated out to the source width or the row cut to it.
void AreaReducer::ConvertRow(const void* fileRow, uint16_t* out) const {
    const int samples = geometry_.samples;
    const size_t copied = size_t(std::min(sourceWidth_, geometry_.fileWidth)) * samples;
    if (geometry_.bits == 8) {
        const auto* in = static_cast<const uint8_t*>(fileRow);
        for (size_t i = 0; i < copied; ++i) out[i] = uint16_t(in[i] * kByteScale + kByteHalf);
    } else {
        const auto* in = static_cast<const uint16_t*>(fileRow);
        for (size_t i = 0; i < copied; ++i) out[i] = To12(in[i]);
    }
    const size_t total = size_t(sourceWidth_) * samples;
    for (size_t i = copied; i < total; i += samples) std::memcpy(out + i, out + copied - samples, samples * sizeof *out);
}

// The next source row of the 8-bit whole-multiple case: the file's next
// row, its last pixel repeated out to the source width or the row cut to
// it, or below the file its last row again.
const uint8_t* AreaReducer::NextSourceRow() {
    if (fileRead_ >= geometry_.fileLines) return lastRow8_.data();
    const auto* row = static_cast<const uint8_t*>(readRow_());
    const size_t samples = size_t(geometry_.samples);
    const size_t sourceSamples = size_t(sourceWidth_) * samples;
    if (!wideRow_.empty()) {
        const size_t copied = size_t(geometry_.fileWidth) * samples;
        std::memcpy(wideRow_.data(), row, copied);
        for (size_t i = copied; i < sourceSamples; i += samples) std::memcpy(&wideRow_[i], row + copied - samples, samples);
        row = wideRow_.data();
    }
    if (++fileRead_ == geometry_.fileLines && sourceLines_ > geometry_.fileLines) lastRow8_.assign(row, row + sourceSamples);
    return row;
}

void AreaReducer::NextBlockRow(uint8_t* out) {
    const size_t sourceSamples = size_t(sourceWidth_) * geometry_.samples;
    for (uint32_t r = 0; r < factor_; ++r) {
        const uint8_t* row = NextSourceRow();
        // The row's cache lines asked for all at once before the loops read
        // it, so that they are on their way together rather than one page
        // of the row after another as the loops reach them.
        for (size_t i = 0; i < sourceSamples; i += 64) __builtin_prefetch(row + i, 0, 3);
        if (r == 0) blockLoops_->start(row, sums_.data(), sourceSamples);
        else if (r + 1 < factor_) blockLoops_->add(row, sums_.data(), sourceSamples);
        else blockLoops_->finish(sums_.data(), row, out, geometry_.scanWidth);
    }
}

void AreaReducer::FeedBand() {
    const size_t sourceSamples = size_t(sourceWidth_) * geometry_.samples;
    const uint32_t count = std::min(bandRows_, sourceLines_ - sourceFed_);
    if (count == 0) Fail("the scan's reduction ran out of rows");  // the engine completes every row by the last
    for (uint32_t r = 0; r < count; ++r) {
        uint16_t* out = band_.data() + r * sourceSamples;
        if (fileRead_ < geometry_.fileLines) {
            ConvertRow(readRow_(), out);
            if (++fileRead_ == geometry_.fileLines && sourceLines_ > geometry_.fileLines) lastFileRow_.assign(out, out + sourceSamples);
        } else {
            // Below the file: its last row again.
            std::memcpy(out, lastFileRow_.data(), sourceSamples * sizeof *out);
        }
    }
    sourceFed_ += count;
    const int16_t made = ReducerBand(engine_, band_.data(), made_.data(), count);
    if (made < 0) Fail("the scan could not be reduced to " + std::to_string(geometry_.scanDpi) + " dpi");
    madeCount_ = uint32_t(made);
    madeNext_ = 0;
}

// One scan row from its k file rows, each as the file has it (widened
// into `wide` when the file is narrower than the source).
void AreaReducer::BlockRow(const uint8_t* const* rows, uint16_t* sums, uint8_t* wide, uint8_t* out) const {
    const size_t samples = size_t(geometry_.samples);
    const size_t sourceSamples = size_t(sourceWidth_) * samples;
    if (factor_ == 2 && wide == nullptr) {
        blockLoops_->finish(rows[0], rows[1], out, geometry_.scanWidth);
        return;
    }
    for (uint32_t r = 0; r < factor_; ++r) {
        const uint8_t* row = rows[r];
        if (wide != nullptr) {
            const size_t copied = size_t(geometry_.fileWidth) * samples;
            std::memcpy(wide, row, copied);
            for (size_t i = copied; i < sourceSamples; i += samples) std::memcpy(wide + i, row + copied - samples, samples);
            row = wide;
        }
        if (r == 0) blockLoops_->start(row, sums, sourceSamples);
        else if (r + 1 < factor_) blockLoops_->add(row, sums, sourceSamples);
        else blockLoops_->finish(sums, row, out, geometry_.scanWidth);
    }
}

// The next `count` scan rows, whose file rows are all held (or lie below
// the file) or are read by the groups, in up to groups_ groups side by
// side, each in sums of its own: every row is made as NextBlockRow makes it.
void AreaReducer::BlockRowsSideBySide(uint8_t* out, size_t stride, uint32_t count, const RunTasks& run) {
    const uint32_t groups = std::min(groups_, count);
    const uint32_t first = rowsOut_;
    const size_t sourceSamples = size_t(sourceWidth_) * geometry_.samples;
    const size_t fileRowBytes = size_t(geometry_.fileWidth) * geometry_.samples;
    // By value: the groups may run after this returns.
    run(groups, [=, this](uint32_t group) {
        const uint32_t begin = uint32_t(uint64_t(count) * group / groups);
        const uint32_t end = uint32_t(uint64_t(count) * (group + 1) / groups);
        uint16_t* sums = sums_.data() + group * sourceSamples;
        uint8_t* wide = wideRow_.empty() ? nullptr : wideRow_.data() + group * sourceSamples;
        uint8_t* own = readAt_ ? ThreadRows(factor_ * fileRowBytes) : nullptr;
        const uint8_t* rows[4];
        for (uint32_t y = begin; y < end; ++y) {
            const uint32_t top = factor_ * (first + y);
            // The block's rows in the file, read now when the group reads its own.
            const uint32_t inFile = top < fileRowsEnd_ ? std::min(factor_, fileRowsEnd_ - top) : 0;
            if (own != nullptr && inFile > 0) readAt_(top, inFile, own);
            for (uint32_t r = 0; r < factor_; ++r) {
                if (r >= inFile) rows[r] = lastRow8_.data();
                else rows[r] = own != nullptr ? own + r * fileRowBytes : blocks_->Row(top + r);
            }
            BlockRow(rows, sums, wide, out + y * stride);
        }
    });
}

void AreaReducer::NextRows(uint8_t* out, size_t stride, uint32_t count, const RunTasks* run) {
    if (!blocks_ && !readAt_) {
        for (uint32_t i = 0; i < count; ++i) NextRow(out + i * stride);
        return;
    }
    if (count > geometry_.scanLines - rowsOut_) Fail("the scan has only " + std::to_string(geometry_.scanLines) + " rows");
    if (count == 0) return;
    // The file rows of all `count` scan rows at hand, then the rows in one go.
    const uint32_t first = factor_ * rowsOut_, end = std::min(factor_ * (rowsOut_ + count), fileRowsEnd_);
    if (first < fileRowsEnd_ && blocks_) {
        blocks_->Hold(first, end);
        // Below the file, its last row again.
        if (end == geometry_.fileLines && sourceLines_ > geometry_.fileLines && lastRow8_.empty()) {
            const uint8_t* last = blocks_->Row(end - 1);
            lastRow8_.assign(last, last + size_t(geometry_.fileWidth) * geometry_.samples);
        }
    }
    BlockRowsSideBySide(out, stride, count, run != nullptr ? *run : run_);
    rowsOut_ += count;
}

void AreaReducer::NextRow(uint8_t* out) {
    if (blocks_ || readAt_) return NextRows(out, 0, 1);
    if (rowsOut_ >= geometry_.scanLines) Fail("the scan has only " + std::to_string(geometry_.scanLines) + " rows");
    if (blockLoops_ != nullptr) {
        NextBlockRow(out);
        ++rowsOut_;
        return;
    }
    // A band may complete no row when a block is taller than the band.
    while (madeNext_ >= madeCount_) FeedBand();
    const size_t scanSamples = size_t(geometry_.scanWidth) * geometry_.samples;
    const uint16_t* words = made_.data() + madeNext_ * scanSamples;
    if (geometry_.bits == 8) {
        for (size_t i = 0; i < scanSamples; ++i) out[i] = uint8_t(words[i] / kByteScale);
    } else {
        std::memcpy(out, words, scanSamples * sizeof *words);
    }
    ++madeNext_;
    ++rowsOut_;
}

}  // namespace cli
