// The progress bar on standard error, drawn only when standard error is a
// terminal (and the user did not ask for quiet).
#pragma once

#include <cstdint>
#include <string>

namespace cli {

class Progress {
public:
    // With a `unit`, the bar is followed by the count ("120/400 lines").
    Progress(bool wanted, std::string label, std::string unit = "");
    ~Progress();

    // `done` of `total` units are made; redraws when the bar changes.
    void Update(uint64_t done, uint64_t total);
    // Ends the bar with its line, or wipes it (before an error message).
    void Finish();
    void Clear();

private:
    bool shown_;
    bool drawn_ = false;
    int lastPercent_ = -1;
    std::string label_, unit_;
};

}  // namespace cli
