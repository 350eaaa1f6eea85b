// --threads: a file's job on any number of threads, with any band height,
// writes the bytes of the job on one thread, on both paths, with the scan
// reduced from the file's resolution or used as it is (cut or extended to
// the scan's size), through the prefilter, at 8 and 16 bits; and the flag
// takes counts only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_command.h"
#include "test_formats.h"
#include "test_images.h"

namespace clitest {
namespace {

struct ThreadsCase {
    const char* name;
    int samples, bits;
    double dpi;  // the file's
    std::vector<std::string> flags;
};

const ThreadsCase kThreadsCases[] = {
    // 1200 dpi, reduced to a 600 dpi scan, then blurred: the command's usual page.
    {"rgb_reduced_blur", 3, 8, 1200, {"--screen", "150", "--dpi", "300"}},
    {"gray16_blur", 1, 16, 600, {"--screen", "85", "--dpi", "150"}},
    {"rgb_direct_prefiltered", 3, 8, 600, {"--screen", "150", "--dpi", "100", "--prefilter", "on"}},
    {"gray_direct_replicated", 1, 8, 600, {"--screen", "133", "--dpi", "100", "--method", "1"}},
    // At the file's own resolution: a scan a pixel wider and taller than the file, and one narrower and shorter.
    {"rgb16_as_scanned_extended", 3, 16, 300, {"--screen", "85", "--dpi", "150"}},
    {"gray_as_scanned_cut_direct", 1, 8, 400, {"--screen", "100", "--dpi", "100", "--prefilter", "off"}},
    // Strips compressed side by side.
    {"rgb_reduced_lzw", 3, 8, 1200, {"--screen", "150", "--dpi", "300", "--compression", "lzw"}},
    {"gray16_deflate", 1, 16, 600, {"--screen", "85", "--dpi", "150", "--compression", "deflate"}},
};

void PrintTo(const ThreadsCase& job, std::ostream* out) { *out << job.name; }

class ThreadsTest : public CommandTest, public ::testing::WithParamInterface<ThreadsCase> {};

TEST_P(ThreadsTest, EveryCountOfThreadsAndBandHeightWritesTheSameBytes) {
    const ThreadsCase& job = GetParam();
    const uint16_t top = job.bits == 8 ? 255 : 65535;
    Image image = MakeImage(437, 301, job.samples, job.bits, [top](uint32_t x, uint32_t y, int s) {
        // A coarse dot screen over a ramp, with edges for the strips to meet on.
        const bool dot = ((x / 3 + y / 3 + s) % 4) == 0;
        return uint16_t((dot ? top / 5 : 0) + (x * 97 + y * 31 + s * 4001) % (top / 2 + 1));
    });
    image.dpi = job.dpi;
    WriteTiff(Path("in.tif"), image);
    auto run = [&](const std::string& out, std::vector<std::string> more) {
        std::vector<std::string> args{Path("in.tif"), Path(out), "--quiet"};
        args.insert(args.end(), job.flags.begin(), job.flags.end());
        args.insert(args.end(), more.begin(), more.end());
        const RunResult result = Descreen(args);
        EXPECT_EQ(result.exitCode, 0) << out << ": " << result.err;
        return FileBytes(Path(out));
    };
    const std::vector<uint8_t> alone = run("one.tif", {"--threads", "1"});
    ASSERT_FALSE(alone.empty());
    for (const char* threads : {"2", "3", "8"}) {
        EXPECT_EQ(run(std::string("t") + threads + ".tif", {"--threads", threads}), alone) << threads << " threads";
        EXPECT_EQ(run(std::string("b") + threads + ".tif", {"--threads", threads, "--band-lines", "77"}), alone)
            << threads << " threads, bands of 77 lines";
    }
    EXPECT_EQ(run("default.tif", {}), alone) << "the default threads";
}

INSTANTIATE_TEST_SUITE_P(Jobs, ThreadsTest, ::testing::ValuesIn(kThreadsCases),
                         [](const ::testing::TestParamInfo<ThreadsCase>& info) { return info.param.name; });

// The pages of one file, each of its own kind and size, into one TIFF with
// compressed strips (each page's strips batched apart, the last batch short)
// and into a file a page: the same bytes on any count of threads.
TEST_F(ThreadsTest, EveryPageOfAFileWritesTheSameBytes) {
    auto page = [](uint32_t width, uint32_t height, int samples, int bits, double dpi) {
        Image image = MakeImage(width, height, samples, bits, [bits](uint32_t x, uint32_t y, int s) {
            return uint16_t((x * 131 + y * 71 + uint32_t(s) * 29 + (x / 5) * (y / 3)) % (bits == 8 ? 256 : 65536));
        });
        image.dpi = dpi;
        return image;
    };
    WriteTiffPages(Path("pages.tif"), {page(640, 230, 3, 8, 1200), page(300, 181, 1, 16, 600), page(97, 61, 3, 16, 300)});
    auto run = [&](const std::string& out, const char* threads, const char* compression) {
        const RunResult result = Descreen({Path("pages.tif"), Path(out), "--quiet", "-s", "150", "-d", "150",
                                           "--compression", compression, "--threads", threads});
        EXPECT_EQ(result.exitCode, 0) << out << ": " << result.err;
        return FileBytes(Path(out));
    };
    for (const char* compression : {"lzw", "zstd"}) {
        const std::vector<uint8_t> alone = run("one.tif", "1", compression);
        ASSERT_FALSE(alone.empty());
        for (const char* threads : {"2", "8"})
            EXPECT_EQ(run(std::string("t") + threads + ".tif", threads, compression), alone) << compression << ", " << threads << " threads";
    }
}

TEST_F(ThreadsTest, ThreadsAreACountFromOneUp) {
    for (const char* bad : {"0", "-2", "many", "257"}) {
        const RunResult run =
            Descreen({Path("in.tif"), Path("out.tif"), "--screen", "150", "--dpi", "300", "--threads", bad});
        EXPECT_EQ(run.exitCode, 2) << bad;
        EXPECT_EQ(run.ErrorLines(), 2) << run.err;
        EXPECT_NE(run.err.find("--threads"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace clitest
