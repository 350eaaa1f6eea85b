// Where OUTPUT's bytes go. A file (new, or one that OUTPUT or its links
// name) is written to a temporary file beside it, which takes its name only
// when complete, so a failed or interrupted job leaves no partial file behind
// and an older file stays as it was. Where the system has files without a
// name, the temporary file has none until it is complete, so that not even a
// killed process leaves a part behind; elsewhere it is a hidden
// .NAME.descreen-XXXXXX, and the next run in that folder removes the ones
// that killed jobs left. A device or FIFO is written directly and never
// replaced.
#pragma once

#include <string>

namespace cli {

struct OutputTarget {
    enum class Kind {
        Replace,  // `path` is a file, or the name of a new one: a temporary file is renamed over it
        Direct,   // `path` is opened and written as it is (a device, a FIFO)
    };
    Kind kind;
    std::string path;
};

// Decides how OUTPUT is written, changing nothing. A symbolic link leads to
// the file it ends at (made if missing), and that file is replaced, the link
// kept. Fails for a folder or a name that cannot be reached.
OutputTarget ResolveOutput(const std::string& path);

class OutputFile {
public:
    // Opens where the bytes go; fails when that cannot be written. Tests give
    // `unnamed` false for the hidden temporary file of systems without unnamed ones.
    explicit OutputFile(const std::string& path, bool unnamed = true);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // A descriptor for the writer to write the whole file through, from its
    // start; the writer owns it and closes it.
    int WriterDescriptor();
    // When the file replaces one that exists, does beforehand what Commit
    // would otherwise do at the end of the job, on the thread that calls it
    // (the writer's): starts writing what has been written so far out to
    // the disk, without waiting for it (Commit flushes the new file before
    // the rename, and a file system such as ext4 writes it out at a rename
    // over another anyway), and, the first time, drops the old file's pages
    // from memory, which the rename would free (its bytes stay as they are
    // until then). Nothing otherwise.
    void StartWriteOut();
    // Delivers the complete file to OUTPUT.
    void Commit();

private:
    [[noreturn]] void FailWriting(int error) const;

    std::string path_;  // OUTPUT as given, the name that messages use
    OutputTarget target_;
    // The temporary file's name before its last six letters.
    std::string Prefix() const;
    void LinkUnnamed();

    int descriptor_ = -1;  // the temporary file, or the device written directly
    int spool_ = -1;       // a device is written from this unnamed file at the end
    bool unnamed_ = false;  // the temporary file has no name yet
    bool replaces_ = false;  // it will replace a file that exists
    bool oldDropped_ = false;  // that file's pages were dropped
    std::string temporary_;  // its name, once it has one
    bool committed_ = false;
};

}  // namespace cli
