// Runs the filter library as a scanning host does: loads it by path, plans
// the job, hands the scan over band by band and collects the output lines.
#pragma once

#include <string>

#include "image.h"

namespace quality {

struct LibraryJob {
    int scannerResolution = 1200;
    int ruling = 150;
    int outputResolution = 300;
    int outputWidth = 0;
    int outputLines = 0;
};

class FilterLibrary {
public:
    // Loads the library at `path`; Loaded() says whether it worked.
    explicit FilterLibrary(const std::string& path);
    ~FilterLibrary();
    FilterLibrary(const FilterLibrary&) = delete;
    FilterLibrary& operator=(const FilterLibrary&) = delete;

    bool Loaded() const { return parameter_ != nullptr; }
    // The scan resolution and size the library plans for the job, and
    // whether it takes the blur path; false when it refuses the job.
    bool Plan(const LibraryJob& job, int channels, int bits, int* scanResolution, int* scanWidth, int* scanLines) const;
    // Runs the job on a scan made as planned (8 or 12 bits); an empty raster when
    // the library refuses a step.
    Raster Run(const LibraryJob& job, const Raster& scan) const;

private:
    void* handle_ = nullptr;
    void* parameter_ = nullptr;
    void* start_ = nullptr;
    void* advance_ = nullptr;
    void* finish_ = nullptr;
};

// The filter library beside this program's build: ../lib/libhtone32.so
// from the program's own folder.
std::string DefaultLibraryPath();

}  // namespace quality
