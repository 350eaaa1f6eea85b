#include "cli/tiff_strips.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <memory>
#include <system_error>

namespace cli {

TaskThreads::TaskThreads(unsigned threads) : wanted_(threads) {}

void TaskThreads::Start() {
    started_ = true;
    // The threads inherit a mask that holds every signal, as the command's
    // other helper threads hold its interruptions: an interruption goes to a
    // thread that takes its steps whole (make a file, then name it for
    // removal), never to one of these.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        for (unsigned i = 1; i < wanted_; ++i) threads_.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) {
        // Short of threads, the ones that started and the caller do the work.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TaskThreads::~TaskThreads() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

// Takes the round's tasks until none is left; `lock` is held on the way in and out.
void TaskThreads::Work(std::unique_lock<std::mutex>& lock) {
    while (task_ != nullptr && next_ < count_) {
        const uint32_t index = next_++;
        const std::function<void(uint32_t)>& task = *task_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            task(index);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        // The first failure is raised on the caller's thread once every task
        // of the round has finished: until then the others still use the task.
        if (failure && !failure_) failure_ = failure;
        if (++finished_ == count_) done_.notify_all();
    }
}

void TaskThreads::Run(uint32_t count, const std::function<void(uint32_t)>& task) {
    if (count == 0) return;
    if (!started_) Start();
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = finished_ = 0;
    ++round_;
    wake_.notify_all();
    Work(lock);
    done_.wait(lock, [this] { return finished_ == count_; });
    task_ = nullptr;
    if (failure_) {
        std::exception_ptr failure = failure_;
        failure_ = nullptr;
        std::rethrow_exception(failure);
    }
}

void TaskThreads::Serve() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this, seen] { return stop_ || round_ != seen; });
        if (stop_) return;
        seen = round_;
        Work(lock);
    }
}

bool CompressesStripsApart(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_LZW:
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
        case COMPRESSION_PACKBITS:
        case COMPRESSION_ZSTD:
        case COMPRESSION_LZMA: return true;
        default: return false;
    }
}

namespace {

// A TIFF file in memory: the bytes written, and where the next goes.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t at = 0;
    std::string error;
};

tmsize_t ReadNothing(thandle_t, void*, tmsize_t) { return 0; }

tmsize_t WriteBytes(thandle_t handle, void* data, tmsize_t size) {
    auto& file = *static_cast<MemoryFile*>(handle);
    if (size < 0) return -1;
    const uint64_t end = file.at + uint64_t(size);
    // Called from libtiff's C code: no exception may pass through it.
    try {
        if (file.bytes.size() < end) file.bytes.resize(size_t(end));
    } catch (const std::bad_alloc&) {
        file.error = "out of memory";
        return -1;
    }
    std::memcpy(file.bytes.data() + file.at, data, size_t(size));
    file.at = end;
    return size;
}

toff_t SeekTo(thandle_t handle, toff_t offset, int whence) {
    auto& file = *static_cast<MemoryFile*>(handle);
    const uint64_t base = whence == SEEK_CUR ? file.at : whence == SEEK_END ? file.bytes.size() : 0;
    file.at = base + offset;
    return file.at;
}

int CloseNothing(thandle_t) { return 0; }
toff_t SizeOf(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }

int KeepError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    try {
        static_cast<MemoryFile*>(user)->error = std::string(module ? module : "libtiff") + ": " + text;
    } catch (const std::bad_alloc&) {
        // Called from libtiff: the strip fails with the general message instead.
    }
    return 1;
}

int DropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

bool CompressStrip(const StripFormat& format, const uint8_t* rows, size_t rowBytes, uint32_t count,
                   std::vector<uint8_t>& out, std::string& error) {
    MemoryFile file;
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (options == nullptr) {
        error = "out of memory";
        return false;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), DropWarning, &file);
    TIFF* tiff = TIFFClientOpenExt("strip", "wm", &file, ReadNothing, WriteBytes, SeekTo, CloseNothing, SizeOf, nullptr,
                                   nullptr, options.get());
    if (tiff == nullptr) {
        error = file.error.empty() ? "cannot compress a strip" : file.error;
        return false;
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, format.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, count);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, format.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, format.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, format.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, format.compression);
    if (format.predictor != 0) TIFFSetField(tiff, TIFFTAG_PREDICTOR, format.predictor);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, count);
    // Row by row, as the file's own rows go in: the codec sees them in the
    // same calls, so it makes the same bytes. The predictor differences a
    // row in place: it gets a copy.
    std::vector<uint8_t> row(rowBytes);
    bool written = true;
    for (uint32_t y = 0; y < count && written; ++y) {
        std::memcpy(row.data(), rows + size_t(y) * rowBytes, rowBytes);
        written = TIFFWriteScanline(tiff, row.data(), y, 0) >= 0;
    }
    written = written && TIFFFlushData(tiff) == 1;
    const uint64_t offset = written ? TIFFGetStrileOffset(tiff, 0) : 0;
    const uint64_t bytes = written ? TIFFGetStrileByteCount(tiff, 0) : 0;
    TIFFCleanup(tiff);
    if (!written || offset + bytes > file.bytes.size()) {
        error = file.error.empty() ? "cannot compress a strip" : file.error;
        return false;
    }
    out.assign(file.bytes.begin() + std::ptrdiff_t(offset), file.bytes.begin() + std::ptrdiff_t(offset + bytes));
    return true;
}

}  // namespace cli
