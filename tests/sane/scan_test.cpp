// descreen scan on SANE's test backend. Each test writes a configuration
// folder of its own (dll.conf naming only the test backend, test.conf with
// what the case needs) and points SANE_CONFIG_DIR at it, for the command and
// for scanimage alike. Pages are small (30 x 40 mm) and at low resolutions
// except where the case needs more.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tests/cli/run_command.h"
#include "tests/cli/test_images.h"

extern char** environ;

namespace clitest {
namespace {

using Settings = std::map<std::string, std::string>;

// The test backend's settings as its own sample test.conf has them, on a small page.
const Settings kDefaults = {
    {"number_of_devices", "2"},   {"mode", "Gray"},
    {"depth", "8"},               {"hand-scanner", "false"},
    {"three-pass", "false"},      {"three-pass-order", "RGB"},
    {"resolution_min", "1.0"},    {"resolution_max", "1200.0"},
    {"resolution_quant", "1.0"},  {"resolution", "50.0"},
    {"test-picture", "\"Color pattern\""},
    {"invert-endianess", "false"}, {"read-limit", "false"},
    {"read-limit-size", "1"},     {"read-delay", "false"},
    {"read-delay-duration", "1000"}, {"read-status-code", "\"Default\""},
    {"fuzzy-parameters", "false"}, {"ppl-loss", "0"},
    {"non-blocking", "false"},    {"select-fd", "false"},
    {"enable-test-options", "false"}, {"geometry_min", "0.0"},
    {"geometry_max", "200.0"},    {"geometry_quant", "1.0"},
    {"tl_x", "0.0"},              {"tl_y", "0.0"},
    {"br_x", "30.0"},             {"br_y", "40.0"},
};

// In the sanitizer build, the test driver's reader thread, when the driver
// cancels it in its read delay, now and then leaves the dynamic loader's lock
// held, and the command then hangs in sane_exit (scanimage hangs so in any
// build, once in some tens of pages); the cases with a read delay run in the
// release build only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class ScanTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        config_ = folder_ + ".sane";
        std::filesystem::remove_all(config_);
        std::filesystem::create_directories(config_);
        std::ofstream(config_ + "/dll.conf") << "test\n";
        Configure({});
        setenv("SANE_CONFIG_DIR", config_.c_str(), 1);
    }

    void TearDown() override { LeakChecks(true); }

    // The test device's test.conf: the defaults with `settings` over them.
    void Configure(const Settings& settings) {
        Settings all = kDefaults;
        for (const auto& [name, value] : settings) all[name] = value;
        std::ofstream conf(config_ + "/test.conf");
        for (const auto& [name, value] : all) conf << name << " " << value << "\n";
        LeakChecks(true);
    }

    // Leak checks in the commands started from now on (sanitizer builds only).
    static void LeakChecks(bool on) {
        static const std::string inherited = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
        if (on) setenv("ASAN_OPTIONS", inherited.c_str(), 1);
        else setenv("ASAN_OPTIONS", (inherited + (inherited.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    }

    // descreen scan on the test device. The test backend's reader thread is
    // cancelled at the end of a page, now and then while it holds the C
    // library's heap lock; the backend then waits forever for the thread to
    // end (once in some tens of runs, scanimage as well as descreen scan). A
    // run that takes too long is ended, as the interruption of a user ends
    // it, and made again.
    static RunResult Scan(std::vector<std::string> args) {
        args.insert(args.begin(), {"30", DESCREEN_COMMAND, "scan"});
        RunResult run;
        for (int attempt = 0; attempt < 3; ++attempt) {
            run = clitest::Run("/usr/bin/timeout", args);
            if (run.exitCode != 124) break;
        }
        return run;
    }

    // scanimage's TIFF of the page at `resolution`, made again when it hangs
    // as above.
    static void MakeReferenceScan(const std::string& resolution, const std::string& path) {
        RunResult scanned;
        for (int attempt = 0; attempt < 3; ++attempt) {
            scanned = clitest::Run("/usr/bin/timeout",
                                   {"20", SCANIMAGE, "-d", "test:0", "--resolution", resolution, "--format=tiff", "-o", path});
            if (scanned.exitCode != 124) break;
        }
        EXPECT_EQ(scanned.exitCode, 0) << scanned.err;
    }

    // What scanimage at `resolution` and then descreen on its TIFF make.
    std::vector<uint8_t> Reference(const std::string& resolution, const std::vector<std::string>& job) {
        const std::string scan = Path("reference-scan.tif"), result = Path("reference.tif");
        MakeReferenceScan(resolution, scan);
        std::vector<std::string> args = {scan, result};
        args.insert(args.end(), job.begin(), job.end());
        const RunResult descreened = Descreen(args);
        EXPECT_EQ(descreened.exitCode, 0) << descreened.err;
        std::vector<uint8_t> bytes = FileBytes(result);
        std::filesystem::remove(scan);
        std::filesystem::remove(result);
        return bytes;
    }

    // The files the command left in the test's folder.
    void ExpectNoFile() const { EXPECT_EQ(Files(), std::vector<std::string>{}); }

    std::string config_;
};

// A fixed --set resolution is the scanner resolution: the page is what
// scanimage and descreen on its file make, byte for byte.
struct SameAsFile {
    const char* name;
    Settings device;
    const char* resolution;
    std::vector<std::string> job;
};

void PrintTo(const SameAsFile& scan, std::ostream* out) { *out << scan.name; }

const std::vector<std::string> kBlur = {"--screen", "133", "--dpi", "200"};    // blur path, at the scanner's resolution
const std::vector<std::string> kDirect = {"--screen", "150", "--dpi", "150"};  // direct path with the prefilter
const std::vector<std::string> kHalf = {"--screen", "120", "--dpi", "150"};    // the filter scans at half: descreen reduces

const SameAsFile kSameAsFile[] = {
    {"gray8_blur", {}, "300", kBlur},
    {"gray8_direct_grid", {{"test-picture", "Grid"}}, "300", kDirect},
    {"gray8_reduced", {}, "600", kHalf},
    {"color8_blur", {{"mode", "Color"}}, "300", kBlur},
    {"color8_reduced_white", {{"mode", "Color"}, {"test-picture", "\"Solid white\""}}, "400", kHalf},
    {"gray16_direct", {{"depth", "16"}}, "300", kDirect},
    {"color16_blur", {{"mode", "Color"}, {"depth", "16"}}, "300", kBlur},
    {"color16_inverted_bytes", {{"mode", "Color"}, {"depth", "16"}, {"invert-endianess", "true"}}, "300", kBlur},
    {"gray16_inverted_bytes_reduced", {{"depth", "16"}, {"invert-endianess", "true"}}, "600", kHalf},
    {"reads_of_37_bytes_delayed", {{"read-limit", "true"}, {"read-limit-size", "37"}, {"read-delay", "true"}}, "300", kBlur},
    {"color_reads_of_1000_bytes", {{"mode", "Color"}, {"read-limit", "true"}, {"read-limit-size", "1000"}}, "300", kDirect},
    {"non_blocking_with_select", {{"non-blocking", "true"}, {"select-fd", "true"}, {"read-delay", "true"}}, "300", kBlur},
    {"non_blocking_alone", {{"non-blocking", "true"}, {"read-delay", "true"}}, "300", kBlur},
    {"select_fd_alone", {{"select-fd", "true"}, {"read-limit", "true"}, {"read-limit-size", "500"}}, "300", kBlur},
    {"fuzzy_parameters", {{"fuzzy-parameters", "true"}, {"mode", "Color"}}, "300", kBlur},
    {"low_resolution", {}, "100", {"--screen", "85", "--dpi", "50"}},
};

class SameAsFileTest : public ScanTest, public ::testing::WithParamInterface<SameAsFile> {};

TEST_P(SameAsFileTest, EqualsScanimageThenDescreen) {
    const SameAsFile& scan = GetParam();
    if (kSanitized && scan.device.count("read-delay")) GTEST_SKIP() << "a read delay hangs the test driver under the sanitizers";
    Configure(scan.device);
    const std::vector<uint8_t> expected = Reference(scan.resolution, scan.job);
    std::vector<std::string> args = {Path("page.tif"), "--device", "test:0", "--set", std::string("resolution=") + scan.resolution};
    args.insert(args.end(), scan.job.begin(), scan.job.end());
    const RunResult run = Scan(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("test:0 scans at " + std::string(scan.resolution) + " dpi"), std::string::npos) << run.err;
    EXPECT_TRUE(FileBytes(Path("page.tif")) == expected);
    EXPECT_EQ(Files(), std::vector<std::string>{"page.tif"});
}

INSTANTIATE_TEST_SUITE_P(Device, SameAsFileTest, ::testing::ValuesIn(kSameAsFile),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanTest, ReadsOf37BytesGiveTheBytesOfWholeReads) {
    const std::vector<std::string> args = {"--device", "test:0", "--set", "resolution=300", "--screen", "133", "--dpi", "200", "-q"};
    std::vector<std::string> whole = {Path("whole.tif")}, small = {Path("small.tif")};
    whole.insert(whole.end(), args.begin(), args.end());
    small.insert(small.end(), args.begin(), args.end());
    for (const char* mode : {"Gray", "Color"}) {
        Configure({{"mode", mode}});
        ASSERT_EQ(Scan(whole).exitCode, 0);
        Configure({{"mode", mode}, {"read-limit", "true"}, {"read-limit-size", "37"}});
        ASSERT_EQ(Scan(small).exitCode, 0);
        EXPECT_TRUE(FileBytes(Path("whole.tif")) == FileBytes(Path("small.tif"))) << mode;
    }
}

// Lines padded with pixels that carry no image: the page is the scan
// without them (the test picture's first columns, so the unpadded scan cut).
TEST_F(ScanTest, PaddedLinesLoseTheirPadding) {
    const std::string scan = Path("full-scan.tif");
    MakeReferenceScan("300", scan);
    const Image full = ReadTiff(scan);
    const uint32_t loss = 7;
    Image cut = MakeImage(full.width - loss, full.height, full.samples, full.bits,
                          [&](uint32_t x, uint32_t y, int s) { return full.At(x, y, s); });
    cut.dpi = full.dpi;
    cut.orientation = 1;
    WriteTiff(Path("cut.tif"), cut, TiffLayout{1, false, false, 0, false, full.height});
    ASSERT_EQ(Descreen({Path("cut.tif"), Path("expected.tif"), "--screen", "133", "--dpi", "200"}).exitCode, 0);

    Configure({{"ppl-loss", std::to_string(loss)}});
    const RunResult run = Scan({Path("page.tif"), "--device", "test:0", "--set", "resolution=300", "--screen", "133", "--dpi", "200"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(FileBytes(Path("page.tif")) == FileBytes(Path("expected.tif")));
}

// Without --set resolution the filter plans with the device's best
// resolution, and the device scans at the first it offers at or above the
// planned one.
TEST_F(ScanTest, ChoosesTheResolutionFromTheDevicesRange) {
    struct Case {
        Settings range;
        const char* said;
        bool reduced;
    };
    // 133 lpi to 200 dpi with a 1200 dpi scanner plans 600 dpi.
    const Case cases[] = {
        {{}, "scans at 600 dpi; the filter planned 600 dpi for a scanner of 1200 dpi (the scanner's best)", false},
        {{{"resolution_min", "200.0"}, {"resolution_quant", "250.0"}}, "scans at 700 dpi; the filter planned 600 dpi", true},
    };
    for (const Case& c : cases) {
        Configure(c.range);
        const RunResult run = Scan({Path("page.tif"), "--device", "test:0", "--screen", "133", "--dpi", "200"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("reduces") != std::string::npos, c.reduced) << run.err;
        // 30 x 40 mm at 200 dpi.
        const Image page = ReadTiff(Path("page.tif"));
        EXPECT_EQ(page.width, 236u);
        EXPECT_EQ(page.height, 315u);
        ASSERT_TRUE(page.dpi);
        EXPECT_EQ(*page.dpi, 200);
    }
}

TEST_F(ScanTest, FlagsWinOverSetOfTheSameOption) {
    const RunResult run = Scan({Path("page.tif"), "--device", "test:0", "--mode", "color", "--set", "mode=Gray", "--depth", "16",
                                "--set", "depth=8", "--set", "resolution=200", "--screen", "133", "--dpi", "100"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Image page = ReadTiff(Path("page.tif"));
    EXPECT_EQ(page.samples, 3);
    EXPECT_EQ(page.bits, 16);
}

TEST_F(ScanTest, ProgressShowsThePageAndItsLines) {
    const RunResult run = DescreenOnTerminal({"scan", "--batch", Path("page%d.tif"), "--source", "Automatic Document Feeder",
                                              "--device", "test:0", "--set", "resolution=150", "--screen", "133", "--dpi", "100"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // 40 mm at 100 dpi: 157 lines a page, ten pages.
    EXPECT_NE(run.err.find("page 1 [##############################] 100% 157/157 lines"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("page 10 [##############################] 100% 157/157 lines"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the feeder is empty after 10 pages"), std::string::npos) << run.err;
}

TEST_F(ScanTest, FeederPagesUntilEmpty) {
    const std::vector<std::string> job = {"--device", "test:0", "--set", "resolution=150", "--screen", "133", "--dpi", "100", "-q"};
    std::vector<std::string> single = {Path("single.tif")};
    single.insert(single.end(), job.begin(), job.end());
    ASSERT_EQ(Scan(single).exitCode, 0);
    const std::vector<uint8_t> page = FileBytes(Path("single.tif"));
    std::filesystem::remove(Path("single.tif"));

    std::vector<std::string> batch = {"--batch", Path("page%02d.tif"), "--source", "automatic document feeder"};
    batch.insert(batch.end(), job.begin(), job.end());
    const RunResult run = Scan(batch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> expected;
    for (int n = 1; n <= 10; ++n) expected.push_back((n < 10 ? "page0" : "page") + std::to_string(n) + ".tif");
    ASSERT_EQ(Files(), expected);
    for (const std::string& name : expected) EXPECT_TRUE(FileBytes(Path(name)) == page) << name;
}

// Refused pages and failing reads: one line, exit 1, no file.
TEST_F(ScanTest, DeviceFailuresLeaveNoFile) {
    struct Case {
        Settings device;
        std::vector<std::string> flags;
        const char* said;
    };
    const Case cases[] = {
        {{{"mode", "Color"}, {"three-pass", "true"}}, {}, "three passes"},
        {{{"hand-scanner", "true"}}, {}, "does not tell the page's length"},
        {{{"read-status-code", "\"SANE_STATUS_UNSUPPORTED\""}}, {}, "Operation not supported"},
        {{{"read-status-code", "\"SANE_STATUS_CANCELLED\""}}, {}, "Operation was canceled"},
        {{{"read-status-code", "\"SANE_STATUS_DEVICE_BUSY\""}}, {}, "Device busy"},
        {{{"read-status-code", "\"SANE_STATUS_INVAL\""}}, {}, "Invalid argument"},
        {{{"read-status-code", "\"SANE_STATUS_EOF\""}}, {}, "ended the page at line 0 of"},
        {{{"read-status-code", "\"SANE_STATUS_JAMMED\""}}, {}, "Document feeder jammed"},
        {{{"read-status-code", "\"SANE_STATUS_NO_DOCS\""}}, {}, "Document feeder out of documents"},
        {{{"read-status-code", "\"SANE_STATUS_COVER_OPEN\""}}, {}, "Scanner cover is open"},
        {{{"read-status-code", "\"SANE_STATUS_IO_ERROR\""}}, {}, "Error during device I/O"},
        {{{"read-status-code", "\"SANE_STATUS_NO_MEM\""}}, {}, "Out of memory"},
        {{{"read-status-code", "\"SANE_STATUS_ACCESS_DENIED\""}}, {}, "Access to resource has been denied"},
        {{{"read-status-code", "\"SANE_STATUS_IO_ERROR\""}}, {"--batch", "page%d.tif", "--source", "Automatic Document Feeder"}, "I/O"},
        {{}, {"--set", "no-such-option=1"}, "has no option no-such-option"},
        {{}, {"--set", "mode=Lineart"}, "mode is one of Gray, Color, not \"Lineart\""},
        {{}, {"--set", "br-x=wide"}, "br-x wants a number"},
        {{}, {"--mode", "color", "--set", "three-pass=maybe"}, "three-pass wants yes or no"},
        {{}, {"--set", "invert-endianess=yes"}, "inactive"},
    };
    for (const Case& c : cases) {
        Configure(c.device);
        // The test driver's reader thread, cancelled on a page cut short, never
        // frees its buffer; the leak checker of the sanitizer build would take
        // that for the command's.
        LeakChecks(false);
        std::vector<std::string> args = {"--device", "test:0", "--set", "resolution=100", "--screen", "133", "--dpi", "100", "-q"};
        if (c.flags.empty() || c.flags[0] != "--batch") args.push_back(Path("page.tif"));
        for (const std::string& flag : c.flags) args.push_back(flag == "page%d.tif" ? Path(flag) : flag);
        const RunResult run = Scan(args);
        EXPECT_EQ(run.exitCode, 1) << c.said;
        EXPECT_EQ(run.ErrorLines(), 1) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        ExpectNoFile();
    }
}

TEST_F(ScanTest, UnknownOrMissingDeviceListsTheDevices) {
    for (const std::vector<std::string>& device : {std::vector<std::string>{"--device", "test:7"}, std::vector<std::string>{}}) {
        std::vector<std::string> args = {Path("page.tif"), "--screen", "133", "--dpi", "100"};
        args.insert(args.end(), device.begin(), device.end());
        const RunResult run = Scan(args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.ErrorLines(), 1) << run.err;
        EXPECT_NE(run.err.find("test:0 (Noname frontend-tester), test:1 (Noname frontend-tester)"), std::string::npos) << run.err;
        ExpectNoFile();
    }
    const RunResult list = Scan({"--list-devices"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.out, "test:0\tNoname frontend-tester (virtual device)\ntest:1\tNoname frontend-tester (virtual device)\n");
    // One device needs no --device.
    Configure({{"number_of_devices", "1"}});
    EXPECT_EQ(Scan({Path("page.tif"), "--set", "resolution=100", "--screen", "133", "--dpi", "100"}).exitCode, 0);
}

TEST_F(ScanTest, BadCommandLinesAreUsageErrors) {
    const std::vector<std::vector<std::string>> lines = {
        {"--batch", "page.tif", "--screen", "133", "--dpi", "100"},
        {"--batch", "page%3d.tif", "--screen", "133", "--dpi", "100"},
        {"page.tif", "--batch", "page%d.tif", "--screen", "133", "--dpi", "100"},
        {"page.tif", "--screen", "133"},
        {"page.tif", "--screen", "133", "--dpi", "100", "--mode", "lineart"},
        {"page.tif", "--screen", "133", "--dpi", "100", "--depth", "1"},
        {"page.tif", "--screen", "133", "--dpi", "100", "--set", "resolution"},
    };
    for (const auto& line : lines) {
        const RunResult run = Scan(line);
        EXPECT_EQ(run.exitCode, 2) << line[0] << " " << line[1];
        EXPECT_EQ(run.ErrorLines(), 2) << run.err;
    }
}

// Ctrl-C during the scan cancels it and ends the command as the signal
// does, leaving neither the page nor its temporary file.
TEST_F(ScanTest, InterruptionCancelsAndLeavesNoFile) {
    if (kSanitized) GTEST_SKIP() << "a read delay hangs the test driver under the sanitizers";
    // Some seconds of scan: the interruption comes long before its end.
    Configure({{"br_x", "100.0"}, {"br_y", "200.0"}, {"read-delay", "true"}, {"read-delay-duration", "200000"}});
    std::vector<std::string> all = {DESCREEN_COMMAND, "scan", Path("page.tif"), "--device", "test:0", "--set", "resolution=300",
                                    "--screen", "133", "--dpi", "200"};
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string said = config_ + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The command says which resolution it scans at just before it starts the scanner.
    auto started = [&]() { return FileBytes(said).size() > 0; };
    for (int waited = 0; !started() && waited < 1000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(started());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    ExpectNoFile();
}

// Memory does not grow with the page: the device's full length at 1200 dpi
// takes as much as a quarter of it.
TEST_F(ScanTest, MemoryDoesNotGrowWithThePage) {
    auto peakKb = [&](const char* length) {
        Configure({{"mode", "Color"}, {"br_x", "40.0"}, {"br_y", length}});
        std::vector<std::string> all = {DESCREEN_COMMAND, "scan", Path("page.tif"), "--device", "test:0", "--set", "resolution=1200",
                                        "--screen", "150", "--dpi", "300", "-q"};
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t child = 0;
        EXPECT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return double(usage.ru_maxrss);
    };
    const double page = peakKb("50.0"), full = peakKb("200.0");
    // The full page is 1890 x 9449 pixels, 53 MB of RGB.
    EXPECT_LT(full, page * 1.1) << "50 mm: " << page << " kB, 200 mm: " << full << " kB";
}

}  // namespace
}  // namespace clitest
