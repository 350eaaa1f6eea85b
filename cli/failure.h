// How the command reports what went wrong: a Failure carries one line of
// text and the exit status that goes with it. Only the command itself throws
// and catches them; nothing crosses into the filter library.
#pragma once

#include <stdexcept>
#include <string>

namespace cli {

enum ExitStatus : int {
    kExitDone = 0,
    kExitFailed = 1,  // bad input, unwritable output, refused job
    kExitUsage = 2,   // bad flags
};

class Failure : public std::runtime_error {
public:
    Failure(ExitStatus status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    ExitStatus status() const { return status_; }

private:
    ExitStatus status_;
};

// A job that cannot be done: bad input, refused plan, output not writable.
[[noreturn]] inline void Fail(const std::string& message) { throw Failure(kExitFailed, message); }
// A command line that does not make sense.
[[noreturn]] inline void FailUsage(const std::string& message) { throw Failure(kExitUsage, message); }

}  // namespace cli
