// A scanning host for tests. It loads the filter library by its path, binds
// the five exports by name and drives them the way a host does. The same
// source builds for Windows (LoadLibraryA, GetProcAddress) and for Linux
// (dlopen, dlsym), so the two builds, given the same cases, must print the
// same text and write the same bytes.
//
//   htone_host load <library>           load the library, print "loaded" or "refused"
//   htone_host plan <library>           plan the table of requests, one line each
//   htone_host jobs <library> <folder>  run the table of whole jobs; each writes
//                                       <folder>/<name>.raw and prints one line
//
// Exit status: 0 when all went as a host expects, 1 on a usage error or a
// broken job, 2 when the library or one of its exports cannot be had, 3 when
// the library refuses to load.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "filter/htone32.h"

namespace {

// ---- Loading the library ----------------------------------------------------

#if defined(_WIN32)
using Library = HMODULE;
Library OpenLibrary(const char* path) { return LoadLibraryA(path); }
void* FindEntry(Library library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}
void CloseLibrary(Library library) { FreeLibrary(library); }
std::string LoadFailure() { return "system error " + std::to_string(GetLastError()); }
#else
using Library = void*;
Library OpenLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* FindEntry(Library library, const char* name) { return dlsym(library, name); }
void CloseLibrary(Library library) { dlclose(library); }
std::string LoadFailure() {
    const char* why = dlerror();
    return why != nullptr ? why : "unknown";
}
#endif

// The exports as a host declares them: plain functions, the caller removes
// the arguments.
using ParameterFn = int32_t(HTONE_CALL*)(const ScanRequest*, ScanPlan*, BandRect*, BandRect*);
using NegotiateFn = int32_t(HTONE_CALL*)(BandRect*, BandRect*);
using StartFn = int32_t(HTONE_CALL*)(BandRect*, BandRect*, uint32_t, uint32_t);
using ContinueFn = int32_t(HTONE_CALL*)(BandRect*, BandRect*, const void*, void*);
using FinishFn = int16_t(HTONE_CALL*)(void);

struct Filter {
    Library library = nullptr;
    ParameterFn parameter = nullptr;
    NegotiateFn negotiate = nullptr;
    StartFn start = nullptr;
    ContinueFn proceed = nullptr;
    FinishFn finish = nullptr;
};

template <typename Fn>
bool Bind(Library library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(FindEntry(library, name));
    if (fn == nullptr) std::fprintf(stderr, "htone_host: no export %s\n", name);
    return fn != nullptr;
}

// 0 when bound, else the exit status.
int Open(const char* path, Filter& filter) {
    filter.library = OpenLibrary(path);
    if (filter.library == nullptr) {
        std::printf("refused: %s\n", LoadFailure().c_str());
        return 3;
    }
    const bool bound = Bind(filter.library, "HTONE_Parameter", filter.parameter) &&
                       Bind(filter.library, "HTONE_Negotiate", filter.negotiate) &&
                       Bind(filter.library, "HTONE_Start", filter.start) &&
                       Bind(filter.library, "HTONE_Continue", filter.proceed) &&
                       Bind(filter.library, "HTONE_Finish", filter.finish);
    return bound ? 0 : 2;
}

// ---- Printing ---------------------------------------------------------------

std::string Text(const BandRect& band) {
    char text[64];
    std::snprintf(text, sizeof text, "%" PRId32 " %" PRId32 " %" PRId32 " %" PRId32, band.top, band.left,
                  band.bottom, band.right);
    return text;
}

std::string Text(const ScanRequest& request) {
    char text[96];
    std::snprintf(text, sizeof text, "%u %u %u %u %u %" PRIu32 "x%" PRIu32, request.scannerResolution,
                  request.screenRuling, request.outputResolution, request.method, request.pixelType,
                  request.outputWidth, request.outputLines);
    return text;
}

std::string Text(const ScanPlan& plan) {
    char text[64];
    std::snprintf(text, sizeof text, "%u %" PRIu32 "x%" PRIu32, plan.scanResolution, plan.scanWidth,
                  plan.scanLines);
    return text;
}

// ---- The planning table -------------------------------------------------------

constexpr uint16_t kPixelTypes[] = {11, 12, 13, 21, 22, 23};

// Fills the records the filter writes with a pattern, so that a refusal can
// be seen to leave them alone.
template <typename Record>
void Poison(Record& record) {
    std::memset(&record, 0xA5, sizeof record);
}

template <typename Record>
bool Poisoned(const Record& record) {
    Record pattern;
    Poison(pattern);
    return std::memcmp(&record, &pattern, sizeof record) == 0;
}

void PlanOne(const Filter& filter, const ScanRequest& request) {
    ScanPlan plan;
    BandRect src;
    BandRect dst;
    Poison(plan);
    Poison(src);
    Poison(dst);
    const int32_t result = filter.parameter(&request, &plan, &src, &dst);
    if (result == 1) {
        std::printf("%s -> %s | %s | %s\n", Text(request).c_str(), Text(plan).c_str(), Text(src).c_str(),
                    Text(dst).c_str());
    } else {
        const bool untouched = Poisoned(plan) && Poisoned(src) && Poisoned(dst);
        std::printf("%s -> %" PRId32 " %s\n", Text(request).c_str(), result,
                    untouched ? "untouched" : "RECORDS WRITTEN");
    }
}

// A grid over the three resolutions, with the method, the pixel type and
// the output size varied from case to case, and the requests refused for
// their method or pixel type. Every quotient that planning truncates comes
// out the same only when both builds compute in IEEE double.
int PlanTable(const Filter& filter) {
    const uint16_t scanners[] = {0,   50,  75,  100, 150, 200,  240,  300,  301,  399,  400,  499,  500,
                                 599, 600, 601, 720, 800, 999, 1000, 1199, 1200, 1600, 2400, 4800};
    const uint16_t rulings[] = {0, 50, 65, 85, 100, 120, 133, 134, 150, 175, 200, 300};
    std::vector<uint16_t> outputs = {0};
    for (uint16_t o = 40; o <= 420; ++o) outputs.push_back(o);
    for (uint16_t o : {450, 500, 600, 700, 1200, 2400}) outputs.push_back(o);

    uint32_t n = 0;
    for (uint16_t s : scanners) {
        for (uint16_t r : rulings) {
            for (uint16_t o : outputs) {
                ScanRequest request{};
                request.scannerResolution = s;
                request.screenRuling = r;
                request.outputResolution = o;
                request.method = static_cast<uint16_t>(1 + n % 2);
                request.pixelType = kPixelTypes[(n / 2) % 6];
                request.outputWidth = 1 + (n * 37u) % 3001u;
                request.outputLines = 1 + (n * 53u) % 4999u;
                PlanOne(filter, request);
                ++n;
            }
        }
    }
    for (uint16_t method : {0, 3, 1, 2}) {
        for (uint16_t pixelType : {0, 10, 14, 20, 24, 11, 23}) {
            PlanOne(filter, ScanRequest{600, 150, 100, method, pixelType, 800, 1000});
        }
    }
    return 0;
}

// ---- Whole jobs ---------------------------------------------------------------

struct JobCase {
    const char* name;
    uint16_t scannerResolution;
    uint16_t screenRuling;
    uint16_t outputResolution;
    uint16_t method;
    uint32_t outputWidth;
    uint32_t outputLines;
    int32_t negotiateLines;  // 0: keep the planned source band
};

// Each case runs once per pixel type. Direct path: reduction by block means,
// by decimation, by blending, and enlargement by replication and by
// interpolation; blur path at the two resolution bands that take it, with
// reduction and with enlargement.
constexpr JobCase kJobs[] = {
    {"direct-means", 600, 150, 100, 2, 61, 47, 0},
    {"direct-means-band64", 600, 150, 100, 2, 61, 47, 64},
    {"direct-decimate", 400, 100, 133, 1, 53, 41, 0},
    {"direct-blend", 300, 200, 180, 2, 71, 59, 0},
    {"direct-replicate", 100, 100, 133, 1, 67, 83, 0},
    {"direct-interpolate", 100, 100, 133, 2, 67, 83, 0},
    {"direct-interpolate-band40", 100, 100, 133, 2, 67, 83, 40},
    {"blur-150", 600, 85, 150, 2, 57, 49, 0},
    {"blur-150-band96", 600, 85, 150, 1, 57, 49, 96},
    {"blur-400", 1200, 150, 400, 1, 45, 37, 0},
    {"blur-400-enlarge", 300, 150, 400, 2, 150, 90, 0},
    // Wide rows, where the kernels' vector loops do most of the work.
    {"direct-interpolate-wide", 150, 200, 200, 2, 640, 96, 0},
    {"blur-150-wide", 600, 85, 150, 2, 400, 120, 0},
    // The largest sizes the filter serves, where every size the 32-bit
    // library computes is at its largest: the widest scan (65535 pixels), the
    // widest and the tallest output (262143 pixels and lines, from the
    // tallest scan) and a band of 8000 lines that makes nearly the most lines
    // one band may (32767).
    {"largest-scan-width", 300, 150, 300, 2, 65535, 3, 0},
    {"largest-output-width", 100, 150, 400, 2, 262143, 4, 0},
    {"largest-output-lines", 100, 150, 400, 2, 4, 262143, 0},
    {"largest-output-lines-replicate", 100, 150, 400, 1, 4, 262143, 0},
    {"largest-band-capacity", 100, 150, 400, 2, 4, 40000, 8000},
};

uint32_t BytesPerSample(uint16_t pixelType) { return pixelType % 10 == 1 ? 1 : 2; }
uint32_t SamplesPerPixel(uint16_t pixelType) { return pixelType / 10 == 2 ? 3 : 1; }

// A scan with fine structure in both directions, at the sample depth of the
// pixel type (10 and 12 bits in little-endian 16-bit words).
std::vector<unsigned char> MakeScan(uint16_t pixelType, uint32_t width, uint32_t rows, uint32_t stride) {
    std::vector<unsigned char> scan(static_cast<std::size_t>(stride) * rows, 0);
    const uint32_t samples = width * SamplesPerPixel(pixelType);
    const uint32_t bits = pixelType % 10 == 1 ? 8 : pixelType % 10 == 2 ? 10 : 12;
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t y = 0; y < rows; ++y) {
        unsigned char* row = scan.data() + static_cast<std::size_t>(y) * stride;
        for (uint32_t i = 0; i < samples; ++i) {
            const uint32_t x = i / SamplesPerPixel(pixelType);
            const uint32_t dot = ((x % 5) * (y % 7) * 37u + i * 11u + y * 3u) ^ (x * y * 2654435761u >> 20);
            const uint32_t value = dot & mask;
            if (BytesPerSample(pixelType) == 1) {
                row[i] = static_cast<unsigned char>(value);
            } else {
                row[2 * i] = static_cast<unsigned char>(value & 0xFF);
                row[2 * i + 1] = static_cast<unsigned char>(value >> 8);
            }
        }
    }
    return scan;
}

uint32_t Checksum(const std::vector<unsigned char>& bytes, std::size_t count) {
    uint32_t sum = 2166136261u;  // FNV-1a
    for (std::size_t i = 0; i < count; ++i) sum = (sum ^ bytes[i]) * 16777619u;
    return sum;
}

bool Broken(const char* name, const char* what) {
    std::printf("%s: BROKEN: %s\n", name, what);
    return false;
}

bool RunJob(const Filter& filter, const JobCase& job, uint16_t pixelType, const std::string& folder) {
    char name[96];
    std::snprintf(name, sizeof name, "%s-%u", job.name, pixelType);
    const ScanRequest request{job.scannerResolution, job.screenRuling, job.outputResolution, job.method,
                              pixelType, job.outputWidth, job.outputLines};
    ScanPlan plan{};
    BandRect src{};
    BandRect dst{};
    if (filter.parameter(&request, &plan, &src, &dst) != 1) return Broken(name, "planning refused");
    if (job.negotiateLines > 0) {
        BandRect proposal{0, 0, job.negotiateLines, static_cast<int32_t>(plan.scanWidth)};
        if (filter.negotiate(&proposal, &dst) != 1) return Broken(name, "negotiation refused");
    }

    const uint32_t pixelBytes = BytesPerSample(pixelType) * SamplesPerPixel(pixelType);
    const uint32_t srcStride = plan.scanWidth * pixelBytes;
    const uint32_t dstStride = request.outputWidth * pixelBytes;
    if (filter.start(&src, &dst, srcStride, dstStride) != 1) {
        filter.finish();
        return Broken(name, "start refused");
    }
    const std::string startBands = Text(src) + " / " + Text(dst);

    // The scan with room past its end for a source band that sits there
    // empty; the output with room for one band beyond the last line.
    const uint32_t slackRows = 2 * static_cast<uint32_t>(dst.bottom > 0 ? dst.bottom : 0) + 16;
    const std::vector<unsigned char> scan = MakeScan(pixelType, plan.scanWidth, plan.scanLines + slackRows, srcStride);
    std::vector<unsigned char> image(static_cast<std::size_t>(dstStride) * (request.outputLines + slackRows), 0);

    uint32_t made = 0;  // output lines made so far
    uint32_t bands = 0;
    const uint32_t maxBands = plan.scanLines + request.outputLines + 2;
    bool ok = true;
    while (ok) {
        const bool ended = src.top == 0 && src.left == 0 && src.bottom == 0 && src.right == 0;
        if (ended) break;
        if (++bands > maxBands) {
            ok = Broken(name, "the job does not end");
            break;
        }
        if (src.top < 0 || src.bottom < src.top ||
            static_cast<uint32_t>(src.bottom) > plan.scanLines + slackRows) {
            ok = Broken(name, "source band outside the scan");
            break;
        }
        const unsigned char* srcData = scan.data() + static_cast<std::size_t>(src.top) * srcStride;
        unsigned char* dstData = image.data() + static_cast<std::size_t>(made) * dstStride;
        if (filter.proceed(&src, &dst, srcData, dstData) != 1) ok = Broken(name, "a band was refused");
        // The output band names the lines this band made; they follow the
        // lines made before without gap or overlap.
        if (dst.bottom < dst.top || static_cast<uint32_t>(dst.top) != made ||
            static_cast<uint32_t>(dst.bottom) > request.outputLines) {
            ok = Broken(name, "output band out of order");
            break;
        }
        made = static_cast<uint32_t>(dst.bottom);
    }
    // A host reads the low 16 bits of the result.
    const int16_t finished = filter.finish();
    if (ok && finished != 1) ok = Broken(name, "finish did not return 1");
    if (ok && made != request.outputLines) ok = Broken(name, "the job ended early");

    const std::size_t imageBytes = static_cast<std::size_t>(dstStride) * request.outputLines;
    const std::string path = folder + "/" + name + ".raw";
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        if (std::fwrite(image.data(), 1, imageBytes, out) != imageBytes) ok = Broken(name, "cannot write");
        std::fclose(out);
    } else {
        ok = Broken(name, "cannot create the output file");
    }
    std::printf("%s: %s -> %s | start %s | %u bands, %u lines, checksum %08" PRIx32 "\n", name,
                Text(request).c_str(), Text(plan).c_str(), startBands.c_str(), bands, made,
                Checksum(image, imageBytes));
    return ok;
}

int JobTable(const Filter& filter, const std::string& folder) {
    int failures = 0;
    for (const JobCase& job : kJobs) {
        for (uint16_t pixelType : kPixelTypes) {
            if (!RunJob(filter, job, pixelType, folder)) ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr, "usage: htone_host load|plan <library>\n       htone_host jobs <library> <folder>\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // No system dialog for a library that cannot be found or started: a
    // refused load comes back to the host as a result.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // Lines end in a bare newline, as on Linux, so that the two builds'
    // reports compare byte for byte.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    if (command != "load" && command != "plan" && command != "jobs") return Usage();
    if (command == "jobs" && argc < 4) return Usage();

    Filter filter;
    const int opened = Open(argv[2], filter);
    if (opened != 0) {
        if (filter.library != nullptr) CloseLibrary(filter.library);
        return opened;
    }
    int status = 0;
    if (command == "load") {
        std::printf("loaded\n");
    } else if (command == "plan") {
        status = PlanTable(filter);
    } else {
        status = JobTable(filter, argv[3]);
    }
    std::fflush(stdout);
    CloseLibrary(filter.library);
    return status;
}
