#include "cli/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "cli/failure.h"

namespace cli {

const char kUsage[] =
    "usage: descreen INPUT OUTPUT --screen LPI --dpi DPI [--method 1|2] [--scanner-dpi DPI]\n"
    "                [--band-lines N] [--prefilter auto|on|off] [--quiet]\n"
    "       descreen plan --scanner-dpi DPI --screen LPI --dpi DPI --size WIDTHxHEIGHT[in|mm|px]\n"
    "                [--method 1|2]\n"
    "       descreen --help\n"
    "\n"
    "Removes the halftone screen from a scanned print and resamples the scan to\n"
    "the resolution you want. INPUT is a TIFF or PNG scan, gray or RGB, 8 or 16\n"
    "bits (1-bit and palette images are expanded); OUTPUT gets the same format,\n"
    "bit depth, colour profile and orientation, at the new resolution.\n"
    "\n"
    "  --screen LPI        screen ruling of the printed page, in lines per inch\n"
    "                      (newspapers 65-100, magazines 133-150, art books 175+)\n"
    "  --dpi DPI           resolution of the result, in dots per inch\n"
    "  --method 1|2        1: leave out and repeat pixels; 2: average and\n"
    "                      interpolate (the default)\n"
    "  --scanner-dpi DPI   resolution of the scan, when the file has none or a\n"
    "                      wrong one\n"
    "  --band-lines N      scan lines handed to the filter at a time; more than\n"
    "                      the filter's own band (32 lines on most jobs)\n"
    "  --prefilter auto|on|off\n"
    "                      blur the scan at the screen period before the filter\n"
    "                      sees it; auto (the default) does on direct-path\n"
    "                      plans, where the filter itself does not blur\n"
    "  --quiet             no progress bar\n"
    "\n"
    "descreen plan tells how a page of the given size will be scanned: the path\n"
    "the filter takes, the scan resolution and size, the scale, the screen period\n"
    "and the band heights. A size in px counts pixels at the scanner resolution.\n"
    "\n"
    "Exit status: 0 done, 1 bad input or refused job, 2 bad command line.\n";

namespace {

// An integer flag value within [low, high].
uint32_t ParseCount(const std::string& flag, const std::string& text, uint32_t low, uint32_t high) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || errno != 0 || *end != '\0' || value < low || value > high)
        FailUsage(flag + " wants a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                  ", not \"" + text + "\"");
    return uint32_t(value);
}

uint16_t ParseResolution(const std::string& flag, const std::string& text) {
    return uint16_t(ParseCount(flag, text, 1, 65535));
}

PrefilterChoice ParsePrefilter(const std::string& text) {
    if (text == "auto") return PrefilterChoice::Auto;
    if (text == "on") return PrefilterChoice::On;
    if (text == "off") return PrefilterChoice::Off;
    FailUsage("--prefilter is auto, on or off, not \"" + text + "\"");
}

uint16_t ParseMethod(const std::string& text) {
    if (text != "1" && text != "2") FailUsage("--method is 1 or 2, not \"" + text + "\"");
    return uint16_t(text[0] - '0');
}

double ParseLength(const std::string& text, const std::string& whole) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0 || text.find_first_of("eE") != std::string::npos)
        FailUsage("--size wants WIDTHxHEIGHT with an optional unit in, mm or px, not \"" + whole + "\"");
    return value;
}

void ParseSize(const std::string& text, PlanOptions& plan) {
    std::string body = text;
    plan.unit = SizeUnit::Pixels;
    auto endsWith = [&](const char* unit) {
        const std::string suffix = unit;
        return body.size() > suffix.size() && body.compare(body.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith("in")) plan.unit = SizeUnit::Inches;
    else if (endsWith("mm")) plan.unit = SizeUnit::Millimetres;
    if (endsWith("in") || endsWith("mm") || endsWith("px")) body.resize(body.size() - 2);
    const size_t cross = body.find('x');
    if (cross == std::string::npos) FailUsage("--size wants WIDTHxHEIGHT, not \"" + text + "\"");
    plan.width = ParseLength(body.substr(0, cross), text);
    plan.height = ParseLength(body.substr(cross + 1), text);
}

// Splits "--flag=value" and "--flag value"; `values` names the flags that take a value.
struct Flag {
    std::string name, value;
};

std::vector<Flag> SplitFlags(const std::vector<std::string>& args, size_t from,
                             const std::map<std::string, bool>& known, std::vector<std::string>& positional) {
    std::vector<Flag> flags;
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        Flag flag;
        const size_t equals = arg.find('=');
        flag.name = arg.substr(0, equals);
        const auto found = known.find(flag.name);
        if (found == known.end()) FailUsage("unknown option " + flag.name);
        const bool takesValue = found->second;
        if (equals != std::string::npos) {
            if (!takesValue) FailUsage(flag.name + " takes no value");
            flag.value = arg.substr(equals + 1);
        } else if (takesValue) {
            if (i + 1 >= args.size()) FailUsage(flag.name + " wants a value");
            flag.value = args[++i];
        }
        flags.push_back(flag);
    }
    return flags;
}

void Require(bool given, const char* flag) {
    if (!given) FailUsage(std::string(flag) + " is required");
}

CommandLine ParsePlan(const std::vector<std::string>& args) {
    static const std::map<std::string, bool> known = {
        {"--scanner-dpi", true}, {"--screen", true}, {"--dpi", true}, {"--size", true}, {"--method", true}, {"--help", false}};
    std::vector<std::string> positional;
    CommandLine line;
    line.command = CommandLine::Command::Plan;
    bool scanner = false, screen = false, dpi = false, size = false;
    for (const Flag& flag : SplitFlags(args, 1, known, positional)) {
        if (flag.name == "--help") return CommandLine{};
        if (flag.name == "--scanner-dpi") line.plan.scannerDpi = ParseResolution(flag.name, flag.value), scanner = true;
        else if (flag.name == "--screen") line.plan.screen = ParseResolution(flag.name, flag.value), screen = true;
        else if (flag.name == "--dpi") line.plan.dpi = ParseResolution(flag.name, flag.value), dpi = true;
        else if (flag.name == "--size") ParseSize(flag.value, line.plan), size = true;
        else if (flag.name == "--method") line.plan.method = ParseMethod(flag.value);
    }
    if (!positional.empty()) FailUsage("descreen plan takes no file, only flags (\"" + positional[0] + "\")");
    Require(scanner, "--scanner-dpi");
    Require(screen, "--screen");
    Require(dpi, "--dpi");
    Require(size, "--size");
    return line;
}

CommandLine ParseDescreen(const std::vector<std::string>& args) {
    static const std::map<std::string, bool> known = {
        {"--screen", true}, {"--dpi", true}, {"--method", true}, {"--scanner-dpi", true},
        {"--band-lines", true}, {"--prefilter", true}, {"--quiet", false}, {"--help", false}};
    std::vector<std::string> positional;
    CommandLine line;
    line.command = CommandLine::Command::Descreen;
    DescreenOptions& options = line.descreen;
    bool screen = false, dpi = false;
    for (const Flag& flag : SplitFlags(args, 0, known, positional)) {
        if (flag.name == "--help") return CommandLine{};
        if (flag.name == "--screen") options.screen = ParseResolution(flag.name, flag.value), screen = true;
        else if (flag.name == "--dpi") options.dpi = ParseResolution(flag.name, flag.value), dpi = true;
        else if (flag.name == "--method") options.method = ParseMethod(flag.value);
        else if (flag.name == "--scanner-dpi") options.scannerDpi = ParseResolution(flag.name, flag.value);
        else if (flag.name == "--band-lines") options.bandLines = ParseCount(flag.name, flag.value, 1, 65535);
        else if (flag.name == "--prefilter") options.prefilter = ParsePrefilter(flag.value);
        else if (flag.name == "--quiet") options.quiet = true;
    }
    if (positional.size() < 2) FailUsage("INPUT and OUTPUT files are required");
    if (positional.size() > 2) FailUsage("one INPUT and one OUTPUT only (\"" + positional[2] + "\" is extra)");
    options.input = positional[0];
    options.output = positional[1];
    Require(screen, "--screen");
    Require(dpi, "--dpi");
    return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    if (args.empty()) FailUsage("nothing to do");
    if (args[0] == "plan") return ParsePlan(args);
    return ParseDescreen(args);
}

}  // namespace cli
