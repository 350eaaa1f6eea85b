// descreen: removes the halftone screen from scanned prints, through the
// filter library's five exports.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/failure.h"

int main(int argc, char** argv) {
    using namespace cli;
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
