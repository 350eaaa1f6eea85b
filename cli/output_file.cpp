#include "cli/output_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/failure.h"
#include "cli/signals.h"

namespace cli {
namespace {

std::string Folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void FailFor(const std::string& path, int error) {
    Fail("cannot write " + path + ": " + std::strerror(error));
}

std::string ReadLink(const std::string& path) {
    std::vector<char> buffer(256);
    while (true) {
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) return {};
        if (size_t(length) < buffer.size()) return std::string(buffer.data(), size_t(length));
        buffer.resize(buffer.size() * 2);
    }
}

// The most links followed from one name, as the system allows on a path.
constexpr int kMaxLinks = 40;

// A file with no name, for a device that cannot seek: the writer writes the
// whole file into it and it is copied out at the end. It vanishes with the
// process however that ends.
int UnnamedFile() {
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/.descreen-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int descriptor = mkostemp(buffer.data(), O_CLOEXEC);
    if (descriptor >= 0) unlink(buffer.data());
    return descriptor;
}

// Writes all `size` bytes of `data`; false with errno set when the device refuses.
bool WriteAll(int descriptor, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t wrote = write(descriptor, data, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote == 0) errno = EIO;
        if (wrote <= 0) return false;
        data += wrote;
        size -= size_t(wrote);
    }
    return true;
}

}  // namespace

OutputTarget ResolveOutput(const std::string& path) {
    if (path.empty() || path.back() == '/') Fail("cannot write \"" + path + "\": not a file name");
    struct stat followed {};
    const bool exists = stat(path.c_str(), &followed) == 0;
    if (!exists && errno != ENOENT) FailFor(path, errno);
    if (exists && S_ISDIR(followed.st_mode)) Fail("cannot write " + path + ": it is a directory");
    if (exists && !S_ISREG(followed.st_mode)) return {OutputTarget::Kind::Direct, path};

    // A file, or none yet: follow the links of the last name to the file that is replaced.
    std::string name = path;
    for (int links = 0;; ++links) {
        struct stat status {};
        if (lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
        const std::string to = ReadLink(name);
        if (to.empty()) FailFor(path, errno);
        if (links == kMaxLinks) FailFor(path, ELOOP);
        name = to[0] == '/' ? to : Folder(name) + "/" + to;
    }
    if (!exists) return {OutputTarget::Kind::Replace, name};
    struct stat found {};
    if (lstat(name.c_str(), &found) == 0 && found.st_dev == followed.st_dev && found.st_ino == followed.st_ino)
        return {OutputTarget::Kind::Replace, name};
    // A file that the links reach by no name (an open descriptor of a process, such
    // as /dev/stdout on a deleted file) can only be written where it is.
    return {OutputTarget::Kind::Direct, path};
}

OutputFile::OutputFile(const std::string& path) : path_(path), target_(ResolveOutput(path)) {
    WatchInterruptions();
    if (target_.kind == OutputTarget::Kind::Direct) {
        struct stat status {};
        const bool regular = stat(target_.path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
        // This waits for a reader when OUTPUT is a FIFO, as the shell's redirection would.
        descriptor_ = open(target_.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (regular ? O_TRUNC : 0));
        if (descriptor_ < 0) FailFor(path_, errno);
        // The writers go back to what they wrote (a TIFF's header points at its
        // directory) and check where each write lands, which a FIFO, a terminal or
        // /dev/null cannot do: a device gets the file once it is complete.
        if (!regular) {
            spool_ = UnnamedFile();
            if (spool_ < 0) {
                const int error = errno;
                close(descriptor_);
                Fail("cannot write " + path_ + ": no room for the file before it goes out: " + std::strerror(error));
            }
        }
        return;
    }

    std::string name = Folder(target_.path) + "/." + BaseName(target_.path) + ".descreen-XXXXXX";
    if (name.size() > kLongestRemovablePath) Fail("cannot write " + path + ": the name is too long");
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    descriptor_ = mkostemp(buffer.data(), O_CLOEXEC);
    if (descriptor_ < 0) FailFor(path_, errno);
    temporary_ = buffer.data();
    RemoveOnInterruption(temporary_);
    // mkstemp makes the file private; the result gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor_, 0666 & ~mask);
}

OutputFile::~OutputFile() {
    if (spool_ >= 0) close(spool_);
    if (descriptor_ >= 0) close(descriptor_);
    if (!committed_ && !temporary_.empty()) {
        ForgetRemoval();
        unlink(temporary_.c_str());
    }
}

void OutputFile::FailWriting(int error) const { FailFor(path_, error); }

int OutputFile::WriterDescriptor() {
    const int descriptor = fcntl(spool_ >= 0 ? spool_ : descriptor_, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) FailWriting(errno);
    return descriptor;
}

void OutputFile::Commit() {
    if (spool_ >= 0) {
        std::vector<char> block(1 << 20);
        for (off_t at = 0;;) {
            const ssize_t got = pread(spool_, block.data(), block.size(), at);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) FailWriting(errno);
            if (got == 0) break;
            if (!WriteAll(descriptor_, block.data(), size_t(got))) FailWriting(errno);
            at += got;
        }
    }
    const int descriptor = descriptor_;
    descriptor_ = -1;
    // A device can report a failed write only when it is closed.
    if (close(descriptor) != 0 && errno != EINTR) FailWriting(errno);
    if (target_.kind == OutputTarget::Kind::Replace && rename(temporary_.c_str(), target_.path.c_str()) != 0)
        FailWriting(errno);
    ForgetRemoval();
    committed_ = true;
}

}  // namespace cli
