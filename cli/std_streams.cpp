#include "cli/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/failure.h"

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
    std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/descreen-" + name + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int descriptor = mkstemp(buffer.data());
    if (descriptor < 0) Fail("cannot make a temporary file for " + name + ": " + std::strerror(errno));
    close(descriptor);
    path_ = buffer.data();
}

TemporaryFile::~TemporaryFile() { unlink(path_.c_str()); }

SpooledInput::SpooledInput() : file_("stdin") {
    if (isatty(STDIN_FILENO)) FailUsage("standard input is a terminal; pipe a scan into INPUT -");
    const int out = open(file_.Path().c_str(), O_WRONLY | O_TRUNC);
    if (out < 0) Fail("cannot copy standard input: " + std::string(std::strerror(errno)));
    const bool copied = CopyAll(STDIN_FILENO, out);
    const int error = errno;
    if (close(out) != 0 || !copied) Fail("cannot copy standard input: " + std::string(std::strerror(copied ? errno : error)));
}

SpooledOutput::SpooledOutput() : file_("stdout") {
    if (isatty(STDOUT_FILENO)) FailUsage("standard output is a terminal; redirect it to a file or a pipe for OUTPUT -");
}

void SpooledOutput::Commit() {
    const int in = open(file_.Path().c_str(), O_RDONLY);
    if (in < 0) Fail("cannot write standard output: " + std::string(std::strerror(errno)));
    const bool copied = CopyAll(in, STDOUT_FILENO);
    const int error = errno;
    close(in);
    if (!copied) Fail("cannot write standard output: " + std::string(std::strerror(error)));
}

}  // namespace cli
