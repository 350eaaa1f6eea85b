// The output band that the filter names before the first band is the
// capacity of the host's output buffer: no band may make more lines than
// that, nor write a byte past it. Whole jobs through the five exports with the
// blur component that ships beside the filter, into buffers of exactly that
// many lines followed by guard bytes: the requests that overflowed the buffer
// once, then random requests of every path (direct and blur; reducing,
// enlarging and at the scan's own size), method and pixel type, some with a
// taller negotiated band, most with packed strides and some with rows two
// bytes longer.
//
// DESCREEN_CAPACITY_REQUESTS sets the number of random requests (default
// 20000, under a second); the seed is fixed, so a count names the same
// requests every time.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filter/filter_state.h"
#include "filter/htone32.h"
#include "filter/library_load.h"
#include "platform/platform.h"
#include "support/packed.h"

namespace pt = platform::testing;

namespace {

constexpr uint16_t kPixelTypes[] = {11, 12, 13, 21, 22, 23};

uint32_t PixelBytes(uint16_t pixelType) {
    return (pixelType >= 21 ? 3u : 1u) * (pixelType == 11 || pixelType == 21 ? 1u : 2u);
}

// Guard bytes after the buffer: a few lines' worth, so that an overflow is
// seen and told rather than corrupting the heap.
constexpr std::size_t kGuardLines = 4;
constexpr unsigned char kGuard = 0xC3;

struct Outcome {
    bool planned = false;
    bool started = false;
    bool finished = false;  // the source band came back empty after the last output line
    bool blur = false;
    uint16_t scanResolution = 0;
    int32_t capacity = 0;      // output lines the host was told to hold
    int32_t mostLines = 0;     // the most lines one band made
    int32_t overCapacity = 0;  // bands that said they made more lines than that
    bool guardIntact = true;   // nothing was written past the buffer
    uint32_t lines = 0;        // output lines made
};

// Runs one job as a host would: plans, proposes a source band of
// `bandLines` lines when that is above 0 (planning again when the blur path
// refuses it), starts with rows `pad` bytes longer than their pixels, and
// hands the scan over into an output buffer of exactly the capacity it was
// told, followed by guard bytes.
Outcome RunJob(const ScanRequest& request, int32_t bandLines = 0, uint32_t pad = 0) {
    Outcome out;
    ScanPlan plan{};
    BandRect src{};
    BandRect dst{};
    if (HTONE_Parameter(&request, &plan, &src, &dst) != 1) return out;
    if (bandLines > 0) {
        BandRect proposal{0, 0, bandLines, static_cast<int32_t>(plan.scanWidth)};
        BandRect answer = dst;
        if (HTONE_Negotiate(&proposal, &answer) != 1 && HTONE_Parameter(&request, &plan, &src, &dst) != 1) return out;
    }
    out.planned = true;
    out.blur = filter::filterState.blurPath == 1;
    out.scanResolution = plan.scanResolution;
    const uint32_t srcStride = plan.scanWidth * PixelBytes(request.pixelType) + pad;
    const uint32_t dstStride = request.outputWidth * PixelBytes(request.pixelType) + pad;
    if (HTONE_Start(&src, &dst, srcStride, dstStride) != 1) {
        HTONE_Finish();
        return out;
    }
    out.started = true;
    out.capacity = dst.bottom - dst.top;
    const int32_t srcCapacity = src.bottom - src.top;
    if (out.capacity <= 0 || srcCapacity <= 0) {
        HTONE_Finish();
        return out;
    }
    const std::size_t dstBytes = static_cast<std::size_t>(out.capacity) * dstStride;
    std::vector<unsigned char> output(dstBytes + kGuardLines * dstStride + 64, kGuard);
    std::vector<unsigned char> input(static_cast<std::size_t>(srcCapacity) * srcStride, 0x80);
    for (int band = 0; band < 200000; ++band) {
        if (src.top == 0 && src.left == 0 && src.bottom == 0 && src.right == 0) {
            out.finished = true;
            break;
        }
        if (src.bottom - src.top > srcCapacity || HTONE_Continue(&src, &dst, input.data(), output.data()) != 1)
            break;
        const int32_t lines = dst.bottom - dst.top;
        if (lines > out.mostLines) out.mostLines = lines;
        if (lines > out.capacity) ++out.overCapacity;
        for (std::size_t i = dstBytes; i < output.size(); ++i)
            if (output[i] != kGuard) out.guardIntact = false;
        out.lines = static_cast<uint32_t>(dst.bottom);
        if (!out.guardIntact) break;
    }
    HTONE_Finish();
    return out;
}

std::string Describe(const ScanRequest& r, int32_t bandLines = 0, uint32_t pad = 0) {
    std::string text = std::to_string(r.scannerResolution) + "/" + std::to_string(r.screenRuling) + "/" +
                       std::to_string(r.outputResolution) + " method " + std::to_string(r.method) + " type " +
                       std::to_string(r.pixelType) + " " + std::to_string(r.outputWidth) + "x" +
                       std::to_string(r.outputLines);
    if (bandLines > 0) text += " bands of " + std::to_string(bandLines);
    if (pad > 0) text += " pad " + std::to_string(pad);
    return text;
}

// The shipped blur component, attached as the library's load routine
// attaches it, for the whole suite.
class BandCapacityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pt::SetMessageSink([](const char*) {});
        const std::string own = std::string(BLUR_LIBRARY_FILE) + ".filter";  // any name in its folder
        attached_ = filter::FilterAttach(own.c_str()) == 1 && filter::filterState.blurEntry != nullptr;
    }
    static void TearDownTestSuite() {
        filter::FilterDetach();
        pt::SetMessageSink(nullptr);
    }
    void SetUp() override { ASSERT_TRUE(attached_) << "the blur component did not load"; }
    void TearDown() override {
        EXPECT_EQ(pt::OutstandingBlocks(), 0);
        EXPECT_EQ(pt::LockedBlocks(), 0);
        EXPECT_EQ(pt::OutstandingHeap(), 0);
    }

    static bool attached_;
};

bool BandCapacityTest::attached_ = false;

// Requests whose last band made more lines than the buffer held: a 67 x 65
// RGB scan at 400 dpi enlarged six times by interpolation (as a host and as
// the command ask for it; the command's output is a line taller, and its last
// band two lines over), three more that random export sequences found, and a
// 161 x 65 RGB scan at 1000 dpi enlarged by replication.
TEST_F(BandCapacityTest, RequestsThatOverflowedTheOutputBuffer) {
    const ScanRequest requests[] = {
        {400, 65, 2400, 2, 21, 400, 389},  {400, 65, 2400, 2, 21, 402, 390}, {75, 175, 333, 2, 12, 7, 288},
        {75, 100, 333, 2, 22, 7, 288},     {400, 100, 2400, 2, 23, 7, 390},  {1000, 300, 1200, 1, 21, 193, 78},
    };
    for (const ScanRequest& request : requests) {
        SCOPED_TRACE(Describe(request));
        const Outcome outcome = RunJob(request);
        ASSERT_TRUE(outcome.started);
        EXPECT_TRUE(outcome.blur);
        EXPECT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.lines, fake::Val(request.outputLines));
        EXPECT_LE(outcome.mostLines, outcome.capacity);
        EXPECT_TRUE(outcome.guardIntact);
    }
}

// A random request of the kind `kind` names (0 to 5: direct or blur path,
// then reducing, enlarging or the same size): the resolutions chosen so that
// the planning table gives that kind, the sizes so that the scan has up to a
// few hundred lines and the output a few hundred thousand pixels.
ScanRequest RandomRequest(std::mt19937& rng, int kind, uint16_t method, uint16_t pixelType) {
    auto uniform = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    const bool blur = kind >= 3;
    const int relation = kind % 3;  // 0 reducing, 1 enlarging, 2 the same size
    int o = 0, r = 0;
    if (!blur) {
        o = uniform(0, 3) == 0 ? uniform(134, 200) : uniform(40, 133);
        r = o > 133 ? uniform(o, 600) : uniform(30, 400);
    } else {
        o = uniform(0, 2) == 0 ? uniform(134, 200) : uniform(201, 2400);
        r = o <= 200 ? uniform(30, o - 1) : uniform(30, 600);
    }
    int s = o;
    if (relation == 0) s = uniform(o + 1, std::min(65535, o * (uniform(0, 3) == 0 ? 12 : 3)));
    if (relation == 1) s = uniform(std::max(10, o / 40), o - 1);
    const double scale = static_cast<double>(s) / o;  // near the plan's (halving aside)
    const int scanLines = uniform(0, 4) == 0 ? uniform(1, 700) : uniform(1, 160);
    const int scanWidth = uniform(1, 48);
    const auto lines = static_cast<uint32_t>(std::max(1.0, scanLines / scale + uniform(0, 3)));
    uint32_t width = static_cast<uint32_t>(std::max(1.0, scanWidth / scale));
    width = std::max<uint32_t>(1, std::min(width, 400000 / lines));
    return ScanRequest{static_cast<uint16_t>(s), static_cast<uint16_t>(r), static_cast<uint16_t>(o), method,
                       pixelType, width, lines};
}

long RequestCount() {
    const char* text = std::getenv("DESCREEN_CAPACITY_REQUESTS");
    const long count = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return count > 0 ? count : 20000;
}

TEST_F(BandCapacityTest, NoBandOfARandomRequestMakesMoreLinesThanTheHostHolds) {
    const long count = RequestCount();
    std::mt19937 rng(17);
    // Jobs run by path (direct, blur), relation of the sizes, method and
    // pixel type.
    std::array<long, 2 * 3 * 2 * 6> run{};
    long started = 0;
    for (long n = 0; n < count; ++n) {
        const int kind = static_cast<int>(n % 6);
        const uint16_t method = static_cast<uint16_t>(1 + (n / 6) % 2);
        const int typeIndex = static_cast<int>((n / 12) % 6);
        const uint16_t pixelType = kPixelTypes[typeIndex];
        const ScanRequest request = RandomRequest(rng, kind, method, pixelType);
        const int32_t bandLines = std::uniform_int_distribution<int>(0, 2)(rng) == 0
                                      ? std::uniform_int_distribution<int>(33, 400)(rng)
                                      : 0;
        const uint32_t pad = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? 2 : 0;
        const Outcome outcome = RunJob(request, bandLines, pad);
        if (!outcome.started) continue;
        ++started;
        const int relation = outcome.scanResolution > request.outputResolution   ? 0
                             : outcome.scanResolution < request.outputResolution ? 1
                                                                                 : 2;
        ++run[((outcome.blur ? 1 : 0) * 3 + relation) * 12 + (method - 1) * 6 + typeIndex];
        ASSERT_EQ(outcome.overCapacity, 0) << Describe(request, bandLines, pad) << ": a band made "
                                           << outcome.mostLines << " lines into room for " << outcome.capacity;
        ASSERT_TRUE(outcome.guardIntact) << Describe(request, bandLines, pad);
        ASSERT_TRUE(outcome.finished) << Describe(request, bandLines, pad);
        ASSERT_EQ(outcome.lines, fake::Val(request.outputLines)) << Describe(request, bandLines, pad);
    }
    std::printf("%ld random requests, %ld jobs started\n", count, started);
    if (count >= 3000) {
        for (std::size_t i = 0; i < run.size(); ++i)
            EXPECT_GT(run[i], 0) << "no job of path " << i / 36 << ", relation " << i / 12 % 3 << ", method "
                                 << 1 + i / 6 % 2 << ", type " << kPixelTypes[i % 6];
    }
}

}  // namespace
