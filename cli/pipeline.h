// The command's pipeline: while the filter works on one band, a thread of
// its own reads (and reduces) the scan lines that come next, and another
// writes the output lines of the bands before. Lines go through in order and
// are copied, not changed, so the output is the same bytes as without the
// pipeline. Both threads hold interruptions back (the main thread takes
// them), except that the writer takes the broken pipe of its own writes.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/area_reduce.h"
#include "cli/failure.h"
#include "cli/signals.h"

namespace cli {

// Starts `body` on a thread that holds interruptions back.
template <typename Body>
std::thread StartHelperThread(Body body) {
    InterruptionsHeld held;  // the new thread starts with the signals held
    return std::thread(std::move(body));
}

// Blocks of lines that one thread fills and another empties, at most
// `slots` of them filled at a time; a failure on either side reaches the
// other.
class LineQueue {
public:
    struct Block {
        std::vector<uint8_t> bytes;
        uint32_t lines = 0;
    };

    explicit LineQueue(size_t slots) : slots_(slots) {}

    // A block to fill (false when the other side stopped).
    bool Take(Block& block) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stopped_ || filled_.size() < slots_; });
        if (stopped_) return false;
        if (!spare_.empty()) {
            block = std::move(spare_.back());
            spare_.pop_back();
        }
        return true;
    }
    void Put(Block&& block) {
        std::lock_guard<std::mutex> lock(mutex_);
        filled_.push_back(std::move(block));
        changed_.notify_all();
    }
    // The next filled block; false at the end (or when the other side
    // stopped), rethrowing the filling side's failure if it had one.
    bool Next(Block& block) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stopped_ || ended_ || !filled_.empty(); });
        if (failure_) std::rethrow_exception(failure_);
        if (filled_.empty()) return false;
        block = std::move(filled_.front());
        filled_.pop_front();
        changed_.notify_all();
        return true;
    }
    // A block back for reuse.
    void Return(Block&& block) {
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(block));
    }
    // No more blocks will come: at the end, or with the failure that ended
    // the filling side.
    void End(std::exception_ptr failure = nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        failure_ = failure;
        changed_.notify_all();
    }
    // The emptying side gives up (or has seen it all).
    void Stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }
private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> filled_;
    std::vector<Block> spare_;
    size_t slots_;
    bool ended_ = false, stopped_ = false;
    std::exception_ptr failure_;
};

// A scan read ahead on a thread of its own: hands out bands as `Scan` does
// (lines strictly forward, lines past the scan repeat its last line), made
// by the scan's own Band in blocks of consecutive lines.
template <typename Scan>
class ReadAhead {
public:
    static constexpr uint32_t kBlockLines = 32;
    static constexpr size_t kBlocks = 4;

    ReadAhead(Scan& scan, uint32_t scanLines)
        : scan_(scan), lines_(scanLines), rowBytes_(scan.RowBytes()), queue_(kBlocks), last_(rowBytes_) {
        thread_ = StartHelperThread([this] { Read(); });
    }
    ~ReadAhead() {
        queue_.Stop();
        thread_.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    size_t RowBytes() const { return rowBytes_; }

    const uint8_t* Band(int32_t top, int32_t bottom) {
        if (bottom <= top) return window_.empty() ? last_.data() : window_.data();
        if (top < int32_t(windowTop_) || top < 0)
            Fail("the filter asked again for scan line " + std::to_string(top) + ", which was already passed");
        const auto first = uint32_t(top), end = uint32_t(bottom);
        // Keep the lines the band shares with the one before, at the front.
        const uint32_t windowEnd = windowTop_ + windowLines_;
        const uint32_t kept = first >= windowTop_ && first < windowEnd ? windowEnd - first : 0;
        if (kept > 0) std::memmove(window_.data(), window_.data() + size_t(first - windowTop_) * rowBytes_, kept * rowBytes_);
        if (window_.size() < size_t(end - first) * rowBytes_) window_.resize(size_t(end - first) * rowBytes_);
        windowTop_ = first;
        windowLines_ = end - first;
        for (uint32_t line = std::max(first + kept, next_); line < end; ++line) {
            uint8_t* to = window_.data() + size_t(line - first) * rowBytes_;
            // Past the scan, its last line again: the blocks up to it are taken first.
            const uint32_t from = std::min(line, lines_ - 1);
            while (from >= blockTop_ + block_.lines) NextBlock(from);
            std::memcpy(to, block_.bytes.data() + size_t(from - blockTop_) * rowBytes_, rowBytes_);
        }
        next_ = std::max(next_, end);
        return window_.data();
    }

private:
    void NextBlock(uint32_t line) {
        blockTop_ += block_.lines;
        queue_.Return(std::move(block_));
        block_ = LineQueue::Block{};
        if (!queue_.Next(block_) || block_.lines == 0) {
            queue_.Stop();
            Fail("scan line " + std::to_string(line) + " was never read");
        }
        if (blockTop_ + block_.lines == lines_)
            std::memcpy(last_.data(), block_.bytes.data() + size_t(block_.lines - 1) * rowBytes_, rowBytes_);
    }

    void Read() {
        try {
            for (uint32_t top = 0; top < lines_; top += kBlockLines) {
                const uint32_t count = std::min(kBlockLines, lines_ - top);
                LineQueue::Block block;
                if (!queue_.Take(block)) return;
                const uint8_t* lines = scan_.Band(int32_t(top), int32_t(top + count));
                block.bytes.resize(size_t(count) * rowBytes_);
                std::memcpy(block.bytes.data(), lines, block.bytes.size());
                block.lines = count;
                queue_.Put(std::move(block));
            }
            queue_.End();
        } catch (...) {
            queue_.End(std::current_exception());
        }
    }

    Scan& scan_;
    uint32_t lines_;
    size_t rowBytes_;
    LineQueue queue_;
    LineQueue::Block block_;  // the block in hand, lines [blockTop_, blockTop_ + block_.lines)
    uint32_t blockTop_ = 0;
    uint32_t next_ = 0;  // the first scan line not yet taken
    std::vector<uint8_t> last_;  // the scan's last line, once taken
    std::vector<uint8_t> window_;
    uint32_t windowTop_ = 0, windowLines_ = 0;
    std::thread thread_;
};

// A file's rows read ahead on a thread of their own, in blocks of
// `blockRows` consecutive rows (the last block may be shorter), the first
// `rows` rows of the file, up to `aheadRows` rows (at least a block) ready
// before they are asked for: enough for the band in hand, so that reading
// goes on while the filter works. `Reader` has Info() and ReadRow(row).
template <typename Reader>
class FileRowsAhead {
public:
    FileRowsAhead(Reader& reader, uint32_t rows, uint32_t blockRows, uint32_t aheadRows)
        : reader_(reader), rows_(rows), blockRows_(std::max<uint32_t>(blockRows, 1)),
          rowBytes_(reader.Info().RowBytes()), queue_((aheadRows + blockRows_ - 1) / blockRows_ + 1) {
        thread_ = StartHelperThread([this] { Read(); });
    }
    ~FileRowsAhead() {
        queue_.Stop();
        thread_.join();
    }
    FileRowsAhead(const FileRowsAhead&) = delete;
    FileRowsAhead& operator=(const FileRowsAhead&) = delete;

    // The next block and in `count` its rows; it stays as it is until
    // Release gives it back. Null after the last block; the reader's
    // failure is rethrown.
    const uint8_t* Next(uint32_t& count) {
        LineQueue::Block block;
        if (!queue_.Next(block)) {
            count = 0;
            return nullptr;
        }
        count = block.lines;
        held_.push_back(std::move(block));
        return held_.back().bytes.data();
    }
    // Gives the oldest block taken back.
    void Release() {
        if (held_.empty()) return;
        queue_.Return(std::move(held_.front()));
        held_.pop_front();
    }
    // What a FileBlocks takes them through.
    FileBlocks::Feed Feed() {
        return {[this](uint32_t& count) { return Next(count); }, [this] { Release(); }};
    }

private:
    void Read() {
        try {
            for (uint32_t top = 0; top < rows_; top += blockRows_) {
                const uint32_t count = std::min(blockRows_, rows_ - top);
                LineQueue::Block block;
                if (!queue_.Take(block)) return;
                block.bytes.resize(size_t(count) * rowBytes_);
                reader_.ReadRows(block.bytes.data(), count);
                block.lines = count;
                queue_.Put(std::move(block));
            }
            queue_.End();
        } catch (...) {
            queue_.End(std::current_exception());
        }
    }

    Reader& reader_;
    uint32_t rows_, blockRows_;
    size_t rowBytes_;
    LineQueue queue_;
    std::deque<LineQueue::Block> held_;  // the blocks taken and not given back, oldest first
    std::thread thread_;
};

// Output lines written behind the filter by a thread of its own: Write
// copies the lines and returns; Finish waits until all are written and
// rethrows the writer's failure. `Out` has Write(lines, stride, count).
template <typename Out>
class WriteBehind {
public:
    // A band's lines a block: enough for the writer to fall a few bands
    // behind (as it does while the file system takes what it wrote) before
    // the filter waits for it.
    static constexpr size_t kBlocks = 8;

    WriteBehind(Out& out, size_t rowBytes) : out_(out), rowBytes_(rowBytes), queue_(kBlocks) {
        thread_ = StartHelperThread([this] { Drain(); });
    }
    ~WriteBehind() {
        queue_.Stop();  // a job that failed leaves the lines still queued unwritten
        if (thread_.joinable()) thread_.join();
    }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    void Write(const uint8_t* lines, size_t stride, uint32_t count) {
        if (count == 0) return;
        LineQueue::Block block;
        if (!queue_.Take(block)) Rethrow();
        block.bytes.resize(size_t(count) * rowBytes_);
        for (uint32_t i = 0; i < count; ++i) std::memcpy(block.bytes.data() + i * rowBytes_, lines + i * stride, rowBytes_);
        block.lines = count;
        queue_.Put(std::move(block));
    }

    // The same for the first `count` lines of `lines`, rows packed at
    // RowBytes(), which are handed over rather than copied: `lines` comes
    // back as another buffer of its size, whose bytes are not kept.
    void Hand(std::vector<uint8_t>& lines, uint32_t count) {
        if (count == 0) return;
        LineQueue::Block block;
        if (!queue_.Take(block)) Rethrow();
        const size_t size = lines.size();
        block.bytes.swap(lines);
        lines.resize(size);
        block.lines = count;
        queue_.Put(std::move(block));
    }
    size_t RowBytes() const { return rowBytes_; }

    // Every line written.
    void Finish() {
        queue_.End();
        thread_.join();
        Rethrow();
    }

private:
    void Rethrow() {
        if (failure_) std::rethrow_exception(failure_);
    }

    void Drain() {
        // The writer's own writes may break a pipe: that signal is its.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
        LineQueue::Block block;
        try {
            while (queue_.Next(block)) {
                out_.Write(block.bytes.data(), rowBytes_, block.lines);
                queue_.Return(std::move(block));
            }
        } catch (...) {
            failure_ = std::current_exception();
            queue_.Stop();
        }
    }

    Out& out_;
    size_t rowBytes_;
    LineQueue queue_;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace cli
