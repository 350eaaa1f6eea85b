// descreen: removes the halftone screen from scanned prints, through the
// filter library's five exports.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/failure.h"
#include "cli/job.h"
#include "cli/options.h"

int main(int argc, char** argv) {
    using namespace cli;
    try {
        const CommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        switch (line.command) {
            case CommandLine::Command::Help:
                std::fputs(kUsage, stdout);
                break;
            case CommandLine::Command::Plan:
                RunPlan(line.plan);
                break;
            case CommandLine::Command::Descreen:
                RunDescreen(line.descreen);
                break;
        }
        return kExitDone;
    } catch (const Failure& failure) {
        std::fprintf(stderr, "descreen: %s\n", failure.what());
        if (failure.status() == kExitUsage) std::fprintf(stderr, "\n%s", kUsage);
        return failure.status();
    } catch (const std::bad_alloc&) {
        std::fputs("descreen: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "descreen: %s\n", error.what());
    }
    return kExitFailed;
}
