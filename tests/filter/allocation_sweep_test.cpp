// Every block, lock and heap request that a whole job makes through the
// platform layer fails in turn, on every path (direct and blur; reducing,
// enlarging and at the scan's own size), method and pixel type, with the blur
// component that ships beside the filter: each run ends in a refusal or a
// failed band (never a job that passes for whole), leaves nothing behind,
// and the next job in the same process makes the same bytes as a clean one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filter/filter_state.h"
#include "filter/htone32.h"
#include "filter/library_load.h"
#include "platform/platform.h"
#include "support/packed.h"

namespace pt = platform::testing;

namespace {

uint32_t PixelBytes(uint16_t pixelType) {
    return (pixelType >= 21 ? 3u : 1u) * (pixelType == 11 || pixelType == 21 ? 1u : 2u);
}

struct Result {
    bool finished = false;  // every output line made and the source band came back empty
    bool clean = true;      // every call answered 1, or a refusal was followed by the finish
    std::vector<unsigned char> image;
};

// One job as a host runs it, into buffers as large as the bands it was told
// of: a scan with structure in both directions, the image kept line by line.
Result RunJob(const ScanRequest& request, int32_t bandLines) {
    Result result;
    ScanPlan plan{};
    BandRect src{};
    BandRect dst{};
    if (HTONE_Parameter(&request, &plan, &src, &dst) != 1) return result;
    if (bandLines > 0) {
        BandRect proposal{0, 0, bandLines, static_cast<int32_t>(plan.scanWidth)};
        if (HTONE_Negotiate(&proposal, &dst) != 1) return result;
        src = proposal;
    }
    const uint32_t srcRow = plan.scanWidth * PixelBytes(request.pixelType);
    const uint32_t dstRow = request.outputWidth * PixelBytes(request.pixelType);
    if (HTONE_Start(&src, &dst, srcRow, dstRow) != 1) {
        result.clean = HTONE_Finish() == 1;
        return result;
    }
    const int32_t srcLines = src.bottom - src.top;
    const int32_t capacity = dst.bottom - dst.top;
    std::vector<unsigned char> scan(static_cast<std::size_t>(plan.scanLines) * srcRow);
    for (std::size_t i = 0; i < scan.size(); ++i)
        scan[i] = static_cast<unsigned char>((i * 7 + (i / srcRow) * 13 + (i * i) % 29) & 0xFF);
    if (PixelBytes(request.pixelType) % 2 == 0)
        for (std::size_t i = 1; i < scan.size(); i += 2) scan[i] &= 0x03;  // 10 bits in each word
    std::vector<unsigned char> input(static_cast<std::size_t>(srcLines) * srcRow + 1);
    std::vector<unsigned char> output(static_cast<std::size_t>(capacity) * dstRow + 1);
    result.image.assign(static_cast<std::size_t>(request.outputLines) * dstRow, 0);
    while (!(src.top == 0 && src.left == 0 && src.bottom == 0 && src.right == 0)) {
        const int32_t height = src.bottom - src.top;
        if (height < 0 || height > srcLines) break;
        for (int32_t y = 0; y < height; ++y) {
            const auto line = static_cast<uint32_t>(src.top + y);
            if (line < plan.scanLines)
                std::memcpy(input.data() + static_cast<std::size_t>(y) * srcRow,
                            scan.data() + static_cast<std::size_t>(line) * srcRow, srcRow);
        }
        if (HTONE_Continue(&src, &dst, input.data(), output.data()) != 1) break;
        const int32_t lines = dst.bottom - dst.top;
        if (lines < 0 || lines > capacity || static_cast<uint32_t>(dst.bottom) > request.outputLines) {
            result.clean = false;
            break;
        }
        std::memcpy(result.image.data() + static_cast<std::size_t>(dst.top) * dstRow, output.data(),
                    static_cast<std::size_t>(lines) * dstRow);
        if (static_cast<uint32_t>(dst.bottom) == request.outputLines && src.bottom == 0 && src.top == 0)
            result.finished = true;
    }
    if (HTONE_Finish() != 1) result.clean = false;
    return result;
}

struct SweepCase {
    const char* name;
    uint16_t s, r, o;
};

const SweepCase kCases[] = {
    {"direct, reducing", 600, 100, 100},  {"direct, enlarging", 100, 100, 133}, {"direct, same size", 150, 150, 150},
    {"blur, reducing", 600, 85, 150},     {"blur, enlarging", 150, 150, 200},  {"blur, same size", 300, 150, 300},
};

constexpr uint16_t kPixelTypes[] = {11, 12, 13, 21, 22, 23};

class AllocationSweepTest : public ::testing::Test {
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

    static bool attached_;
};

bool AllocationSweepTest::attached_ = false;

TEST_F(AllocationSweepTest, EveryRequestOfEveryPathCanFail) {
    long runs = 0;
    int n = 0;
    for (const SweepCase& path : kCases) {
        for (uint16_t method : {1, 2}) {
            for (int32_t bandLines : {0, 60}) {
                // Each path and method meets two pixel types in turn.
                const uint16_t pixelType = kPixelTypes[n++ % 6];
                const ScanRequest request{path.s, path.r, path.o, method, pixelType, 23, 100};
                const std::string name = std::string(path.name) + ", method " + std::to_string(method) +
                                         ", type " + std::to_string(pixelType) +
                                         (bandLines > 0 ? ", bands of 60" : "");
                SCOPED_TRACE(name);
                pt::Reset();
                const Result clean = RunJob(request, bandLines);
                ASSERT_TRUE(clean.finished);
                const long counts[] = {pt::Requests(pt::Resource::Block), pt::Requests(pt::Resource::Lock),
                                       pt::Requests(pt::Resource::Heap)};
                ASSERT_GT(counts[0] + counts[2], 0);
                for (pt::Resource resource : {pt::Resource::Block, pt::Resource::Lock, pt::Resource::Heap}) {
                    for (long k = 1; k <= counts[static_cast<int>(resource)]; ++k) {
                        SCOPED_TRACE("resource " + std::to_string(static_cast<int>(resource)) + ", request " +
                                     std::to_string(k));
                        pt::Reset();
                        pt::FailNth(resource, k);
                        const Result failed = RunJob(request, bandLines);
                        ++runs;
                        EXPECT_FALSE(failed.finished) << "a failed request does not pass for a whole job";
                        EXPECT_TRUE(failed.clean);
                        EXPECT_EQ(pt::OutstandingBlocks(), 0);
                        EXPECT_EQ(pt::LockedBlocks(), 0);
                        EXPECT_EQ(pt::OutstandingHeap(), 0);
                        const Result next = RunJob(request, bandLines);
                        EXPECT_TRUE(next.finished);
                        EXPECT_TRUE(next.image == clean.image) << "the job after the failure";
                    }
                }
            }
        }
    }
    std::printf("%ld failing runs\n", runs);
}

}  // namespace
