/*
 * Puts seekable files between the program and its pipes. SpooledInput drains standard input while
 * it is constructed, so its path is complete once the object exists. SpooledOutput hands a writer
 * a duplicate descriptor and passes nothing on until Commit, which must come after the writer has
 * finished.
 */
#include "cli/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/failure.h"
#include "cli/signals.h"

namespace cli {
namespace {

// Copies `from` to `to` to the end; false with errno set on a failure.
bool CopyAll(int from, int to) {
    std::vector<char> buffer(1 << 16);
    while (true) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A pipe may take less than offered: if 4096 of 65536 bytes go out, the next write starts
        // at 4096 with 61440 left.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, buffer.data() + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += put;
        }
    }
}

}  // namespace

TemporaryFile::TemporaryFile(const std::string& name) {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the named file would land in the root folder.
    const std::string where = folder != nullptr && *folder != '\0' ? folder : "/tmp";
#ifdef O_TMPFILE
    descriptor_ = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor_ >= 0) {
        // The readers open files by name: the process's own name for the descriptor.
        path_ = "/proc/self/fd/" + std::to_string(descriptor_);
        // Without a usable /proc the nameless file cannot be opened by name, so it is given up for
        // a named one.
        if (access(path_.c_str(), R_OK) == 0) return;
        close(descriptor_);
        descriptor_ = -1;
    }
#endif
    std::string pattern = where + "/descreen-" + name + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    {
        // Made and named for removal in one step that no interruption cuts in two.
        InterruptionsHeld held;
        descriptor_ = mkstemp(buffer.data());
        if (descriptor_ >= 0) watched_ = RemoveOnInterruption(buffer.data());
    }
    if (descriptor_ < 0) Fail("cannot make a temporary file for " + name + ": " + std::strerror(errno));
    path_ = buffer.data();
    named_ = true;
}

TemporaryFile::~TemporaryFile() {
    close(descriptor_);
    if (named_) {
        // Unlinked before it is forgotten: an interruption between the two finds the name still
        // registered.
        unlink(path_.c_str());
        if (watched_) ForgetRemoval();
    }
}

SpooledInput::SpooledInput() : file_("stdin") {
    if (isatty(STDIN_FILENO)) FailUsage("standard input is a terminal; pipe a scan into INPUT -");
    if (!CopyAll(STDIN_FILENO, file_.Descriptor())) Fail("cannot copy standard input: " + std::string(std::strerror(errno)));
}

SpooledOutput::SpooledOutput() : file_("stdout") {
    if (isatty(STDOUT_FILENO)) FailUsage("standard output is a terminal; redirect it to a file or a pipe for OUTPUT -");
}

int SpooledOutput::WriterDescriptor() const {
    // The writer closes its duplicate, which leaves file_ open for Commit.
    const int descriptor = dup(file_.Descriptor());
    if (descriptor < 0) Fail("cannot write standard output: " + std::string(std::strerror(errno)));
    return descriptor;
}

void SpooledOutput::Commit() {
    // Duplicates share one file offset, so it stands where the writer left it and must go back to
    // 0 before copying.
    if (lseek(file_.Descriptor(), 0, SEEK_SET) != 0 || !CopyAll(file_.Descriptor(), STDOUT_FILENO))
        Fail("cannot write standard output: " + std::string(std::strerror(errno)));
}

}  // namespace cli
