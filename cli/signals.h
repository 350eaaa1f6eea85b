// Interruptions (Ctrl-C, kill, a terminal that hangs up, a reader that goes
// away) end the command as they end any other program, dying of the same
// signal, after removing the named temporary file it is writing, if any. A
// signal that the command inherits as ignored (nohup ignores hang-ups) stays
// ignored.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>

namespace cli {

// Installs the handlers, once.
void WatchInterruptions();
// The longest name that the handlers can keep.
constexpr size_t kLongestRemovablePath = 4095;
// The file to remove if an interruption ends the command from now on; false
// (and nothing to remove) when the name is too long to keep.
bool RemoveOnInterruption(const std::string& path);
// Nothing to remove any more.
void ForgetRemoval();
// Removes the named temporary file now, if there is one: for an end that
// skips the usual clean-up (std::terminate).
void RemovePendingFile();

// Holds interruptions back while it lives; they arrive when it ends. For a
// step that must not be cut in two, such as making a file and naming it for
// removal.
class InterruptionsHeld {
public:
    InterruptionsHeld();
    ~InterruptionsHeld();
    InterruptionsHeld(const InterruptionsHeld&) = delete;
    InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

private:
    sigset_t previous_;
};

// While a scan runs, an interruption is only noted: the scan sees it, cancels
// the device and unwinds (the device closed, the temporary file removed),
// then the command dies of the signal with DieOfInterruption. A second
// interruption ends the command at once, as without a scan.
void DeferInterruptions();
void StopDeferring();
// The signal noted since DeferInterruptions, 0 when none.
int PendingInterruption();
// Ends the command of `signal`, as the interruption would have.
[[noreturn]] void DieOfInterruption(int signal);

}  // namespace cli
