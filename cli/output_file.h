// The output goes to a temporary file beside OUTPUT and takes OUTPUT's name
// only when it is complete, so a failed or interrupted job leaves no partial
// file behind (and an older OUTPUT stays as it was).
#pragma once

#include <string>

namespace cli {

class OutputFile {
public:
    // Creates the temporary file; fails when OUTPUT's folder is not writable.
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Where the writer writes.
    const std::string& TemporaryPath() const { return temporary_; }
    // Gives the complete file OUTPUT's name.
    void Commit();

private:
    std::string path_, temporary_;
    bool committed_ = false;
};

}  // namespace cli
