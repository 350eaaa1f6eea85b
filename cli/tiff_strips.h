// TIFF strips compressed side by side. Each strip is compressed on a TIFF
// in memory of its own, row by row as libtiff compresses the rows of a file
// it writes, so its bytes are the ones the file's own codec would make; the
// strips then go into the file in order, as they are.
#pragma once

#include <tiffio.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cli {

// A few threads of the writer's own that run a round of tasks at a time;
// the calling thread runs tasks too.
class TaskThreads {
public:
    // `threads` in all, the caller among them, started at the first round
    // (as many as can be had).
    explicit TaskThreads(unsigned threads);
    ~TaskThreads();
    TaskThreads(const TaskThreads&) = delete;
    TaskThreads& operator=(const TaskThreads&) = delete;

    // Runs task(0) to task(count - 1), each once, and returns when all have
    // run; a task that throws has its exception raised here after that.
    void Run(uint32_t count, const std::function<void(uint32_t)>& task);

private:
    void Start();
    void Serve();
    void Work(std::unique_lock<std::mutex>& lock);

    unsigned wanted_;
    bool started_ = false;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(uint32_t)>* task_ = nullptr;
    uint32_t count_ = 0, next_ = 0, finished_ = 0;
    uint64_t round_ = 0;
    std::exception_ptr failure_;  // the round's first task that threw
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// What a strip is compressed with: the file's codec and its settings.
struct StripFormat {
    uint32_t width;
    uint16_t bits, samples, photometric, compression, predictor;
};

// Whether strips of `compression` come out the same compressed on their
// own as in the file: every lossless codec (JPEG keeps tables in the file's
// directory, and uncompressed strips need no work).
bool CompressesStripsApart(uint16_t compression);

// Compresses one strip of `rows` rows (RowBytes apart, one after the other)
// into `out`; false, with libtiff's message in `error`, when the codec fails.
bool CompressStrip(const StripFormat& format, const uint8_t* rows, size_t rowBytes, uint32_t count,
                   std::vector<uint8_t>& out, std::string& error);

}  // namespace cli
