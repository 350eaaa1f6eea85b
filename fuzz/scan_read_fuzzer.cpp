// Fuzz target: a scan file through the command's whole read path. The bytes
// become a file (in memory, under a /proc path, since the readers open files
// by name); the command's opener tells TIFF from PNG, and the scan source
// hands the rows out in overlapping bands at a scan size made from the
// file's, as the job consumes them: cut or extended at the file's own
// resolution, or area-reduced. A refusal is a Failure with its one line;
// anything else (a crash, a sanitizer report, a leak, another exception)
// is a fault.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "cli/failure.h"
#include "cli/raster.h"
#include "cli/scan_source.h"

namespace {

// Rows are read only for images up to this many samples, so that one input
// stays well under a second; larger headers still go through the opener.
constexpr uint64_t kMaxReadSamples = uint64_t(1) << 20;

// The bytes as a file that the readers open by name.
class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size) : fd_(memfd_create("scan", MFD_CLOEXEC)) {
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        size_t done = 0;
        while (done < size) {
            const ssize_t wrote = write(fd_, data + done, size - done);
            if (wrote <= 0) {
                std::perror("write");
                std::abort();
            }
            done += size_t(wrote);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    const std::string& Path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

// The scan size and whether it is area-reduced, from the file's size and a
// choice that the input's last byte makes (so the fuzzer steers it too).
struct ScanShape {
    uint32_t width, lines;
    uint32_t fileDpi = 600, scanDpi = 600;  // reduced when the scan's is lower
};

ScanShape ChooseShape(const cli::RasterInfo& info, uint8_t choice) {
    switch (choice % 4) {
        case 0:  // the file as it is
            return {info.width, info.height};
        case 1:  // larger than the file: its last column and row repeat
            return {info.width + 3, info.height + 2};
        case 2:  // smaller than the file: cut
            return {(info.width + 1) / 2, (info.height + 1) / 2};
        default:  // a third of the resolution, area-reduced (at least a pixel)
            return {(info.width + 2) / 3, (info.height + 2) / 3, 1800, 600};
    }
}

// DESCREEN_FUZZ_VERBOSE=1 tells what each file was read as, or why it was refused.
bool verbose = false;

void ReadScan(const std::string& path, uint8_t choice) {
    std::unique_ptr<cli::RasterReader> reader = cli::OpenRaster(path);
    const cli::RasterInfo& info = reader->Info();
    if (uint64_t(info.width) * info.height * uint64_t(info.samples) > kMaxReadSamples) return;
    const ScanShape shape = ChooseShape(info, choice);
    if (verbose)
        std::fprintf(stderr, "%ux%u, %d samples of %d bits; scan %ux%u%s\n", info.width, info.height, info.samples,
                     info.bits, shape.width, shape.lines, shape.scanDpi < shape.fileDpi ? ", area-reduced" : "");
    cli::ScanSource scan(*reader, shape.width, shape.lines, shape.fileDpi, shape.scanDpi);
    // Bands as the blur path asks for them: a taller first band, then bands
    // that share their first lines with the one before; the last one runs
    // past the scan, where the last line repeats.
    constexpr int32_t kBand = 16, kOverlap = 5;
    const int32_t lines = int32_t(shape.lines);
    uint32_t sum = 0;
    for (int32_t top = 0, bottom = kBand + kOverlap; top < lines; top = bottom - kOverlap, bottom = top + kBand + kOverlap) {
        const uint8_t* band = scan.Band(top, bottom);
        // Touch the band's first and last bytes so a short buffer shows.
        const size_t bytes = size_t(bottom - top) * scan.RowBytes();
        sum += band[0] + band[bytes - 1];
    }
    scan.Band(lines, lines);  // the empty band at the end
    if (scan.LinesMade() < shape.lines) {
        std::fprintf(stderr, "scan source made %u of %u lines\n", scan.LinesMade(), shape.lines);
        std::abort();
    }
    (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    verbose = std::getenv("DESCREEN_FUZZ_VERBOSE") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;  // the opener's refusal of an empty file is not worth the executions
    MemoryFile file(data, size);
    try {
        ReadScan(file.Path(), data[size - 1]);
    } catch (const cli::Failure& failure) {
        // The refusal must be one line.
        const std::string text = failure.what();
        if (verbose) std::fprintf(stderr, "refused: %s\n", text.c_str());
        if (text.empty() || text.find('\n') != std::string::npos) {
            std::fprintf(stderr, "refusal is not one line: [%s]\n", text.c_str());
            std::abort();
        }
    } catch (const std::bad_alloc&) {
        // The command reports "out of memory"; the limits that keep a hostile
        // header from getting here are the readers' business, and a large
        // allocation shows as libFuzzer's malloc limit before this.
    }
    return 0;
}
