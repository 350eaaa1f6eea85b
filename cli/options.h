// The command line: the two commands, their flags, and the usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/prefilter_choice.h"

namespace cli {

// descreen INPUT OUTPUT --screen LPI --dpi DPI [...]
struct DescreenOptions {
    std::string input, output;
    uint16_t screen = 0;      // lines per inch of the print
    uint16_t dpi = 0;         // output resolution
    uint16_t method = 2;
    std::optional<uint16_t> scannerDpi;   // overrides the file's resolution
    std::optional<uint32_t> bandLines;    // source band proposed to the filter
    PrefilterChoice prefilter = PrefilterChoice::Auto;
    bool quiet = false;
};

enum class SizeUnit { Pixels, Inches, Millimetres };

// descreen plan --scanner-dpi S --screen R --dpi O --size WxH[in|mm|px]
struct PlanOptions {
    uint16_t scannerDpi = 0, screen = 0, dpi = 0;
    uint16_t method = 2;
    double width = 0, height = 0;
    SizeUnit unit = SizeUnit::Pixels;
};

struct CommandLine {
    enum class Command { Help, Descreen, Plan } command = Command::Help;
    DescreenOptions descreen;
    PlanOptions plan;
};

// Parses argv (without the program name); bad flags throw a usage Failure.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

extern const char kUsage[];

}  // namespace cli
