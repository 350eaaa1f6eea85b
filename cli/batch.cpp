// Many files: each input's output is named from the input, the files are
// descreened one after the other (or -j N at once, each in a process of its
// own, since the filter runs one job at a time per process), a failure is
// reported and the rest go on, and a summary ends the run.
#include "cli/batch.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "cli/failure.h"
#include "cli/job.h"

namespace cli {
namespace {

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// `path` without its extension, if it has one.
std::string Stem(const std::string& path) {
    const size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return path;
    return path.substr(0, dot);
}

std::string Extension(const std::string& path) { return path.substr(Stem(path).size()); }

const char* ExtensionOf(FileFormat format) {
    return format == FileFormat::Tiff ? ".tif" : format == FileFormat::Png ? ".png" : ".jpg";
}

bool Exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

// The output of `input` in a run of many: in the -o folder, or beside the
// input, with the --suffix before the extension (or as the whole ending when
// it has an image extension of its own); --format sets the extension.
std::string OutputFor(const DescreenOptions& options, const std::string& input) {
    std::string stem = Stem(input);
    if (!options.outputFolder.empty()) stem = options.outputFolder + "/" + BaseName(stem);
    if (FormatOfName(options.suffix)) return stem + options.suffix;
    const std::string extension = options.format ? ExtensionOf(*options.format) : Extension(input);
    return stem + options.suffix + extension;
}

class Summary {
public:
    explicit Summary(size_t files) : files_(files), start_(std::chrono::steady_clock::now()) {}
    void Done() { ++done_; }
    void Failed() { ++failed_; }
    void Skipped() { ++skipped_; }
    size_t Finished() const { return done_ + failed_ + skipped_; }
    bool AnyFailed() const { return failed_ > 0; }
    void Print() const {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::fprintf(stderr, "descreen: %zu of %zu files done, %zu failed", done_, files_, failed_);
        if (skipped_ > 0) std::fprintf(stderr, ", %zu skipped (already there)", skipped_);
        std::fprintf(stderr, ", %.1f seconds\n", seconds);
    }

private:
    size_t files_, done_ = 0, failed_ = 0, skipped_ = 0;
    std::chrono::steady_clock::time_point start_;
};

// One line on the terminal naming the file in hand, when wanted.
class StatusLine {
public:
    explicit StatusLine(bool wanted) : shown_(wanted && isatty(STDERR_FILENO)) {}
    void Show(const std::string& text) {
        if (!shown_) return;
        std::fprintf(stderr, "\r\033[K%s", text.c_str());
        std::fflush(stderr);
    }
    void Clear() {
        if (shown_) std::fputs("\r\033[K", stderr);
    }

private:
    bool shown_;
};

void Report(const Failure& failure) {
    if (isatty(STDERR_FILENO)) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "descreen: %s\n", failure.what());
}

// Runs one file in this process; false when it failed (and was reported).
bool RunOne(const DescreenOptions& options, const std::string& input, const std::string& output, const std::string& label) {
    try {
        DescreenFile(options, input, output, label, false);
        return true;
    } catch (const Failure& failure) {
        Report(failure);
    } catch (const std::exception& error) {
        Report(Failure(kExitFailed, input + ": " + error.what()));
    }
    return false;
}

}  // namespace

int RunDescreen(const DescreenOptions& options) {
    const bool many = !options.outputFolder.empty() || !options.suffix.empty();
    if (!many) {
        if (options.keepExisting && options.output != "-" && Exists(HasPagePattern(options.output) ? PagePath(options.output, 0) : options.output)) {
            std::fprintf(stderr, "descreen: %s is already there; left as it is (--keep-existing)\n", options.output.c_str());
            return kExitDone;
        }
        const std::string& input = options.inputs[0];
        DescreenFile(options, input, options.output, input == "-" ? "standard input" : BaseName(input), true);
        return kExitDone;
    }

    if (!options.outputFolder.empty()) {
        struct stat status {};
        if (stat(options.outputFolder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            Fail("-o " + options.outputFolder + ": no such folder");
    }
    std::vector<std::pair<std::string, std::string>> work;
    std::map<std::string, std::string> taken;  // output -> input
    for (const std::string& input : options.inputs) {
        if (input == "-") FailUsage("standard input (-) is for one INPUT and OUTPUT only");
        const std::string output = OutputFor(options, input);
        if (output == input) FailUsage(input + " would be its own output; give -o DIR or --suffix");
        const auto [at, fresh] = taken.emplace(output, input);
        if (!fresh) FailUsage(at->second + " and " + input + " would both be written to " + output);
        work.emplace_back(input, output);
    }

    Summary summary(work.size());
    StatusLine status(!options.quiet);
    DescreenOptions quiet = options;
    quiet.quiet = options.quiet || options.jobs > 1;  // bars of files at once would overwrite each other
    std::map<pid_t, size_t> running;
    auto reap = [&](bool block) {
        int code = 0;
        const pid_t child = waitpid(-1, &code, block ? 0 : WNOHANG);
        if (child <= 0) return false;
        running.erase(child);
        if (WIFEXITED(code) && WEXITSTATUS(code) == 0) summary.Done();
        else summary.Failed();
        return true;
    };
    for (size_t i = 0; i < work.size(); ++i) {
        const auto& [input, output] = work[i];
        char count[48];
        std::snprintf(count, sizeof count, "[%zu/%zu] ", i + 1, work.size());
        const std::string label = count + input;
        if (options.keepExisting && Exists(output)) {
            summary.Skipped();
            continue;
        }
        if (options.jobs <= 1) {
            if (RunOne(quiet, input, output, label)) summary.Done();
            else summary.Failed();
            continue;
        }
        while (running.size() >= options.jobs) reap(true);
        status.Show(label);
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child < 0) {
            Report(Failure(kExitFailed, input + ": cannot start a process for it"));
            summary.Failed();
            continue;
        }
        if (child == 0) _exit(RunOne(quiet, input, output, label) ? 0 : 1);
        running.emplace(child, i);
    }
    while (!running.empty() && reap(true)) {
    }
    status.Clear();
    if (!options.quiet) summary.Print();
    return summary.AnyFailed() ? kExitFailed : kExitDone;
}

}  // namespace cli
