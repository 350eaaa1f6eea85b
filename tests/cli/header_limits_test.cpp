// Files whose headers ask for far more memory than their image needs, or
// than any scan does: tiles millions of pixels square over a small image,
// rows of tiles of gigabytes, rows of thousands of samples, and a large
// layout that the job refuses before the first row is read. Each is refused
// with one line before anything is allocated for its image data: the command
// runs here under a cap on its address space, and its peak resident memory
// is checked too (the only check under AddressSanitizer, which reserves
// terabytes of address space for itself).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/cli/run_command.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DESCREEN_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define DESCREEN_TEST_ASAN 1
#endif

namespace clitest {
namespace {

#ifdef DESCREEN_TEST_ASAN
constexpr bool kCapAddressSpace = false;
#else
constexpr bool kCapAddressSpace = true;
#endif
// The most a refused file may add to the command's own resident size (what
// `descreen --version` takes: the program, its libraries and, in the
// sanitizer build, the sanitizer's tables).
constexpr long kMostDataKb = 16 * 1024;
// Room for the program, its libraries, the address space that the C library
// reserves for a few threads' heaps, and a few megabytes of data; far below
// what any of these files asks for (420 MB and up).
constexpr rlim_t kAddressSpace = rlim_t(256) << 20;

const std::string kFixtures = DESCREEN_FIXTURES;

struct Bounded {
    RunResult run;
    long peakKb = 0;  // resident
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the command with its address space capped, standard output and error to files in `folder`.
Bounded RunBounded(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> all = {DESCREEN_COMMAND};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string outPath = folder + "/.stdout", errPath = folder + "/.stderr";
    Bounded result;
    const pid_t child = fork();
    if (child == 0) {
        if (kCapAddressSpace) {
            const rlimit cap{kAddressSpace, kAddressSpace};
            setrlimit(RLIMIT_AS, &cap);
        }
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (child < 0) return result;
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    result.run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.run.out = Slurp(outPath);
    result.run.err = Slurp(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    result.peakKb = usage.ru_maxrss;
    return result;
}

// A tiled or striped 8-bit gray TIFF header made with libtiff, holding the
// data of its first tile or strip only (16 bytes).
struct Claim {
    uint32_t width, height;
    uint32_t tile = 0;       // tile side; 0 for strips
    uint16_t samples = 1;    // the colour and unspecified extra samples
    bool resolution = true;  // 600 dpi
};

void WriteClaim(const std::string& path, const Claim& claim) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, claim.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, claim.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, claim.samples);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    if (claim.samples > 1) {
        const std::vector<uint16_t> kinds(claim.samples - 1, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(kinds.size()), kinds.data());
    }
    if (claim.resolution) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 600.0f);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 600.0f);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    const std::vector<uint8_t> data(16, 128);
    if (claim.tile) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, claim.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, claim.tile);
        ASSERT_GE(TIFFWriteRawTile(tiff, 0, const_cast<uint8_t*>(data.data()), tmsize_t(data.size())), 0);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(1));
        ASSERT_GE(TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t*>(data.data()), tmsize_t(data.size())), 0);
    }
    TIFFClose(tiff);
}

struct Hostile {
    const char* name;
    const char* fixture;  // in tests/fixtures, or
    Claim claim;          // a header made here
    const char* says;
    int warnings = 0;        // lines on standard error before the refusal
    bool untagged = false;   // the file has no resolution: the command is given one
};

const Hostile kHostile[] = {
    // 100000 x 100000 in 65536-square tiles: a row of tiles is 8 GB.
    {"tiles_of_8_gigabytes_a_row", "tiled_100k_13GB.tif", {}, "more than descreen holds"},
    // A 64 x 64 RGB image in 2^20-square tiles of 6.6 TB each.
    {"terabyte_tile_over_small_image", "tile_1M_declared.tif", {}, "tiles of 1048576x1048576 pixels for an image of 64x64"},
    // 48 x 40 in one tile of 11520 x 65535 pixels, 4.5 GB.
    {"gigabyte_tile_over_small_image", "tiled_alloc_4GB.tif", {}, "tiles of 11520x65535 pixels for an image of 48x40"},
    // Gray with 65534 extra samples: one row of 20000 pixels is 1.3 GB.
    {"row_of_a_gigabyte", nullptr, {20000, 4, 0, 65535}, "one row takes"},
    // A layout the reader takes (rows of tiles of 420 MB), refused by the job before the first row.
    {"large_layout_refused_by_the_job", nullptr, {100000, 100000, 4096, 1, false}, "--scanner-dpi"},
    // Found by fuzzing. A 95-byte PNG whose text chunk declares 2 GB.
    {"text_chunk_of_2_gigabytes", "png_text_chunk_declares_2GB.png", {}, "tEXt chunk runs past the end of the file"},
    // 58369 samples a pixel in gigabyte tiles whose data is not in the file;
    // the dropped extra samples are told first.
    {"gigabyte_tile_with_no_data", "tiff_58369_samples_1GB_tile.tif", {}, "tile 0 has no data in the file", 1, true},
};

void PrintTo(const Hostile& input, std::ostream* out) { *out << input.name; }

class HeaderLimitsTest : public CommandTest, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HeaderLimitsTest, IsRefusedWithinAFewMegabytes) {
    const Hostile& input = GetParam();
    std::string path = Path("in.tif");
    if (input.fixture) path = kFixtures + "/" + input.fixture;
    else WriteClaim(path, input.claim);
    std::vector<std::string> args{path, Path("out.tif"), "--screen", "150", "--dpi", "150"};
    if (input.untagged) args.insert(args.end(), {"--scanner-dpi", "1200"});
    const Bounded bounded = RunBounded(folder_, args);
    const RunResult& run = bounded.run;
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.ErrorLines(), 1 + input.warnings) << run.err;
    const size_t refusal = run.err.empty() ? 0 : run.err.rfind('\n', run.err.size() - 2) + 1;
    const std::string says = "descreen: " + path + ": ";
    EXPECT_EQ(run.err.compare(refusal, says.size(), says), 0) << run.err;
    EXPECT_NE(run.err.find(input.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("out of memory"), std::string::npos) << run.err;
    static const long ownKb = RunBounded(folder_, {"--version"}).peakKb;
    EXPECT_LT(bounded.peakKb - ownKb, kMostDataKb) << "the command alone takes " << ownKb << " kB";
    EXPECT_FALSE(std::filesystem::exists(Path("out.tif")));
}

INSTANTIATE_TEST_SUITE_P(Headers, HeaderLimitsTest, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clitest
