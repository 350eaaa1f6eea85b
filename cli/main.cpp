// descreen: removes the halftone screen from scanned prints, through the
// filter library's five exports.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/failure.h"
#include "cli/signals.h"

namespace {

// An exception that reaches a function that may not throw (an allocation that
// fails inside a library's noexcept code, say) ends the program through
// std::terminate, which would abort with a core dump and leave the named
// temporary file behind. End it as any other failure instead: one line, the
// temporary file removed, exit status 1.
[[noreturn]] void EndOnUncaught() {
    const char* line = "descreen: internal error\n";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            line = "descreen: out of memory\n";
        } catch (...) {
        }
    }
    cli::RemovePendingFile();
    // write(2), not stdio: the heap may be exhausted.
    [[maybe_unused]] ssize_t written = write(STDERR_FILENO, line, std::char_traits<char>::length(line));
    _exit(cli::kExitFailed);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace cli;
    std::set_terminate(EndOnUncaught);
    try {
        return RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Failure& failure) {
        std::fprintf(stderr, "descreen: %s\n", failure.what());
        return failure.status();
    } catch (const std::bad_alloc&) {
        std::fputs("descreen: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "descreen: %s\n", error.what());
    }
    return kExitFailed;
}
