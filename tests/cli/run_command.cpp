/*
 * Starts a child process with its standard streams redirected, waits for it to end and returns its
 * exit code with what it wrote. Run sends the output to temporary files and reads them once the
 * child is gone, while DescreenOnTerminal gives the child a pseudo-terminal as standard error and
 * has to read it while the child runs. Both start the child through Spawn and translate the wait
 * status with ExitCode; a child that could not start leaves exitCode at -1. CommandTest empties a
 * folder for each test before the test body runs.
 */
#include "tests/cli/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace clitest {
namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts `program` with `args` and the given redirections; 0 when it could not start.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const posix_spawn_file_actions_t& actions) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `all`, so `all` must be complete before this loop and
    // outlive the posix_spawn call.
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    return posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ) == 0 ? child : 0;
}

// A child killed by a signal gives 128 plus the signal's number, as shells do: signal 9 becomes
// 137.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

int RunResult::ErrorLines() const { return int(std::count(err.begin(), err.end(), '\n')); }

RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
    // The process id keeps test programs running at the same time apart. Calls within one process
    // share both paths, so they must not overlap.
    const std::string outPath = std::filesystem::temp_directory_path() / ("descreen-test-out-" + std::to_string(getpid()));
    const std::string errPath = outPath + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    RunResult result;
    if (const pid_t child = Spawn(program, args, actions)) {
        int status = 0;
        // The files are complete only after the child has ended, so the wait comes before Slurp.
        waitpid(child, &status, 0);
        result.exitCode = ExitCode(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return result;
}

RunResult Descreen(const std::vector<std::string>& args, const std::string& input) { return Run(DESCREEN_COMMAND, args, input); }

RunResult DescreenOnTerminal(const std::vector<std::string>& args) {
    RunResult result;
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, ptsname(terminal), O_RDWR | O_NOCTTY, 0);
    if (const pid_t child = Spawn(DESCREEN_COMMAND, args, actions)) {
        // Read as the command writes, so that it never waits on a full terminal.
        int status = 0;
        bool running = true;
        while (true) {
            pollfd ready{terminal, POLLIN, 0};
            // The 50 ms limit lets the loop get to waitpid even when the child writes nothing.
            if (poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN)) {
                char buffer[4096];
                const ssize_t got = read(terminal, buffer, sizeof buffer);
                if (got > 0) {
                    result.err.append(buffer, size_t(got));
                    continue;
                }
            }
            // The child's end is noticed only after a poll that brought no data, and the loop then
            // polls again, so output written between the two is still collected before this break.
            if (!running) break;
            if (waitpid(child, &status, WNOHANG) == child) running = false;
        }
        result.exitCode = ExitCode(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(terminal);
    return result;
}

void CommandTest::SetUp() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // Parameterized tests have slashes in their names, which would otherwise make nested folders.
    std::replace(name.begin(), name.end(), '/', '_');
    folder_ = (std::filesystem::current_path() / "cli-scratch" / name).string();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
}

std::vector<std::string> CommandTest::Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, and tests compare the list as a whole.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace clitest
