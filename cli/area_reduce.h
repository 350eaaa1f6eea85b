// The scan at a lower resolution than the file's, as a scanner makes it: each
// scan pixel is the mean of the block of file pixels it covers, worked out by
// the filter's own reduction engine (reduce/reduce.h) in fixed point. When
// the file's resolution is a whole multiple k of the scan's, every block is
// k x k file pixels, the file cut or extended by repeating its edge to
// exactly k times the scan size; otherwise the file spans the whole scan, in
// blocks of the whole pixels nearest each scan pixel's area. Rows stream
// through: the reducer pulls file rows as it needs them and keeps one band of
// them, whatever the size of the page. An 8-bit file at 2, 3 or 4 times the
// scan's resolution takes a shorter way to the same bytes: its rows are
// summed as they are, in vector loops, without the engine (the loops follow
// the processor's row loops, enlarge/line_blend.h; the reference loops are
// the engine's); at 2 times, gray or RGB, byte shuffles pair each block's
// columns and narrow its means back to bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct ReducerContext;

namespace cli {

struct BlockLoops;  // the vector loops of the 8-bit whole-multiple case (area_reduce.cpp)

// Scratch that is always written before it is read: its bytes are left
// unset, so that making it costs nothing and its pages are first touched by
// the threads that work in them.
template <typename T>
class Scratch {
public:
    void Resize(size_t count) {
        data_.reset(count > 0 ? new T[count] : nullptr);
        size_ = count;
    }
    T* data() const { return data_.get(); }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) const { return data_[i]; }

private:
    std::unique_ptr<T[]> data_;
    size_t size_ = 0;
};

// File rows that come in blocks of consecutive rows, held while scan lines
// still need them.
class FileBlocks {
public:
    // How the blocks come: `next` gives the next block and in `rows` how
    // many rows it holds, and keeps it as it is until `release` gives the
    // oldest block taken back.
    struct Feed {
        std::function<const uint8_t*(uint32_t& rows)> next;
        std::function<void()> release;
    };

    // Blocks of `rowBytes`-byte rows, `rowsEnd` rows in all.
    FileBlocks(Feed feed, size_t rowBytes, uint32_t rowsEnd);

    // Holds every row before `end` (at most rowsEnd), giving back the
    // blocks that end at or before `begin`.
    void Hold(uint32_t begin, uint32_t end);
    // A row held.
    const uint8_t* Row(uint32_t row) const;

private:
    struct Held {
        uint32_t top, rows;
        const uint8_t* data;
    };
    Feed feed_;
    size_t rowBytes_;
    uint32_t rowsEnd_;
    uint32_t taken_ = 0;  // rows taken so far
    std::vector<Held> held_;  // oldest first
};

// File rows read where they lie, from any thread at once: `count` rows
// from `row` into `into`, one after the other (RasterReader::ReadRowsAt).
using ReadRowsAt = std::function<void(uint32_t row, uint32_t count, uint8_t* into)>;

// What is reduced to what.
struct ScanReduction {
    uint32_t fileWidth, fileLines;  // the file's pixels
    uint32_t scanWidth, scanLines;  // the scan's, at most half the file's resolution each way
    uint32_t fileDpi, scanDpi;      // scanDpi at most half fileDpi
    int samples;                    // 1 or 3 per pixel
    int bits;                       // the file's: 8 or 16
};

class AreaReducer {
public:
    // Runs task(0) to task(count - 1), each once, perhaps side by side, and
    // returns when all have run.
    using RunTasks = std::function<void(uint32_t count, const std::function<void(uint32_t)>& task)>;

    // Whether the reduction can take its file rows in blocks and make its
    // scan rows side by side: an 8-bit file at 2, 3 or 4 times the scan's
    // resolution, on a processor with the vector loops.
    static bool ReducesInBlocks(const ScanReduction& reduction);
    // File rows a block holds: a whole number of scan rows' worth.
    static uint32_t BlockFileRows(const ScanReduction& reduction);
    // The file rows the reduction reads, from the top.
    static uint32_t FileRowsRead(const ScanReduction& reduction);


    // `readRow` gives the next file row (fileWidth pixels of `samples`
    // samples, bytes at 8 bits, native 16-bit words at 16); it is called
    // once for each row used, in order, never past the file's last row.
    // `bandRows` file rows go to the engine at a time (the result is the
    // same for every value).
    AreaReducer(const ScanReduction& reduction, std::function<const void*()> readRow, uint32_t bandRows = 16);
    // The same scan rows from file rows taken in blocks (ReducesInBlocks
    // must hold), each run of scan rows cut into up to `groups` groups
    // that `run` makes side by side. Every block but the last holds
    // BlockFileRows rows; together they hold FileRowsRead.
    AreaReducer(const ScanReduction& reduction, FileBlocks::Feed feed, RunTasks run, uint32_t groups);
    // The same from file rows that each group reads for itself, where they
    // lie, as it makes its scan rows: they are read on the thread that sums
    // them, into a few rows of the group's own.
    AreaReducer(const ScanReduction& reduction, ReadRowsAt readAt, RunTasks run, uint32_t groups);
    ~AreaReducer();
    AreaReducer(const AreaReducer&) = delete;
    AreaReducer& operator=(const AreaReducer&) = delete;

    // Bytes of one scan row: scanWidth x samples filter samples (bytes for an
    // 8-bit file, 12-bit values in 16-bit words for a 16-bit one).
    size_t RowBytes() const { return scanRowBytes_; }

    // Writes the next scan row, RowBytes() long, to `out`; there are
    // scanLines of them.
    void NextRow(uint8_t* out);
    // Writes the next `count` scan rows, `stride` bytes apart; from file
    // rows in blocks, side by side by `run` when given (else by the
    // reducer's own), which may run them later: the rows are counted as
    // made now, and `out` must wait for them.
    void NextRows(uint8_t* out, size_t stride, uint32_t count, const RunTasks* run = nullptr);

private:
    void FeedBand();
    void ConvertRow(const void* fileRow, uint16_t* out) const;
    const uint8_t* NextSourceRow();
    void NextBlockRow(uint8_t* out);
    void SetUpBlockLoops();
    void SetUpGroups(uint32_t groups);
    void BlockRowsSideBySide(uint8_t* out, size_t stride, uint32_t count, const RunTasks& run);
    void BlockRow(const uint8_t* const* rows, uint16_t* sums, uint8_t* wide, uint8_t* out) const;

    ScanReduction geometry_;
    std::function<const void*()> readRow_;
    uint32_t sourceWidth_, sourceLines_;  // the file cut or extended to what the engine reduces
    uint32_t bandRows_;
    size_t scanRowBytes_;
    ReducerContext* engine_ = nullptr;
    std::vector<uint16_t> band_;    // bandRows_ source rows of 12-bit words
    std::vector<uint16_t> made_;    // the scan rows the last band completed, in words
    std::vector<uint16_t> lastFileRow_;  // the file's last row, converted, once read
    uint32_t sourceFed_ = 0;        // source rows given to the engine
    uint32_t fileRead_ = 0;         // file rows read
    uint32_t madeCount_ = 0, madeNext_ = 0;
    uint32_t rowsOut_ = 0;
    // The 8-bit whole-multiple case, when its loops run (null: the engine).
    const BlockLoops* blockLoops_ = nullptr;
    uint32_t factor_ = 0;               // k
    Scratch<uint16_t> sums_;            // what the block's rows so far leave to its last
    Scratch<uint8_t> wideRow_;          // a file row narrower than the source, its edge repeated
    std::vector<uint8_t> lastRow8_;     // the source's last file row, once read, when rows repeat below it
    // File rows in blocks (blocks_ set); each group of scan rows made side
    // by side has sums and a widened row of its own.
    std::optional<FileBlocks> blocks_;
    // Or file rows read where they lie (readAt_ set), a block's k rows at a
    // time into rows of the thread that makes the group (ThreadRows).
    ReadRowsAt readAt_;
    RunTasks run_;
    uint32_t groups_ = 1;
    uint32_t fileRowsEnd_ = 0;          // the file rows read: the file's, or the source's when it is shorter
};

}  // namespace cli
