#include "cli/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/failure.h"

namespace cli {
namespace {

// The temporary file to remove if the process is interrupted (one at a time).
char pendingPath[4096];
volatile sig_atomic_t pending = 0;

extern "C" void RemovePendingAndExit(int signal) {
    if (pending) unlink(pendingPath);
    // Die of the same signal, as the shell expects.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void WatchSignals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, RemovePendingAndExit);
}

std::string Folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) Fail("cannot write " + path + ": it is a directory");
    if (path.empty() || path.back() == '/') Fail("cannot write \"" + path + "\": not a file name");

    std::string name = Folder(path) + "/." + BaseName(path) + ".descreen-XXXXXX";
    if (name.size() >= sizeof pendingPath) Fail("cannot write " + path + ": the name is too long");
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    WatchSignals();
    const int descriptor = mkstemp(buffer.data());
    if (descriptor < 0) Fail("cannot write " + path + ": " + std::strerror(errno));
    temporary_ = buffer.data();
    std::memcpy(pendingPath, temporary_.c_str(), temporary_.size() + 1);
    pending = 1;
    // mkstemp makes the file private; the result gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    close(descriptor);
}

OutputFile::~OutputFile() {
    if (!committed_) {
        pending = 0;
        unlink(temporary_.c_str());
    }
}

void OutputFile::Commit() {
    if (rename(temporary_.c_str(), path_.c_str()) != 0) Fail("cannot write " + path_ + ": " + std::strerror(errno));
    pending = 0;
    committed_ = true;
}

}  // namespace cli
