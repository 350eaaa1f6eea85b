/*
 * Draws a one-line bar on standard error by rewriting the same line after a carriage return.
 * Update redraws only when the whole percentage changes, Finish keeps the line, and Clear, which
 * the destructor calls, wipes a bar not yet finished.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

namespace cli {

namespace {
constexpr int kBarWidth = 30;
}

Progress::Progress(bool wanted, std::string label, std::string unit)
    : shown_(wanted && isatty(STDERR_FILENO)), label_(std::move(label)), unit_(std::move(unit)) {}

Progress::~Progress() { Clear(); }

void Progress::Update(uint64_t done, uint64_t total) {
    if (!shown_ || total == 0) return;
    // An overshoot is held at 100, so the bar never overfills; 45 of 120 gives 37 percent, which
    // fills 11 of the 30 cells.
    const int percent = int(done >= total ? 100 : done * 100 / total);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    char bar[kBarWidth + 1];
    const int filled = percent * kBarWidth / 100;
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    if (unit_.empty()) std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar, percent);
    else
        std::fprintf(stderr, "\r%s [%s] %3d%% %llu/%llu %s", label_.c_str(), bar, percent, (unsigned long long)done,
                     (unsigned long long)total, unit_.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Finish() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
}

void Progress::Clear() {
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
}

}  // namespace cli
