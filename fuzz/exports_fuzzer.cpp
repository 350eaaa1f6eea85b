// Fuzz targets: the five exports, or the same calls on jobs of the job
// library (built with FUZZ_JOB_API), as a hostile host calls them. The input is
// a program of host operations: plan (a raw request record, or one shaped
// from tables of the values that steer the paths), negotiate, start (with
// any strides), run one band or all of them (with any band data, and band
// records the host may have altered), finish, or run a clean job. Every
// program ends with a clean job. A clean job is a whole, well-behaved job
// from a fixed table whose output was recorded when the target started;
// whatever the hostile calls before it did, it must make the same bytes.
// On the job library the hostile calls go to one job and the clean jobs run
// on another, which is never freed; both must make the bytes that the five
// exports made for the references, and the hostile host may free its job
// and make a new one.
//
// The host keeps to its side of the contract on memory: it hands over a
// source band as tall as the filter asked for, at the stride it gave, and an
// output buffer as tall as the output band the start named. Buffers are
// exact, so that AddressSanitizer sees every byte the filter touches beyond
// them; a call the host makes while it holds no job gets buffers of a few
// bytes, which the filter must not touch.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filter/htone32.h"
#if defined(FUZZ_JOB_API)
#include "filter/htone_job.h"
#endif

namespace {

// The five calls a host makes: the exports, or the job library's on `job`.
struct Calls {
    void* job = nullptr;  // a HtoneJob on the job library; null for the exports
#if defined(FUZZ_JOB_API)
    HtoneJob* Job() const { return static_cast<HtoneJob*>(job); }
    int32_t Parameter(const ScanRequest* r, ScanPlan* p, BandRect* s, BandRect* d) const {
        return job ? HTONE_JobParameter(Job(), r, p, s, d) : HTONE_Parameter(r, p, s, d);
    }
    int32_t Negotiate(BandRect* s, BandRect* d) const {
        return job ? HTONE_JobNegotiate(Job(), s, d) : HTONE_Negotiate(s, d);
    }
    int32_t Start(BandRect* s, BandRect* d, uint32_t ss, uint32_t ds) const {
        return job ? HTONE_JobStart(Job(), s, d, ss, ds) : HTONE_Start(s, d, ss, ds);
    }
    int32_t Continue(BandRect* s, BandRect* d, const void* in, void* out) const {
        return job ? HTONE_JobContinue(Job(), s, d, in, out) : HTONE_Continue(s, d, in, out);
    }
    int16_t Finish() const { return job ? HTONE_JobFinish(Job()) : HTONE_Finish(); }
#else
    int32_t Parameter(const ScanRequest* r, ScanPlan* p, BandRect* s, BandRect* d) const {
        return HTONE_Parameter(r, p, s, d);
    }
    int32_t Negotiate(BandRect* s, BandRect* d) const { return HTONE_Negotiate(s, d); }
    int32_t Start(BandRect* s, BandRect* d, uint32_t ss, uint32_t ds) const { return HTONE_Start(s, d, ss, ds); }
    int32_t Continue(BandRect* s, BandRect* d, const void* in, void* out) const { return HTONE_Continue(s, d, in, out); }
    int16_t Finish() const { return HTONE_Finish(); }
#endif
};

const Calls exports{};  // the five exports
Calls hostile;        // what the hostile host calls
Calls clean;          // what the clean jobs call

// The input, read front to back; past its end every value is zero.
class Program {
public:
    Program(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Done() const { return next_ >= size_; }
    uint8_t Byte() { return next_ < size_ ? data_[next_++] : 0; }
    template <typename T>
    T Take() {
        T value{};
        uint8_t bytes[sizeof(T)] = {};
        for (uint8_t& byte : bytes) byte = Byte();
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }
    // A value from `table`, or a raw one when the byte says so.
    template <typename T, size_t N>
    T Pick(const std::array<T, N>& table) {
        const uint8_t choice = Byte();
        return choice < N ? table[choice] : choice < 240 ? table[choice % N] : Take<T>();
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t next_ = 0;
};

// Bytes per output or scan line of a pixel type, 0 for one the filter does not know.
uint32_t LineBytes(uint16_t pixelType, uint32_t width) {
    switch (pixelType) {
        case 11: return width;
        case 12: case 13: return width * 2;
        case 21: return width * 3;
        case 22: case 23: return width * 6;
        default: return 0;
    }
}

uint64_t Hash(uint64_t hash, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

[[noreturn]] void Fault(const char* what) {
    std::fprintf(stderr, "exports fuzzer: %s\n", what);
    std::abort();
}

// The largest buffer the host is willing to hand over; a band that needs
// more ends the host's job. Larger bands find nothing new that these do not.
constexpr uint64_t kMaxBufferBytes = uint64_t(1) << 20;
// Bands one "run to the end" operation goes through at most.
constexpr int kMaxBandsPerRun = 24;
// Source bytes one program may hand over in all, so that no input takes
// near a second (a megabyte of scan costs the instrumented blur about a
// tenth); a program that has used them up stops running bands.
constexpr uint64_t kSourceBytesPerProgram = uint64_t(1) << 20;
uint64_t sourceBytesLeft = 0;

// What the host knows of its job.
struct Host {
    bool planned = false;
    bool started = false;
    ScanRequest request{};
    ScanPlan plan{};
    BandRect src{}, dst{};
    uint32_t srcStride = 0, dstStride = 0;
    int32_t capacity = 0;  // output lines the start named
    uint8_t fill = 0;      // how source bands are filled
    uint32_t seed = 1;
};

// Source band data: zeros, all ones (10- and 12-bit words far above their
// top), noise, or a gradient.
void FillBand(std::vector<uint8_t>& band, uint8_t fill, uint32_t seed) {
    switch (fill % 4) {
        case 0: std::fill(band.begin(), band.end(), uint8_t(0)); break;
        case 1: std::fill(band.begin(), band.end(), uint8_t(0xff)); break;
        case 2: {
            uint32_t x = seed | 1;
            for (uint8_t& byte : band) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                byte = uint8_t(x);
            }
            break;
        }
        default:
            for (size_t i = 0; i < band.size(); ++i) band[i] = uint8_t(i * 7 + seed);
    }
}

std::vector<uint8_t> tiny(16);  // what a host without a job hands over

// DESCREEN_FUZZ_VERBOSE=1 tells what each call of a program did.
bool verbose = false;

// One band as the host runs it. With a program, the program may alter a
// band record that goes in (the buffers stay as the filter asked). Returns Continue's result, or
// -1 when the host could not take part (no job, or a band it will not hold).
int32_t RunBand(Host& host, Program* program) {
    BandRect src = host.src, dst = host.dst;
    if (program != nullptr && (program->Byte() & 7) == 7) {
        // An altered record: one field replaced.
        const int32_t value = program->Take<int32_t>();
        int32_t* fields[] = {&src.top, &src.left, &src.bottom, &src.right,
                             &dst.top, &dst.left, &dst.bottom, &dst.right};
        *fields[program->Byte() % 8] = value;
    }
    if (!host.started) {
        const int32_t result = hostile.Continue(&src, &dst, tiny.data(), tiny.data());
        if (result != 0) Fault("Continue ran without a started job");
        return -1;
    }
    const int64_t asked = int64_t(host.src.bottom) - host.src.top;
    if (asked < 0 || host.capacity <= 0) return -1;
    // An altered record that names more lines gets them: the filter may
    // take the host at its word, within the band it agreed.
    const int64_t named = int64_t(src.bottom) - src.top;
    const int64_t height = std::max<int64_t>({asked, named <= 65535 ? named : 0, 1});
    const uint64_t srcBytes = uint64_t(height) * host.srcStride;
    const uint64_t dstBytes = uint64_t(host.capacity) * host.dstStride;
    if (srcBytes > kMaxBufferBytes || dstBytes > kMaxBufferBytes || srcBytes > sourceBytesLeft) return -1;
    sourceBytesLeft -= srcBytes;
    std::vector<uint8_t> in(srcBytes), out(dstBytes);
    FillBand(in, host.fill, host.seed++);
    const int32_t result = hostile.Continue(&src, &dst, in.data(), out.data());
    if (result == 1 && program == nullptr) {
        // A band of a well-behaved host: the lines it made fit the buffer.
        const int64_t made = int64_t(dst.bottom) - dst.top;
        if (made < 0 || made > host.capacity) Fault("a band made more lines than the start's output band holds");
    }
    if (verbose)
        std::fprintf(stderr, "band %d-%d: %s, lines %d-%d\n", host.src.top, host.src.bottom, result == 1 ? "done" : "refused",
                     dst.top, dst.bottom);
    host.src = src;
    host.dst = dst;
    if (result != 1) host.started = false;
    return result;
}

// A clean job: a request and the source data's fill, run from the plan to
// the finish with strides padded by `pad` bytes and, when `taller` is not
// 0, a negotiated source band that many lines taller than the planned one
// (the scan's height at most): the planned height follows the filter's
// reach, which a fixed proposal would fall below as the filter grows.
struct CleanJob {
    ScanRequest request;
    uint8_t fill;
    uint32_t pad;
    int32_t taller;
};

// Direct and blur paths, both methods, reduction and enlargement, gray and
// RGB at 8, 10 and 12 bits.
const CleanJob kCleanJobs[] = {
    {{600, 100, 100, 1, 11, 50, 40}, 2, 0, 0},   // direct, half the scanner's resolution, blocks of 3
    {{300, 150, 150, 2, 21, 40, 30}, 3, 5, 0},   // direct, the screen at the output
    {{100, 85, 120, 1, 12, 21, 15}, 2, 1, 0},    // direct, enlarging, replication
    {{300, 120, 100, 2, 23, 25, 18}, 2, 0, 8},   // direct, a taller band
    {{1200, 133, 300, 2, 13, 30, 25}, 2, 4, 0},  // blur, interpolation
    {{600, 150, 200, 1, 22, 30, 20}, 3, 0, 0},   // blur, replication
    {{300, 100, 600, 2, 21, 17, 13}, 2, 2, 0},   // blur, enlarging by interpolation
    {{300, 100, 400, 1, 11, 19, 23}, 3, 0, 0},   // blur, enlarging by replication
    {{600, 133, 300, 2, 11, 40, 35}, 2, 0, 20},  // blur, a taller band
};
constexpr size_t kCleanJobCount = sizeof kCleanJobs / sizeof kCleanJobs[0];

// Runs a clean job and returns the hash of its output lines; 0 when the
// filter refused any of it.
uint64_t RunClean(const Calls& calls, const CleanJob& job) {
    Host host;
    host.request = job.request;
    host.fill = job.fill;
    if (calls.Parameter(&host.request, &host.plan, &host.src, &host.dst) != 1) {
        if (verbose) std::fprintf(stderr, "clean job: plan refused\n");
        return 0;
    }
    if (job.taller != 0) {
        const int64_t lines =
            std::min<int64_t>(int64_t(host.src.bottom) - host.src.top + job.taller, int64_t(host.plan.scanLines));
        BandRect src{0, 0, int32_t(lines), int32_t(host.plan.scanWidth)}, dst = host.dst;
        if (calls.Negotiate(&src, &dst) != 1) return 0;
        host.src = src;
        host.dst = dst;
    }
    host.srcStride = LineBytes(job.request.pixelType, host.plan.scanWidth) + job.pad;
    host.dstStride = LineBytes(job.request.pixelType, job.request.outputWidth) + job.pad;
    if (calls.Start(&host.src, &host.dst, host.srcStride, host.dstStride) != 1) {
        if (verbose) std::fprintf(stderr, "clean job: start refused\n");
        calls.Finish();
        return 0;
    }
    host.started = true;
    host.capacity = host.dst.bottom - host.dst.top;
    const size_t lineBytes = LineBytes(job.request.pixelType, job.request.outputWidth);
    uint64_t hash = 0xcbf29ce484222325ull;
    uint32_t written = 0;
    const uint32_t lines = job.request.outputLines;
    for (int bands = 0; written < lines; ++bands) {
        if (bands > 4096) Fault("a clean job does not end");
        const int64_t height = int64_t(host.src.bottom) - host.src.top;
        if (height < 0 || host.capacity <= 0) Fault("a clean job got a band it cannot hold");
        std::vector<uint8_t> in(size_t(std::max<int64_t>(height, 1)) * host.srcStride);
        std::vector<uint8_t> out(size_t(host.capacity) * host.dstStride);
        FillBand(in, host.fill, host.seed++);
        BandRect src = host.src, dst = host.dst;
        if (calls.Continue(&src, &dst, in.data(), out.data()) != 1) {
            if (verbose) std::fprintf(stderr, "clean job: band %d refused\n", bands);
            break;
        }
        const int32_t made = dst.bottom - dst.top;
        if (made < 0 || made > host.capacity || uint32_t(dst.top) != written)
            Fault("a clean job's output band is not the lines that follow");
        const uint32_t keep = std::min<uint32_t>(uint32_t(made), lines - written);
        for (uint32_t i = 0; i < keep; ++i) hash = Hash(hash, out.data() + size_t(i) * host.dstStride, lineBytes);
        written += keep;
        host.src = src;
        host.dst = dst;
        if (src.top == 0 && src.left == 0 && src.bottom == 0 && src.right == 0) break;
    }
    calls.Finish();
    if (verbose) std::fprintf(stderr, "clean job: %u of %u lines\n", written, lines);
    return written == lines ? hash : 0;
}

std::array<uint64_t, kCleanJobCount> references;

void CheckClean(size_t index) {
    if (RunClean(clean, kCleanJobs[index]) != references[index]) {
        std::fprintf(stderr, "exports fuzzer: clean job %zu made other bytes than its reference\n", index);
        std::abort();
    }
}

constexpr std::array<uint16_t, 16> kResolutions = {1,   50,  75,  100, 150, 200,  300,  333,
                                                   400, 599, 600, 601, 1000, 1200, 2400, 65535};
constexpr std::array<uint16_t, 12> kRulings = {1, 2, 65, 85, 100, 120, 133, 134, 150, 175, 300, 600};
constexpr std::array<uint16_t, 16> kOutputs = {1,   72,  100, 120, 133, 134, 150, 175,
                                               200, 201, 300, 333, 400, 600, 1200, 2400};
constexpr std::array<uint16_t, 8> kPixelTypes = {11, 12, 13, 21, 22, 23, 0, 14};

void Plan(Host& host, Program& program) {
    ScanRequest request{};
    const uint8_t kind = program.Byte();
    if (kind % 4 == 0) {
        request = program.Take<ScanRequest>();
    } else {
        request.scannerResolution = program.Pick(kResolutions);
        request.screenRuling = program.Pick(kRulings);
        request.outputResolution = program.Pick(kOutputs);
        request.method = uint16_t(program.Byte() % 4);
        request.pixelType = program.Pick(kPixelTypes);
        request.outputWidth = kind % 4 == 3 ? program.Take<uint32_t>() : 1u + program.Byte();
        request.outputLines = kind % 4 == 3 ? program.Take<uint32_t>() : 1u + program.Byte();
    }
    host = Host{};
    host.request = request;
    if ((kind & 0x40) != 0) {
        // Records the filter must refuse without touching anything.
        if (hostile.Parameter(nullptr, &host.plan, &host.src, &host.dst) != 0 ||
            hostile.Parameter(&request, nullptr, &host.src, &host.dst) != 0)
            Fault("Parameter took a null record");
    }
    host.planned = hostile.Parameter(&request, &host.plan, &host.src, &host.dst) == 1;
    if (verbose)
        std::fprintf(stderr, "plan %u/%u/%u method %u type %u %ux%u: %s, scan %ux%u, bands %d and %d lines\n",
                     request.scannerResolution, request.screenRuling, request.outputResolution, request.method,
                     request.pixelType, request.outputWidth, request.outputLines, host.planned ? "planned" : "refused",
                     host.plan.scanWidth, host.plan.scanLines, host.src.bottom - host.src.top,
                     host.dst.bottom - host.dst.top);
}

void Negotiate(Host& host, Program& program) {
    BandRect src = host.src, dst = host.dst;
    const uint8_t kind = program.Byte();
    if (kind % 3 == 0) {
        src = program.Take<BandRect>();
    } else {
        src.top = 0;
        src.bottom = host.src.bottom + (kind % 3 == 1 ? program.Byte() : -int32_t(program.Byte() % 8));
    }
    if (hostile.Negotiate(&src, &dst) == 1) {
        host.src = src;
        host.dst = dst;
    }
}

void Start(Host& host, Program& program) {
    const uint8_t kind = program.Byte();
    uint32_t srcStride = 0, dstStride = 0;
    if (kind % 3 == 0) {
        srcStride = program.Take<uint32_t>();
        dstStride = program.Take<uint32_t>();
    } else {
        // The row's bytes, give or take a few.
        const int32_t srcDelta = int8_t(program.Byte()) / 16, dstDelta = int8_t(program.Byte()) / 16;
        srcStride = LineBytes(host.request.pixelType, host.plan.scanWidth) + uint32_t(srcDelta);
        dstStride = LineBytes(host.request.pixelType, host.request.outputWidth) + uint32_t(dstDelta);
    }
    host.fill = program.Byte();
    // A stride is a promise of that many bytes a line: the host makes none
    // it could not keep (the filter may size its own rows by it).
    if (srcStride > kMaxBufferBytes || dstStride > kMaxBufferBytes) return;
    BandRect src = host.src, dst = host.dst;
    // A start refused because a job is already started leaves that job as it was.
    if (hostile.Start(&src, &dst, srcStride, dstStride) != 1) {
        if (verbose) std::fprintf(stderr, "start with strides %u and %u: refused\n", srcStride, dstStride);
        return;
    }
    if (verbose) std::fprintf(stderr, "start with strides %u and %u: started\n", srcStride, dstStride);
    if (!host.planned || host.started) Fault("Start started a job that was not planned, or a second time");
    host.src = src;
    host.dst = dst;
    host.started = true;
    host.srcStride = srcStride;
    host.dstStride = dstStride;
    host.capacity = dst.bottom - dst.top;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    verbose = std::getenv("DESCREEN_FUZZ_VERBOSE") != nullptr;
    // The references, in a process that has run nothing else.
    for (size_t i = 0; i < kCleanJobCount; ++i) {
        references[i] = RunClean(exports, kCleanJobs[i]);
        if (references[i] == 0) {
            std::fprintf(stderr, "exports fuzzer: clean job %zu was refused\n", i);
            std::abort();
        }
    }
#if defined(FUZZ_JOB_API)
    hostile.job = HTONE_JobCreate();
    clean.job = HTONE_JobCreate();
    if (hostile.job == nullptr || clean.job == nullptr) Fault("no job");
    // A null job is refused by every call.
    BandRect src{}, dst{};
    ScanPlan plan{};
    if (HTONE_JobParameter(nullptr, &kCleanJobs[0].request, &plan, &src, &dst) != 0 ||
        HTONE_JobNegotiate(nullptr, &src, &dst) != 0 || HTONE_JobStart(nullptr, &src, &dst, 1, 1) != 0 ||
        HTONE_JobContinue(nullptr, &src, &dst, tiny.data(), tiny.data()) != 0 || HTONE_JobFinish(nullptr) != 0)
        Fault("a call took a null job");
    HTONE_JobFree(nullptr);
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Program program(data, size);
    sourceBytesLeft = kSourceBytesPerProgram;
    // Each program starts with no job in hand: the one an earlier program
    // left (on the job library, in the hostile job) is ended.
    hostile.Finish();
    const size_t last = program.Byte() % kCleanJobCount;
    Host host;
    for (int step = 0; step < 64 && !program.Done(); ++step) {
        switch (program.Byte() % 8) {
            case 0: case 1: Plan(host, program); break;
            case 2: Negotiate(host, program); break;
            case 3: Start(host, program); break;
            case 4: RunBand(host, &program); break;
            case 5:
                for (int band = 0; band < kMaxBandsPerRun && host.started; ++band) {
                    if (RunBand(host, nullptr) != 1) break;
                    if (host.src.top == 0 && host.src.left == 0 && host.src.bottom == 0 && host.src.right == 0) break;
                }
                break;
            case 6:
                hostile.Finish();
#if defined(FUZZ_JOB_API)
                if ((program.Byte() & 3) == 3) {
                    // A new job in place of the old, which may be anywhere in its order.
                    HTONE_JobFree(hostile.Job());
                    hostile.job = HTONE_JobCreate();
                    if (hostile.job == nullptr) Fault("no new job");
                }
#endif
                host.planned = host.started = false;
                break;
            default:
                CheckClean(program.Byte() % kCleanJobCount);
                // On the exports the clean job has ended the host's; a job
                // of the job library keeps its own.
                if (clean.job == hostile.job) host = Host{};
        }
    }
    CheckClean(last);
    return 0;
}
