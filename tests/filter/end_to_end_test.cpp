// Whole jobs through the five exports, driven as a host drives them: the
// output equals the resampler run on the whole scan in one band, whatever the
// path, the pixel type, the band height and the strides; the host's output
// buffer is never written past the lines the output band allows; and every
// allocation of a job can fail without leaking or spoiling the next job.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filter/filter_state.h"
#include "filter/htone32.h"
#include "filter/library_load.h"
#include "platform/platform.h"
#include "resample/resample.h"
#include "support/fake_blur.h"
#include "support/packed.h"

namespace pt = platform::testing;

namespace {

struct PixelLayout {
    uint16_t pixelType;
    uint16_t bits;
    int16_t kind;
    uint32_t samples;
};

constexpr PixelLayout kLayouts[] = {{11, 8, 0, 1},  {12, 10, 0, 1}, {13, 12, 0, 1},
                                    {21, 8, 1, 3},  {22, 10, 1, 3}, {23, 12, 1, 3}};

const PixelLayout& LayoutOf(uint16_t pixelType) {
    for (const PixelLayout& layout : kLayouts)
        if (layout.pixelType == pixelType) return layout;
    return kLayouts[0];
}

uint32_t BytesPerSample(const PixelLayout& layout) { return layout.bits == 8 ? 1 : 2; }

// A scan of `lines` rows, `rowBytes` apart, with a pattern of every sample
// value the depth allows.
std::vector<unsigned char> MakeScan(const PixelLayout& layout, uint32_t width, uint32_t lines, uint32_t stride) {
    std::vector<unsigned char> scan(static_cast<std::size_t>(stride) * lines, 0x5A);
    const uint32_t samples = width * layout.samples;
    const uint32_t top = (1u << layout.bits) - 1;
    for (uint32_t y = 0; y < lines; ++y) {
        unsigned char* row = scan.data() + static_cast<std::size_t>(y) * stride;
        for (uint32_t i = 0; i < samples; ++i) {
            const uint32_t value = (i * 37u + y * 101u + (i * y) % 17u) % (top + 1);
            if (layout.bits == 8) {
                row[i] = static_cast<unsigned char>(value);
            } else {
                row[2 * i] = static_cast<unsigned char>(value & 0xff);
                row[2 * i + 1] = static_cast<unsigned char>(value >> 8);
            }
        }
    }
    return scan;
}

struct Job {
    ScanRequest request;
    int32_t bandHeight = 0;  // a source band to negotiate; 0 keeps the planned one
    uint32_t srcPad = 0;     // bytes after each row of the host's buffers
    uint32_t dstPad = 0;
};

struct JobResult {
    bool planned = false;
    bool started = false;
    bool finished = false;   // every band went through and the source band came back empty
    bool guardIntact = true;
    bool contiguous = true;
    ScanPlan plan{};
    uint32_t lines = 0;      // output lines received
    std::vector<unsigned char> image;  // the received lines, packed
};

constexpr std::size_t kGuardBytes = 64;
constexpr unsigned char kGuard = 0xEE;

// Runs one job as a host would, from the public header only: it plans,
// perhaps negotiates, starts, hands the scan over band by band into a source
// buffer as tall as the agreed band, and keeps each band's output lines.
JobResult RunJob(const Job& job) {
    JobResult result;
    const PixelLayout& layout = LayoutOf(job.request.pixelType);
    BandRect src{};
    BandRect dst{};
    if (HTONE_Parameter(&job.request, &result.plan, &src, &dst) != 1) return result;
    result.planned = true;
    if (job.bandHeight > 0) {
        BandRect proposal{0, 0, job.bandHeight, static_cast<int32_t>(result.plan.scanWidth)};
        if (HTONE_Negotiate(&proposal, &dst) == 1) src = proposal;
    }
    const uint32_t srcRow = result.plan.scanWidth * layout.samples * BytesPerSample(layout);
    const uint32_t dstRow = job.request.outputWidth * layout.samples * BytesPerSample(layout);
    const uint32_t srcStride = srcRow + job.srcPad;
    const uint32_t dstStride = dstRow + job.dstPad;
    const std::vector<unsigned char> scan = MakeScan(layout, result.plan.scanWidth, result.plan.scanLines, srcRow);
    if (HTONE_Start(&src, &dst, srcStride, dstStride) != 1) {
        HTONE_Finish();
        return result;
    }
    result.started = true;

    // The source buffer holds the first band, the tallest one a job asks for.
    const auto srcCapacity = static_cast<uint32_t>(src.bottom - src.top);
    const auto dstCapacity = static_cast<uint32_t>(dst.bottom);
    std::vector<unsigned char> srcBuffer(static_cast<std::size_t>(srcCapacity) * srcStride + 1);
    std::vector<unsigned char> dstBuffer(static_cast<std::size_t>(dstCapacity) * dstStride + kGuardBytes, kGuard);
    result.image.assign(static_cast<std::size_t>(job.request.outputLines) * dstRow, 0);
    int32_t made = 0;
    for (int band = 0; band < 100000; ++band) {
        if (src.top == 0 && src.left == 0 && src.bottom == 0 && src.right == 0) {
            result.finished = true;
            break;
        }
        const int32_t height = src.bottom - src.top;
        if (height < 0 || static_cast<uint32_t>(height) > srcCapacity) break;
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(srcBuffer.data() + static_cast<std::size_t>(y) * srcStride,
                        scan.data() + static_cast<std::size_t>(src.top + y) * srcRow, srcRow);
        if (HTONE_Continue(&src, &dst, srcBuffer.data(), dstBuffer.data()) != 1) break;
        for (std::size_t i = static_cast<std::size_t>(dstCapacity) * dstStride; i < dstBuffer.size(); ++i)
            if (dstBuffer[i] != kGuard) result.guardIntact = false;
        if (dst.top != made && !(made == 0 && dst.top == 0)) result.contiguous = false;
        const int32_t lines = dst.bottom - dst.top;
        if (lines < 0 || static_cast<uint32_t>(dst.bottom) > job.request.outputLines) break;
        for (int32_t y = 0; y < lines; ++y)
            std::memcpy(result.image.data() + static_cast<std::size_t>(dst.top + y) * dstRow,
                        dstBuffer.data() + static_cast<std::size_t>(y) * dstStride, dstRow);
        made = dst.bottom;
    }
    result.lines = static_cast<uint32_t>(made);
    if (HTONE_Finish() != 1) result.finished = false;
    return result;
}

// The resampler on the whole scan in one band, with packed rows.
std::vector<unsigned char> ResampleWhole(const ScanRequest& request, const ScanPlan& plan) {
    const PixelLayout& layout = LayoutOf(request.pixelType);
    const uint32_t srcRow = plan.scanWidth * layout.samples * BytesPerSample(layout);
    const uint32_t dstRow = request.outputWidth * layout.samples * BytesPerSample(layout);
    const std::vector<unsigned char> scan = MakeScan(layout, plan.scanWidth, plan.scanLines, srcRow);
    const ImageFormat source{layout.bits, layout.kind, srcRow, static_cast<int32_t>(plan.scanWidth),
                             static_cast<int32_t>(plan.scanLines)};
    const ImageFormat destination{layout.bits, layout.kind, dstRow, static_cast<int32_t>(request.outputWidth),
                                  static_cast<int32_t>(request.outputLines)};
    std::vector<unsigned char> image(static_cast<std::size_t>(request.outputLines) * dstRow, 0);
    if (ScalerOpen(request.method, &source, &destination) == ScalerOk) {
        const int16_t lines = ScalerBand(scan.data(), image.data(), plan.scanLines);
        EXPECT_EQ(lines, static_cast<int16_t>(request.outputLines)) << "the reference makes every line";
    } else {
        ADD_FAILURE() << "the reference does not open";
    }
    ScalerClose();
    return image;
}

ScanRequest Request(uint16_t s, uint16_t r, uint16_t o, uint32_t width, uint32_t lines, uint16_t pixelType,
                    uint16_t method) {
    return ScanRequest{s, r, o, method, pixelType, width, lines};
}

std::string Describe(const ScanRequest& r) {
    return std::to_string(r.scannerResolution) + "/" + std::to_string(r.screenRuling) + "/" +
           std::to_string(r.outputResolution) + " " + std::to_string(r.outputWidth) + "x" +
           std::to_string(r.outputLines) + " type " + std::to_string(r.pixelType) + " method " +
           std::to_string(r.method);
}

// One request for each row of the path table, small enough to run many.
struct PathCase {
    const char* name;
    uint16_t s, r, o;
};

const PathCase kPaths[] = {
    {"case 1: direct, halved", 600, 100, 100},
    {"case 1: direct, enlarging", 100, 100, 133},
    {"case 2: direct, a third", 1200, 150, 100},
    {"case 2: direct, not reduced", 400, 150, 133},
    {"case 3: direct, equal sizes", 150, 150, 150},
    {"case 3: direct, halved", 601, 150, 150},
    {"case 4: blur", 600, 85, 150},
    {"case 4: blur, enlarging", 150, 150, 200},
    {"case 5: blur, halved", 1200, 150, 400},
    {"case 5: blur, unreduced", 1199, 150, 400},
};

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        pt::Reset();
        pt::SetMessageSink([](const char*) {});
    }
    void TearDown() override {
        pt::SetMessageSink(nullptr);
        EXPECT_EQ(pt::OutstandingBlocks(), 0);
        EXPECT_EQ(pt::LockedBlocks(), 0);
        EXPECT_EQ(pt::OutstandingHeap(), 0);
    }
    fake::FakeBlurScope component;  // the test component: it copies rows
};

TEST_F(EndToEndTest, EveryPathAndPixelTypeEqualsTheWholeScanResampled) {
    for (const PathCase& path : kPaths) {
        for (const PixelLayout& layout : kLayouts) {
            for (uint16_t method : {1, 2}) {
                const ScanRequest request = Request(path.s, path.r, path.o, 37, 29, layout.pixelType, method);
                SCOPED_TRACE(std::string(path.name) + ": " + Describe(request));
                const JobResult result = RunJob(Job{request});
                ASSERT_TRUE(result.started);
                EXPECT_TRUE(result.finished);
                EXPECT_TRUE(result.guardIntact);
                EXPECT_TRUE(result.contiguous);
                EXPECT_EQ(result.lines, fake::Val(request.outputLines));
                EXPECT_TRUE(result.image == ResampleWhole(request, result.plan));
            }
        }
    }
}

TEST_F(EndToEndTest, NegotiatedBandHeightsGiveTheSameImage) {
    const ScanRequest requests[] = {
        Request(600, 100, 100, 41, 70, 21, 2),   // direct, scale 3.0: scan 123 x 210
        Request(600, 85, 150, 41, 70, 12, 2),    // blur, scale 2.0: scan 82 x 140
        Request(150, 150, 200, 41, 70, 23, 2),   // blur, enlarging at 0.75
        Request(1200, 150, 100, 41, 70, 13, 1),  // direct, scale 4.0, method 1
    };
    for (const ScanRequest& request : requests) {
        SCOPED_TRACE(Describe(request));
        const JobResult planned = RunJob(Job{request});
        ASSERT_TRUE(planned.finished);
        ASSERT_EQ(planned.lines, fake::Val(request.outputLines));
        EXPECT_TRUE(planned.image == ResampleWhole(request, planned.plan));
        const auto scanLines = static_cast<int32_t>(planned.plan.scanLines);
        for (int32_t height : {33, 47, 64, 101, scanLines}) {
            SCOPED_TRACE(height);
            const JobResult banded = RunJob(Job{request, height});
            ASSERT_TRUE(banded.finished);
            EXPECT_TRUE(banded.guardIntact);
            EXPECT_TRUE(banded.contiguous);
            EXPECT_EQ(banded.lines, fake::Val(request.outputLines));
            EXPECT_TRUE(banded.image == planned.image);
        }
    }
}

TEST_F(EndToEndTest, HostStridesLongerThanARow) {
    for (const PixelLayout& layout : kLayouts) {
        for (const ScanRequest& request : {Request(600, 100, 100, 23, 19, layout.pixelType, 2),
                                           Request(600, 85, 150, 23, 19, layout.pixelType, 2),
                                           Request(150, 150, 200, 23, 19, layout.pixelType, 1)}) {
            SCOPED_TRACE(Describe(request));
            const JobResult packed = RunJob(Job{request});
            ASSERT_TRUE(packed.finished);
            const JobResult padded = RunJob(Job{request, 0, 6, 10});
            ASSERT_TRUE(padded.finished);
            EXPECT_TRUE(padded.guardIntact);
            EXPECT_EQ(padded.lines, fake::Val(request.outputLines));
            EXPECT_TRUE(padded.image == packed.image);
        }
    }
}

// The blur component that ships beside the filter library, loaded as the
// library's load routine loads it: its bands fit the buffers the host was told
// of, and the image does not depend on the band height.
TEST(RealBlurComponentTest, BandsFitTheAgreedBuffersAtEveryHeight) {
    pt::Reset();
    pt::SetMessageSink([](const char*) {});
    const std::string own = std::string(BLUR_LIBRARY_FILE) + ".filter";  // any name in the same folder
    ASSERT_EQ(filter::FilterAttach(own.c_str()), 1);
    ASSERT_NE(filter::filterState.blurEntry, nullptr);
    const ScanRequest requests[] = {
        Request(600, 85, 150, 45, 61, 11, 2),    // scale 2.0, screen period 4
        Request(1200, 85, 300, 45, 61, 22, 2),   // scale 2.0, screen period 8
        Request(150, 150, 200, 45, 61, 23, 1),   // enlarging at 0.75, period 2
        Request(1199, 150, 400, 30, 40, 21, 2),  // scale 2.9975, period 8
    };
    for (const ScanRequest& request : requests) {
        SCOPED_TRACE(Describe(request));
        const JobResult planned = RunJob(Job{request});
        ASSERT_TRUE(planned.finished);
        EXPECT_TRUE(planned.guardIntact);
        EXPECT_TRUE(planned.contiguous);
        EXPECT_EQ(planned.lines, fake::Val(request.outputLines));
        const auto scanLines = static_cast<int32_t>(planned.plan.scanLines);
        for (int32_t height : {40, 57, 100, scanLines}) {
            SCOPED_TRACE(height);
            const JobResult banded = RunJob(Job{request, height, 2, 6});
            ASSERT_TRUE(banded.finished);
            EXPECT_TRUE(banded.guardIntact);
            EXPECT_TRUE(banded.contiguous);
            EXPECT_EQ(banded.lines, fake::Val(request.outputLines));
            EXPECT_TRUE(banded.image == planned.image);
        }
    }
    filter::FilterDetach();
    pt::SetMessageSink(nullptr);
    EXPECT_EQ(pt::OutstandingBlocks(), 0);
    EXPECT_EQ(pt::OutstandingHeap(), 0);
}

// Every block, lock and heap allocation that a whole job makes fails in turn:
// the job is refused or stops, nothing is left behind, and the next job runs
// as if nothing had happened.
TEST_F(EndToEndTest, EveryAllocationOfAJobCanFail) {
    const ScanRequest requests[] = {
        Request(600, 85, 150, 19, 17, 22, 2),   // blur, reducing
        Request(150, 150, 200, 19, 17, 21, 2),  // blur, enlarging
        Request(150, 150, 200, 19, 17, 11, 1),  // blur, enlarging by replication
        Request(600, 100, 100, 19, 17, 13, 2),  // direct, reducing
        Request(600, 100, 100, 19, 17, 11, 1),  // direct, decimating
        Request(150, 150, 150, 19, 17, 23, 2),  // direct, equal sizes
    };
    for (const ScanRequest& request : requests) {
        SCOPED_TRACE(Describe(request));
        pt::Reset();
        const JobResult clean = RunJob(Job{request});
        ASSERT_TRUE(clean.finished);
        const long counts[] = {pt::Requests(pt::Resource::Block), pt::Requests(pt::Resource::Lock),
                               pt::Requests(pt::Resource::Heap)};
        for (pt::Resource resource : {pt::Resource::Block, pt::Resource::Lock, pt::Resource::Heap}) {
            for (long n = 1; n <= counts[static_cast<int>(resource)]; ++n) {
                SCOPED_TRACE("resource " + std::to_string(static_cast<int>(resource)) + " request " +
                             std::to_string(n));
                pt::Reset();
                pt::FailNth(resource, n);
                const JobResult failed = RunJob(Job{request});
                EXPECT_FALSE(failed.finished) << "a failed allocation does not pass for a whole job";
                EXPECT_TRUE(failed.guardIntact);
                EXPECT_EQ(pt::OutstandingBlocks(), 0);
                EXPECT_EQ(pt::LockedBlocks(), 0);
                EXPECT_EQ(pt::OutstandingHeap(), 0);
                const JobResult next = RunJob(Job{request});
                EXPECT_TRUE(next.finished);
                EXPECT_TRUE(next.image == clean.image);
            }
        }
    }
}

}  // namespace
