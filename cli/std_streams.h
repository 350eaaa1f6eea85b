// "-" as INPUT and OUTPUT. Scan files are read and written with seeks (a
// TIFF's directory may come at either end), so standard input is first
// copied to a temporary file, and the output is made in one and copied to
// standard output once it is complete. Where the system has files without a
// name the temporary files never have one, so that nothing is left behind
// even by a killed job; elsewhere they are named files that go with the
// objects, or on an interruption.
#pragma once

#include <string>

namespace cli {

class TemporaryFile {
public:
    // A new empty file in $TMPDIR (or /tmp); `name` goes into the name of a named one.
    explicit TemporaryFile(const std::string& name);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // Open for reading and writing.
    int Descriptor() const { return descriptor_; }
    // A name to open it by.
    const std::string& Path() const { return path_; }

private:
    int descriptor_ = -1;
    std::string path_;
    bool named_ = false;
    bool watched_ = false;  // the interruption handlers remove it
};

// Copies all of standard input into a temporary file.
class SpooledInput {
public:
    SpooledInput();
    const std::string& Path() const { return file_.Path(); }

private:
    TemporaryFile file_;
};

// A temporary file whose contents Commit copies to standard output. Fails
// at once when standard output is a terminal.
class SpooledOutput {
public:
    SpooledOutput();
    // A descriptor of the file for a writer, which closes it.
    int WriterDescriptor() const;
    void Commit();

private:
    TemporaryFile file_;
};

}  // namespace cli
