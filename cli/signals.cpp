#include "cli/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace cli {
namespace {

// The handler may run at any moment: the name lives in a fixed buffer that is
// only read while `pending` is set.
char pendingPath[kLongestRemovablePath + 1];
volatile sig_atomic_t pending = 0;
// Set while a scan would rather unwind than die; the first interruption then lands in `noted`.
volatile sig_atomic_t deferring = 0;
volatile sig_atomic_t noted = 0;

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void RemovePendingAndDie(int signal) {
    if (deferring && noted == 0) {
        noted = signal;
        return;
    }
    if (pending) unlink(pendingPath);
    // The signal is blocked while its handler runs: raised again with the
    // default action, it ends the process as soon as the handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

}  // namespace

void WatchInterruptions() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = RemovePendingAndDie;
    // One interruption at a time.
    sigemptyset(&action.sa_mask);
    for (int signal : kInterruptions) sigaddset(&action.sa_mask, signal);
    for (int signal : kInterruptions) {
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

bool RemoveOnInterruption(const std::string& path) {
    pending = 0;
    if (path.size() > kLongestRemovablePath) return false;
    std::memcpy(pendingPath, path.c_str(), path.size() + 1);
    pending = 1;
    return true;
}

void ForgetRemoval() { pending = 0; }

void RemovePendingFile() {
    if (pending) unlink(pendingPath);
    pending = 0;
}

InterruptionsHeld::InterruptionsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kInterruptions) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &previous_);
}

InterruptionsHeld::~InterruptionsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void DeferInterruptions() {
    WatchInterruptions();
    noted = 0;
    deferring = 1;
}

void StopDeferring() { deferring = 0; }

int PendingInterruption() { return noted; }

void DieOfInterruption(int signal) {
    deferring = 0;
    std::fflush(stderr);
    RemovePendingAndDie(signal);
    // The signal is raised with its default action, which ends the process;
    // one that cannot (its default is to be ignored) leaves the usual way.
    _exit(128 + signal);
}

}  // namespace cli
