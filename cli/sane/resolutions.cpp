#include "cli/sane/resolutions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace cli::sane {
namespace {

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

double Resolutions::Best() const {
    if (!list.empty()) return *std::max_element(list.begin(), list.end());
    if (step <= 0) return high;
    // The last step at or below the top (a range need not end on a step).
    return low + std::floor((high - low) / step + 1e-9) * step;
}

std::optional<double> Resolutions::AtOrAbove(double dpi) const {
    if (!list.empty()) {
        std::optional<double> best;
        for (double value : list)
            if (value >= dpi && (!best || value < *best)) best = value;
        return best;
    }
    if (dpi > high) return std::nullopt;
    if (dpi <= low) return low;
    if (step <= 0) return dpi;
    // The first step of the range at or above `dpi`; a hair of tolerance keeps
    // a value that lies on a step (as fixed-point steps do only nearly) on it.
    const double steps = std::ceil((dpi - low) / step - 1e-9);
    const double value = low + steps * step;
    return value <= high + 1e-9 ? std::optional<double>(value) : std::nullopt;
}

std::string Resolutions::Describe() const {
    if (list.empty()) {
        std::string text = Number(low) + " to " + Number(high) + " dpi";
        if (step > 0) text += " in steps of " + Number(step);
        return text;
    }
    std::string text;
    for (double value : list) text += (text.empty() ? "" : ", ") + Number(value);
    return text + " dpi";
}

}  // namespace cli::sane
