// The resolutions a scanner offers, as its resolution option describes
// them: a list of values or a range (from, to, in steps), and the choices
// that the scan makes from them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cli::sane {

struct Resolutions {
    std::vector<double> list;              // the offered values, when the option has a list
    double low = 0, high = 0, step = 0;    // the range, when it has none (step 0: any value)

    // The highest resolution offered: the scanner resolution the filter plans with.
    double Best() const;
    // The lowest offered resolution at or above `dpi`, if any.
    std::optional<double> AtOrAbove(double dpi) const;
    // The offer in words, for messages: "75, 150, 300" or "1 to 1200 dpi in steps of 1".
    std::string Describe() const;
};

}  // namespace cli::sane
