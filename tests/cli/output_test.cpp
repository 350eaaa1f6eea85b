// Where the command's output goes when OUTPUT is not a plain new file: links
// keep their place and their target is replaced, devices and FIFOs are
// written and stay what they are; what interruptions do; and that no job,
// not even a killed one, leaves a part of its file behind.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "cli/failure.h"
#include "cli/output_file.h"
#include "tests/cli/run_command.h"
#include "tests/cli/test_images.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kJob = {"--screen", "150", "--dpi", "300", "--quiet"};

std::vector<std::string> JobArgs(const std::string& input, const std::string& output) {
    std::vector<std::string> args = {input, output};
    args.insert(args.end(), kJob.begin(), kJob.end());
    return args;
}

// The command started in the background, its standard output and error going
// to one file; `ignored` is a signal that it inherits as ignored, `fileLimit`
// the most bytes it may write to one file.
class Background {
public:
    Background(const std::vector<std::string>& args, const std::string& log, int ignored = 0, rlim_t fileLimit = 0)
        : log_(log) {
        std::vector<std::string> all = {DESCREEN_COMMAND};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (ignored != 0) signal(ignored, SIG_IGN);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            if (fileLimit != 0) {
                const rlimit limit{fileLimit, fileLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Background() {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }

    pid_t Pid() const { return pid_; }
    bool Running() {
        if (done_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
        Finished(status);
        return false;
    }
    // The exit status, or 128 + the signal that ended it.
    int Wait() {
        if (!done_) {
            int status = 0;
            waitpid(pid_, &status, 0);
            Finished(status);
        }
        return exitCode_;
    }
    std::string Log() const {
        const std::vector<uint8_t> bytes = FileBytes(log_);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    void Finished(int status) {
        done_ = true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string log_;
    pid_t pid_ = -1;
    bool done_ = false;
    int exitCode_ = -1;
};

// Reads a FIFO that `job` writes, until the job has ended. `whenFull` runs
// once the job has filled the FIFO's buffer and waits on the reader; when it
// answers false, the reader goes away there.
std::vector<uint8_t> ReadFifo(const std::string& path, Background& job, const std::function<bool()>& whenFull = {}) {
    // Open without waiting for the writer, so that a job that never opens it cannot hang the test.
    int fifo = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fifo, 0);
    std::vector<uint8_t> bytes;
    bool running = true;
    bool full = false;
    while (fifo >= 0) {
        pollfd ready{fifo, POLLIN, 0};
        poll(&ready, 1, 20);
        if (whenFull && !full && (ready.revents & POLLIN)) {
            full = true;
            // The job writes more than the FIFO holds: let it block on the full buffer.
            usleep(20000);
            if (!whenFull()) {
                close(fifo);
                break;
            }
        }
        uint8_t buffer[65536];
        const ssize_t got = read(fifo, buffer, sizeof buffer);
        if (got > 0) {
            bytes.insert(bytes.end(), buffer, buffer + got);
            continue;
        }
        if (!running) {
            close(fifo);
            break;
        }
        running = job.Running();
    }
    job.Wait();
    return bytes;
}

class OutputTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        input_ = Path("in.tif");
        // Large enough that the result does not fit in a FIFO's buffer (64 KiB).
        WriteTiff(input_, Scan(480, 400));
        const RunResult run = Descreen(JobArgs(input_, Path("reference.tif")));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        reference_ = FileBytes(Path("reference.tif"));
        ASSERT_GT(reference_.size(), 65536u);
        fs::remove(Path("reference.tif"));
    }

    static Image Scan(uint32_t width, uint32_t height) {
        Image image = MakeImage(width, height, 3, 8, [](uint32_t x, uint32_t y, int s) {
            return uint16_t((x * 37 + y * 101 + s * 71 + (x * y) % 13) & 255);
        });
        image.dpi = 600;
        return image;
    }

    std::string input_;
    std::vector<uint8_t> reference_;
};

bool IsFifo(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

TEST_F(OutputTest, AFifoGetsTheWholeFileAndStaysAFifo) {
    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Background job(JobArgs(input_, fifo), Path("log"));
    const std::vector<uint8_t> got = ReadFifo(fifo, job);
    EXPECT_EQ(job.Wait(), 0) << job.Log();
    EXPECT_EQ(got, reference_);
    EXPECT_TRUE(IsFifo(fifo));
    EXPECT_EQ(Files(), (std::vector<std::string>{"fifo", "in.tif", "log"}));
}

// Signals that reach the job while it writes: the ones it inherits as ignored
// (as under nohup) stay ignored; the others end it as they would any program.
TEST_F(OutputTest, InterruptionsEndTheJobUnlessTheyAreIgnored) {
    struct Case {
        const char* name;
        int ignored;  // inherited as ignored, or 0
        int sent;     // sent while the job waits on the reader; 0: the reader goes away instead
        int exitCode;
        const char* says;  // on standard error
    };
    const Case cases[] = {
        {"hang-up under nohup", SIGHUP, SIGHUP, 0, ""},
        {"hang-up", 0, SIGHUP, 128 + SIGHUP, ""},
        {"terminate", SIGHUP, SIGTERM, 128 + SIGTERM, ""},
        {"interrupt while pipes are ignored", SIGPIPE, SIGINT, 128 + SIGINT, ""},
        {"reader gone", 0, 0, 128 + SIGPIPE, ""},
        {"reader gone while pipes are ignored", SIGPIPE, 0, 1, "descreen: cannot write FIFO: Broken pipe\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = Path("fifo");
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        Background job(JobArgs(input_, fifo), Path("log"), c.ignored);
        const std::vector<uint8_t> got = ReadFifo(fifo, job, [&] {
            if (c.sent == 0) return false;
            kill(job.Pid(), c.sent);
            return true;
        });
        EXPECT_EQ(job.Wait(), c.exitCode) << job.Log();
        std::string log = job.Log();
        if (const size_t at = log.find(fifo); at != std::string::npos) log.replace(at, fifo.size(), "FIFO");
        EXPECT_EQ(log, c.says);
        if (c.exitCode == 0) {
            EXPECT_EQ(got, reference_);
        }
        EXPECT_TRUE(IsFifo(fifo));
        EXPECT_EQ(Files(), (std::vector<std::string>{"fifo", "in.tif", "log"}));
    }
}

TEST_F(OutputTest, ALinkStaysAndTheFileItEndsAtIsReplaced) {
    struct Case {
        const char* link;
        const char* to;         // what the link says
        const char* file;       // where the result lands
        const char* via;        // a link in between, or ""
        bool fileExists;
    };
    fs::create_directories(Path("sub"));
    const Case cases[] = {
        {"to-file", "sub/file.tif", "sub/file.tif", "", true},
        {"to-missing", "sub/new.tif", "sub/new.tif", "", false},
        // A relative link is read from its own folder.
        {"chain", "sub/hop", "file2.tif", "../file2.tif", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        if (c.fileExists) WriteBytes(Path(c.file), {'o', 'l', 'd'});
        fs::create_symlink(c.to, Path(c.link));
        if (c.via[0] != '\0') fs::create_symlink(c.via, Path(c.to));
        const RunResult run = Descreen(JobArgs(input_, Path(c.link)));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_TRUE(fs::is_symlink(Path(c.link)));
        EXPECT_EQ(fs::read_symlink(Path(c.link)).string(), c.to);
        EXPECT_EQ(FileBytes(Path(c.file)), reference_);
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"chain", "file2.tif", "in.tif", "sub", "to-file", "to-missing"}));
}

// A replaced file keeps its permissions, whether named or reached by a link;
// a new one gets the usual ones.
TEST_F(OutputTest, AReplacedFileKeepsItsPermissions) {
    struct UsualMask {
        mode_t was = umask(022);
        ~UsualMask() { umask(was); }
    } usual;
    struct Case {
        const char* name;
        const char* file;  // where the result lands
        mode_t before;     // 0: no file yet
        mode_t after;
    };
    const Case cases[] = {
        {"private.tif", "private.tif", 0600, 0600},
        {"shared.tif", "shared.tif", 0664, 0664},
        {"link.tif", "target.tif", 0640, 0640},
        {"new.tif", "new.tif", 0, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before != 0) {
            WriteBytes(Path(c.file), {'o', 'l', 'd'});
            fs::permissions(Path(c.file), fs::perms(c.before));
        }
        if (std::string(c.name) != c.file) fs::create_symlink(c.file, Path(c.name));
        const RunResult run = Descreen(JobArgs(input_, Path(c.name)));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(FileBytes(Path(c.file)), reference_);
        struct stat status {};
        ASSERT_EQ(stat(Path(c.file).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.after);
    }
}

// Device nodes of its own (those of /dev/null and /dev/full) in the test's
// folder, so that no fault of the command can touch the system's.
TEST_F(OutputTest, ADeviceIsWrittenAndKept) {
    const std::string null = Path("null"), full = Path("full");
    if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 || mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "making device nodes needs root";
    const RunResult toNull = Descreen(JobArgs(input_, null));
    EXPECT_EQ(toNull.exitCode, 0) << toNull.err;
    const RunResult toFull = Descreen(JobArgs(input_, full));
    EXPECT_EQ(toFull.exitCode, 1);
    EXPECT_EQ(toFull.err, "descreen: cannot write " + full + ": No space left on device\n");
    for (const std::string& device : {null, full}) {
        struct stat status {};
        ASSERT_EQ(lstat(device.c_str(), &status), 0);
        EXPECT_TRUE(S_ISCHR(status.st_mode)) << device;
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"full", "in.tif", "null"}));
}

// Whether a descriptor of process `pid` is open on a file of `folder` other than those of `known`.
bool WritesInto(pid_t pid, const std::string& folder, const std::vector<std::string>& known) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (target.rfind(folder + "/", 0) == 0 && std::find(known.begin(), known.end(), target) == known.end()) return true;
    }
    return false;
}

TEST_F(OutputTest, AKilledJobLeavesNothingBehind) {
    if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "needs /proc to see the job's open files";
    // An enlargement of a larger scan, so that the job spends a while writing.
    WriteTiff(input_, Scan(1200, 800));
    Background job({input_, Path("out.tif"), "--screen", "150", "--dpi", "1200", "--quiet"}, Path("log"));
    bool writing = false;
    // The system shows the files by their full names.
    const std::string folder = fs::canonical(folder_).string();
    while (!writing && job.Running()) writing = WritesInto(job.Pid(), folder, {folder + "/in.tif", folder + "/log"});
    ASSERT_TRUE(writing) << "the job ended before it was seen writing: " << job.Log();
    kill(job.Pid(), SIGKILL);
    EXPECT_EQ(job.Wait(), 128 + SIGKILL);
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.tif", "log"}));
}

// A write that the system refuses (here a limit on file sizes, as a full disk
// would) names OUTPUT and the reason, and leaves no file.
TEST_F(OutputTest, ARefusedWriteNamesTheOutputAndTheReason) {
    Image scan = Scan(480, 400);
    WritePng(Path("in.png"), scan);
    for (const char* name : {"out.tif", "out.png"}) {
        SCOPED_TRACE(name);
        const std::string input = std::string(name) == "out.png" ? Path("in.png") : input_;
        Background job(JobArgs(input, Path(name)), Path("log"), SIGXFSZ, 16384);
        EXPECT_EQ(job.Wait(), 1);
        const std::string says = "descreen: cannot write " + Path(name) + ": File too large";
        EXPECT_EQ(job.Log().substr(0, says.size()), says) << job.Log();
        EXPECT_EQ(Files(), (std::vector<std::string>{"in.png", "in.tif", "log"}));
    }
}

// The named temporary files that jobs leave when killed, where the system has
// no unnamed ones, are removed by the next run in their folder: those that
// are ours, untouched for a while and held by no process; nothing else.
TEST_F(OutputTest, TheNextRunRemovesTheTemporaryFilesOfKilledJobs) {
    struct Case {
        const char* name;
        bool removed;
        bool old = true;
        bool held = false;  // locked by a live process, as a running job holds its own
        char kind = 'f';    // f: file, d: folder, l: link to an old file
    };
    const Case cases[] = {
        {".left.tif.descreen-Ab12Cd", true},
        {".other.png.descreen-000000", true},
        {".held.tif.descreen-Xy34Zw", false, true, true},
        {".recent.tif.descreen-Qw56Er", false, false},
        {".short.tif.descreen-Ab12C", false},
        {".odd.tif.descreen-Ab12C!", false},
        {"shown.tif.descreen-Ab12Cd", false},
        {".folder.descreen-Ab12Cd", false, true, false, 'd'},
        {".link.tif.descreen-Ab12Cd", false, true, false, 'l'},
    };
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    WriteBytes(Path("linked"), {1});
    fs::last_write_time(Path("linked"), hourAgo);
    std::vector<int> locks;
    for (const Case& c : cases) {
        const std::string path = Path(c.name);
        if (c.kind == 'd') fs::create_directory(path);
        if (c.kind == 'f') WriteBytes(path, {1, 2, 3});
        if (c.kind == 'l') fs::create_symlink("linked", path);
        if (c.old && c.kind != 'l') fs::last_write_time(path, hourAgo);
        if (c.held) {
            locks.push_back(open(path.c_str(), O_RDONLY));
            ASSERT_EQ(flock(locks.back(), LOCK_EX), 0);
        }
    }
    const RunResult run = Descreen(JobArgs(input_, Path("out.tif")));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const Case& c : cases) EXPECT_EQ(!fs::exists(fs::symlink_status(Path(c.name))), c.removed) << c.name;
    EXPECT_TRUE(fs::exists(Path("linked")));
    for (int lock : locks) close(lock);
}

// While a job writes, its temporary file has no name where the system allows
// it, else a hidden one; either way only the complete file gets OUTPUT's name,
// and an abandoned one vanishes.
TEST_F(CommandTest, AJobsTemporaryFileHasNoNameWhereTheSystemAllows) {
#ifdef O_TMPFILE
    const int probe = open(folder_.c_str(), O_TMPFILE | O_RDWR, 0600);
#else
    const int probe = -1;
#endif
    const bool unnamedFiles = probe >= 0;
    if (probe >= 0) close(probe);
    const std::vector<uint8_t> bytes = {'d', 'o', 'n', 'e'};
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        const bool shows = !unnamed || !unnamedFiles;
        for (const bool commit : {true, false}) {
            fs::remove(Path("out.tif"));
            {
                cli::OutputFile file(Path("out.tif"), unnamed);
                const int descriptor = file.WriterDescriptor();
                ASSERT_EQ(write(descriptor, bytes.data(), bytes.size()), ssize_t(bytes.size()));
                close(descriptor);
                const std::vector<std::string> seen = Files();
                ASSERT_EQ(seen.size(), shows ? 1u : 0u);
                if (shows) {
                    EXPECT_EQ(seen[0].substr(0, 18), ".out.tif.descreen-");
                }
                if (commit) file.Commit();
            }
            EXPECT_EQ(Files(), commit ? std::vector<std::string>{"out.tif"} : std::vector<std::string>{});
            if (commit) {
                EXPECT_EQ(FileBytes(Path("out.tif")), bytes);
            }
        }
    }
}

// A job that replaces a file starts writing its own out early and drops the
// old file's pages from memory; the old file's bytes stay as they were until
// the complete file is renamed over it, and for good when the job fails.
TEST_F(CommandTest, WritingOutEarlyLeavesTheReplacedFileAsItIs) {
    const std::vector<uint8_t> old(3 << 20, 'o');  // more than a few pages
    const std::vector<uint8_t> made(1 << 20, 'n');
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "abandoned");
        WriteBytes(Path("out.tif"), old);
        {
            cli::OutputFile file(Path("out.tif"));
            const int descriptor = file.WriterDescriptor();
            for (int part = 0; part < 2; ++part) {
                ASSERT_EQ(write(descriptor, made.data(), made.size()), ssize_t(made.size()));
                file.StartWriteOut();
                EXPECT_EQ(FileBytes(Path("out.tif")), old);
            }
            close(descriptor);
            if (commit) file.Commit();
        }
        std::vector<uint8_t> twice = made;
        twice.insert(twice.end(), made.begin(), made.end());
        EXPECT_EQ(FileBytes(Path("out.tif")), commit ? twice : old);
        EXPECT_EQ(Files(), std::vector<std::string>{"out.tif"});
    }
}

// How OUTPUT is written, decided for every kind of name without writing.
TEST_F(CommandTest, OutputNamesAreResolvedWithoutChangingAnything) {
    using Kind = cli::OutputTarget::Kind;
    fs::create_directories(Path("dir"));
    WriteBytes(Path("file"), {1});
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    fs::create_symlink("file", Path("to-file"));
    fs::create_symlink("dir/missing", Path("dangling"));
    fs::create_symlink("fifo", Path("to-fifo"));
    fs::create_symlink("dir", Path("to-dir"));
    fs::create_symlink("loop-b", Path("loop-a"));
    fs::create_symlink("loop-a", Path("loop-b"));
    struct Case {
        const char* name;
        std::string output;
        Kind kind;
        std::string path;  // what is replaced or opened; "" when the name is refused
        const char* says;  // the refusal
    };
    const Case cases[] = {
        {"new", Path("new.tif"), Kind::Replace, Path("new.tif"), ""},
        {"file", Path("file"), Kind::Replace, Path("file"), ""},
        {"link", Path("to-file"), Kind::Replace, Path("file"), ""},
        {"dangling link", Path("dangling"), Kind::Replace, Path("dir/missing"), ""},
        {"fifo", Path("fifo"), Kind::Direct, Path("fifo"), ""},
        {"link to fifo", Path("to-fifo"), Kind::Direct, Path("to-fifo"), ""},
        {"device", "/dev/null", Kind::Direct, "/dev/null", ""},
        {"folder", Path("dir"), Kind::Direct, "", "it is a directory"},
        {"link to folder", Path("to-dir"), Kind::Direct, "", "it is a directory"},
        {"loop", Path("loop-a"), Kind::Direct, "", "Too many levels of symbolic links"},
        {"under a file", Path("file/x"), Kind::Direct, "", "Not a directory"},
        {"folder name", Path("dir/"), Kind::Direct, "", "not a file name"},
    };
    const std::vector<std::string> before = Files();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path.empty()) {
            try {
                cli::ResolveOutput(c.output);
                ADD_FAILURE() << "accepted";
            } catch (const cli::Failure& failure) {
                EXPECT_NE(std::string(failure.what()).find(c.says), std::string::npos) << failure.what();
            }
            continue;
        }
        const cli::OutputTarget target = cli::ResolveOutput(c.output);
        EXPECT_EQ(target.kind, c.kind);
        EXPECT_EQ(fs::path(target.path).lexically_normal(), fs::path(c.path).lexically_normal());
    }
    EXPECT_EQ(Files(), before);
}

}  // namespace
}  // namespace clitest
