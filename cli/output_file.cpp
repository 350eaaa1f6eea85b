#include "cli/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

// Temporary files are .NAME.descreen-XXXXXX, the Xs letters and digits.
constexpr char kMarker[] = ".descreen-";
constexpr size_t kMarkerLength = sizeof kMarker - 1;
constexpr size_t kSuffixLength = 6;
constexpr char kSuffixLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A temporary file that nobody has written for this long and that no process
// holds was left by a job that was killed.
constexpr time_t kStaleSeconds = 15 * 60;

bool IsTemporaryName(const std::string& name) {
    if (name.size() < 2 + kMarkerLength + kSuffixLength || name[0] != '.') return false;
    const size_t suffix = name.size() - kSuffixLength;
    if (name.compare(suffix - kMarkerLength, kMarkerLength, kMarker) != 0) return false;
    return name.find_first_not_of(kSuffixLetters, suffix) == std::string::npos;
}

// Removes the temporary files that killed jobs left in `folder`: ours (same
// owner), untouched for a while and not locked by the job that writes them.
// Anything in doubt stays.
void RemoveStaleTemporaries(const std::string& folder) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return;
    const int at = dirfd(listing);
    const time_t before = time(nullptr) - kStaleSeconds;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryName(name)) continue;
        struct stat status {};
        if (fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != geteuid() || status.st_mtime > before)
            continue;
        const int file = openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file < 0) continue;
        struct stat opened {};
        if (flock(file, LOCK_SH | LOCK_NB) == 0 && fstat(file, &opened) == 0 && opened.st_dev == status.st_dev &&
            opened.st_ino == status.st_ino)
            unlinkat(at, name.c_str(), 0);
        close(file);
    }
    closedir(listing);
}

// A file without a name in `folder`, where the system and the file system
// have them; -1 otherwise.
int OpenUnnamed(const std::string& folder) {
#ifdef O_TMPFILE
    return open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
#else
    (void)folder;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// A named temporary file `prefix` + XXXXXX with the usual permissions, which
// an interruption removes; its name goes to `name`. -1 with errno set when
// the folder takes none.
int OpenNamed(const std::string& prefix, std::string& name) {
    std::vector<char> buffer(prefix.begin(), prefix.end());
    buffer.insert(buffer.end(), kSuffixLength, 'X');
    buffer.push_back('\0');
    int descriptor = -1;
    {
        InterruptionsHeld held;
        descriptor = mkostemp(buffer.data(), O_CLOEXEC);
        if (descriptor < 0) return -1;
        name = buffer.data();
        RemoveOnInterruption(name);
    }
    // mkstemp makes the file private; the result gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    return descriptor;
}

// A file with no name, for a device: the writer writes the whole file into it
// and it is copied out at the end. It vanishes with the process however that ends.
int Spool() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    const int unnamed = OpenUnnamed(folder);
    if (unnamed >= 0) return unnamed;
    std::string name;
    const int descriptor = OpenNamed(folder + "/.descreen-spool-", name);
    if (descriptor >= 0) {
        unlink(name.c_str());
        ForgetRemoval();
    }
    return descriptor;
}

// Six letters or digits for a temporary name, different in each call. Each
// thread keeps a state of its own (files written at once with -j), seeded
// apart by the address of that state.
std::string RandomSuffix() {
    thread_local uint64_t state = 0;
    if (state == 0) {
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        state = (uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 20) ^ (uint64_t(getpid()) << 40) ^
                 uint64_t(reinterpret_cast<uintptr_t>(&state))) | 1;
    }
    std::string suffix;
    for (size_t i = 0; i < kSuffixLength; ++i) {
        // xorshift64: any spread will do, a name that is taken is only tried again.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        suffix += kSuffixLetters[state % (sizeof kSuffixLetters - 1)];
    }
    return suffix;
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

// Copies all of file `from`, from its start, to `to`; false with errno set when that fails.
bool CopyAll(int from, int to) {
    std::vector<char> block(1 << 20);
    for (off_t at = 0;;) {
        const ssize_t got = pread(from, block.data(), block.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!WriteAll(to, block.data(), size_t(got))) return false;
        at += got;
    }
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

std::string OutputFile::Prefix() const {
    return Folder(target_.path) + "/." + BaseName(target_.path) + kMarker;
}

OutputFile::OutputFile(const std::string& path, bool unnamed) : path_(path), target_(ResolveOutput(path)) {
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
            spool_ = Spool();
            if (spool_ < 0) {
                const int error = errno;
                close(descriptor_);
                Fail("cannot write " + path_ + ": no room for the file before it goes out: " + std::strerror(error));
            }
        }
        return;
    }

    const std::string folder = Folder(target_.path);
    struct stat existing {};
    replaces_ = stat(target_.path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (Prefix().size() + kSuffixLength > kLongestRemovablePath) Fail("cannot write " + path + ": the name is too long");
    RemoveStaleTemporaries(folder);
    if (unnamed) descriptor_ = OpenUnnamed(folder);
    unnamed_ = descriptor_ >= 0;
    // Where the file system refuses unnamed files, a named one; a folder that
    // takes no file at all fails here, before the job.
    if (!unnamed_) descriptor_ = OpenNamed(Prefix(), temporary_);
    if (descriptor_ < 0) FailFor(path_, errno);
    // Runs that clean the folder leave a temporary file alone while its job holds it.
    flock(descriptor_, LOCK_EX | LOCK_NB);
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

void OutputFile::StartWriteOut() {
    if (!replaces_ || descriptor_ < 0) return;
    // Hints only: a failure here changes nothing, and the close and the
    // rename still report theirs.
    if (!oldDropped_) {
        oldDropped_ = true;
        const int old = open(target_.path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (old >= 0) {
            posix_fadvise(old, 0, 0, POSIX_FADV_DONTNEED);
            close(old);
        }
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // Only the pages not yet on their way to the disk.
    sync_file_range(descriptor_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

// Gives the complete unnamed file a hidden name beside OUTPUT, from which it
// is renamed: a link cannot replace a file, a rename can.
void OutputFile::LinkUnnamed() {
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = Prefix() + RandomSuffix();
        InterruptionsHeld held;
        // Through the process's own view of the descriptor; else by the descriptor
        // itself, which the system allows only to some.
        bool linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
#ifdef AT_EMPTY_PATH
        if (!linked && errno != EEXIST) linked = linkat(descriptor_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
#endif
        if (linked) {
            // Moved, not copied: once the name is linked, nothing may fail
            // before the job knows to remove it.
            temporary_ = std::move(name);
            RemoveOnInterruption(temporary_);
            return;
        }
        if (errno != EEXIST) break;
    }
    // Neither works here: the file is copied into a named one.
    const int named = OpenNamed(Prefix(), temporary_);
    if (named < 0) FailWriting(errno);
    const bool copied = CopyAll(descriptor_, named);
    const int error = errno;
    close(descriptor_);
    descriptor_ = named;
    if (!copied) FailWriting(error);
}

void OutputFile::Commit() {
    if (spool_ >= 0 && !CopyAll(spool_, descriptor_)) FailWriting(errno);
    if (unnamed_) LinkUnnamed();
    // A file that is replaced keeps its permissions (a private file stays
    // private), and the new one is on the disk before its name takes the old
    // one's place: a crash just after the rename must not leave neither.
    struct stat replaced {};
    if (target_.kind == OutputTarget::Kind::Replace && stat(target_.path.c_str(), &replaced) == 0 &&
        S_ISREG(replaced.st_mode)) {
        if (fchmod(descriptor_, replaced.st_mode & 0777) != 0) FailWriting(errno);
        // A file system that keeps no order of its own (EINVAL, ENOTSUP) is
        // not a failed write; a write that failed on its way to the disk is.
        if (fsync(descriptor_) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP)
            FailWriting(errno);
    }
    const int descriptor = descriptor_;
    descriptor_ = -1;
    // Some file systems and devices report a failed write only when the file is closed.
    if (close(descriptor) != 0 && errno != EINTR) FailWriting(errno);
    if (target_.kind == OutputTarget::Kind::Replace && rename(temporary_.c_str(), target_.path.c_str()) != 0)
        FailWriting(errno);
    ForgetRemoval();
    committed_ = true;
}

}  // namespace cli
