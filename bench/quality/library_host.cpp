/*
 * Loads the filter library at run time and drives a job through its four entry points. Parameter
 * plans the job, Start opens it, Continue takes scan bands and returns output lines, and Finish
 * ends it. The two rectangles carry the control flow: the library updates them, and Run reads from
 * them which scan lines to supply and where the finished lines belong. Plan and Run call through
 * the loaded pointers without testing them, so Loaded() must be true first.
 */
#include "library_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "filter/htone32.h"

namespace quality {

namespace {
using ParameterFn = int32_t (*)(const ScanRequest*, ScanPlan*, BandRect*, BandRect*);
using StartFn = int32_t (*)(BandRect*, BandRect*, uint32_t, uint32_t);
using ContinueFn = int32_t (*)(BandRect*, BandRect*, const void*, void*);
using FinishFn = int16_t (*)(void);

ScanRequest Request(const LibraryJob& job, int channels, int bits) {
    ScanRequest request;
    request.scannerResolution = static_cast<uint16_t>(job.scannerResolution);
    request.screenRuling = static_cast<uint16_t>(job.ruling);
    request.outputResolution = static_cast<uint16_t>(job.outputResolution);
    request.method = 2;
    // Builds the code from channels and depth: 11 or 13 for gray at 8 or 12 bits, 21 or 23 for
    // colour.
    request.pixelType = static_cast<uint16_t>((channels == 3 ? 21 : 11) + (bits > 8 ? 2 : 0));
    request.outputWidth = static_cast<uint32_t>(job.outputWidth);
    request.outputLines = static_cast<uint32_t>(job.outputLines);
    return request;
}
}  // namespace

std::string DefaultLibraryPath() {
    char self[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    // Falls back to the bare name, which dlopen looks up on the system's library search path.
    if (length <= 0) return "libhtone32.so";
    std::string path(self, static_cast<std::size_t>(length));
    path = path.substr(0, path.find_last_of('/'));
    return path + "/../lib/libhtone32.so";
}

FilterLibrary::FilterLibrary(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    start_ = dlsym(handle_, "HTONE_Start");
    advance_ = dlsym(handle_, "HTONE_Continue");
    finish_ = dlsym(handle_, "HTONE_Finish");
    // Looked up last, and only when the other three were found, so the single test in Loaded()
    // vouches for all four.
    if (start_ != nullptr && advance_ != nullptr && finish_ != nullptr) parameter_ = dlsym(handle_, "HTONE_Parameter");
}

FilterLibrary::~FilterLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

bool FilterLibrary::Plan(const LibraryJob& job, int channels, int bits, int* scanResolution, int* scanWidth,
                         int* scanLines) const {
    const ScanRequest request = Request(job, channels, bits);
    ScanPlan plan{};
    BandRect src{}, dst{};
    // A refused plan returns without Finish and leaves the caller's three results untouched.
    if (!reinterpret_cast<ParameterFn>(parameter_)(&request, &plan, &src, &dst)) return false;
    *scanResolution = plan.scanResolution;
    *scanWidth = static_cast<int>(plan.scanWidth);
    *scanLines = static_cast<int>(plan.scanLines);
    // Planning alone also opens a job, so it is finished here before another can be planned.
    reinterpret_cast<FinishFn>(finish_)();
    return true;
}

Raster FilterLibrary::Run(const LibraryJob& job, const Raster& scan) const {
    const ScanRequest request = Request(job, scan.channels, scan.bits);
    ScanPlan plan{};
    BandRect src{}, dst{};
    if (!reinterpret_cast<ParameterFn>(parameter_)(&request, &plan, &src, &dst)) return {};
    // The bands are cut from the scan by the library's line numbers and this raster's stride, so
    // the scan must have exactly the planned size.
    if (static_cast<int>(plan.scanWidth) != scan.width || static_cast<int>(plan.scanLines) != scan.height) {
        reinterpret_cast<FinishFn>(finish_)();
        return {};
    }
    const std::size_t srcStride = scan.RowBytes();
    const std::size_t dstStride = static_cast<std::size_t>(job.outputWidth) * scan.channels * scan.BytesPerSample();
    Raster out{job.outputWidth, job.outputLines, scan.channels, {}, scan.bits};
    // Zero-filled, so lines the library never delivers stay at 0 in the returned raster.
    out.v.assign(dstStride * job.outputLines, 0);
    if (!reinterpret_cast<StartFn>(start_)(&src, &dst, static_cast<uint32_t>(srcStride),
                                           static_cast<uint32_t>(dstStride))) {
        reinterpret_cast<FinishFn>(finish_)();
        return {};
    }
    // The output buffer holds the most lines one band can yield.
    std::vector<uint8_t> lines(dstStride * static_cast<std::size_t>(std::max(1, dst.bottom - dst.top)));
    std::vector<uint8_t> band;
    const auto advance = reinterpret_cast<ContinueFn>(advance_);
    // The count bounds the loop should the library neither clear the source rectangle nor reach
    // the last line.
    for (int guard = 0; guard < 1000000; ++guard) {
        // An all-zero source rectangle means that no further band is wanted.
        if (src.top == 0 && src.bottom == 0 && src.left == 0 && src.right == 0) break;
        const int rows = std::max(0, src.bottom - src.top);
        // Holds at least one line even when no rows are asked for, so Continue still gets a valid
        // buffer.
        band.assign(srcStride * std::max(1, rows), 0);
        if (rows > 0) std::memcpy(band.data(), scan.v.data() + srcStride * src.top, srcStride * rows);
        advance(&src, &dst, band.data(), lines.data());
        // After the call dst tells where the new lines go. Lines past the end are cut: with 100
        // output lines, a band from 96 to 104 copies 4.
        const int made = std::clamp(dst.bottom - dst.top, 0, job.outputLines - dst.top);
        if (made > 0) std::memcpy(out.v.data() + dstStride * dst.top, lines.data(), dstStride * made);
        if (dst.bottom >= job.outputLines) break;
    }
    reinterpret_cast<FinishFn>(finish_)();
    return out;
}

}  // namespace quality
