// "-" as INPUT and OUTPUT. Scan files are read and written with seeks (a
// TIFF's directory may come at either end), so standard input is first
// copied to a temporary file, and the output is made in one and copied to
// standard output once it is complete. Both temporary files go when the
// objects do.
#pragma once

#include <string>

namespace cli {

class TemporaryFile {
public:
    // A new empty file in $TMPDIR (or /tmp), with `name` in its name.
    explicit TemporaryFile(const std::string& name);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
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
    const std::string& Path() const { return file_.Path(); }
    void Commit();

private:
    TemporaryFile file_;
};

}  // namespace cli
