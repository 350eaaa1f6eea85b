// The command line as a table: each row is a command, the exit status it
// must give, what it must say and the files it must leave. A "@name"
// argument is the file `name` in the row's own folder, which holds a small
// gray scan, in.tif, before the command runs.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/cli/run_command.h"
#include "tests/cli/test_images.h"

namespace clitest {
namespace {

struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    int exit;
    const char* says;     // part of standard error; for exit 0 of standard output
    std::vector<std::string> made;  // files the command leaves besides the inputs
};

const char kUsageTail[] = "\ntry 'descreen --help'\n";

const CommandCase kCases[] = {
    // Help and version go to standard output.
    {"help", {"--help"}, 0, "usage: descreen INPUT OUTPUT --screen LPI --dpi DPI", {}},
    {"help_short", {"-h"}, 0, "usage: descreen INPUT OUTPUT --screen LPI --dpi DPI", {}},
    {"help_wins_over_bad_flags", {"@in.tif", "--dpi", "high", "--fast", "-h"}, 0, "usage: descreen INPUT OUTPUT", {}},
    {"help_of_plan", {"plan", "-h"}, 0, "usage: descreen plan --scanner-dpi DPI", {}},
    {"host_flags_apart", {"--help"}, 0, "\nFor developers of scanning hosts:\n  --band-lines N", {}},
    {"version", {"--version"}, 0, "descreen " DESCREEN_VERSION "\nfilter library: libhtone32.so", {}},
    {"version_short", {"-V"}, 0, "descreen " DESCREEN_VERSION "\n", {}},
    // Short forms, attached values and --flag=value all work.
    {"short_flags", {"@in.tif", "@out.tif", "-s", "150", "-d", "150", "-m", "1", "-q"}, 0, "", {"out.tif"}},
    {"attached_values", {"@in.tif", "@out.tif", "-qs150", "-d150"}, 0, "", {"out.tif"}},
    {"equals_values", {"@in.tif", "@out.tif", "--screen=150", "--dpi=150"}, 0, "", {"out.tif"}},
    {"screen_per_cm", {"@in.tif", "@out.tif", "--screen", "60/cm", "--dpi", "150"}, 0, "", {"out.tif"}},
    {"last_value_wins", {"@in.tif", "@out.tif", "-s", "150", "-d", "75", "-d", "150"}, 0, "", {"out.tif"}},
    // -- ends the options: what follows is a file, even when it looks like a flag.
    {"double_dash", {"-s", "150", "-d", "150", "--", "-in.tif", "@out.tif"}, 1, "descreen: -in.tif: No such file", {}},
    // A typo gets a suggestion; a prefix is no abbreviation.
    {"typo", {"@in.tif", "@out.tif", "--scren", "150", "--dpi", "150"}, 2, "unknown option --scren; did you mean --screen?", {}},
    {"swapped_letters", {"@in.tif", "@out.tif", "--screen", "150", "--dip", "150"}, 2, "did you mean --dpi?", {}},
    {"prefix", {"@in.tif", "@out.tif", "--scr", "150", "--dpi", "150"}, 2, "unknown option --scr", {}},
    {"far_from_any", {"@in.tif", "@out.tif", "-s", "150", "-d", "150", "--colourise"}, 2, "unknown option --colourise\n", {}},
    {"typo_before_missing", {"@in.tif", "@out.tif", "--scren", "150"}, 2, "did you mean --screen?", {}},
    {"command_typo", {"plna", "--size", "A4"}, 2, "unknown command plna; did you mean plan?", {}},
    {"plan_flag_typo", {"plan", "--sise", "A4"}, 2, "did you mean --size?", {}},
    {"main_flag_in_plan", {"plan", "--quiet"}, 2, "unknown option --quiet", {}},
    {"bad_screen_unit", {"@in.tif", "@out.tif", "--screen", "60/mm", "--dpi", "150"}, 2, "60/cm", {}},
    {"bad_paper", {"plan", "--scanner-dpi", "600", "-s", "150", "-d", "150", "--size", "A5"}, 2, "A4, A3, letter or legal", {}},
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class CommandTableTest : public CommandTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTableTest, ExitsSaysAndWrites) {
    const CommandCase& c = GetParam();
    Image scan = MakeImage(64, 48, 1, 8, [](uint32_t x, uint32_t y, int) { return uint16_t((x * 5 + y * 3) & 255); });
    scan.dpi = 600;
    WriteTiff(Path("in.tif"), scan);
    const std::vector<std::string> inputs = Files();
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(arg.rfind('@', 0) == 0 ? Path(arg.substr(1)) : arg);

    const RunResult run = Descreen(args);
    EXPECT_EQ(run.exitCode, c.exit) << run.err;
    if (c.exit == 0) {
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    } else {
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // A usage error is one line and where to find the help; a failed job is one line.
        if (c.exit == 2) {
            const size_t end = std::min(run.err.find('\n'), run.err.size());
            EXPECT_EQ(run.err.substr(end), args[0] == "plan" ? "\ntry 'descreen plan --help'\n" : kUsageTail);
        } else {
            EXPECT_EQ(run.ErrorLines(), 1) << run.err;
        }
    }
    std::vector<std::string> made;
    for (const std::string& file : Files())
        if (std::find(inputs.begin(), inputs.end(), file) == inputs.end()) made.push_back(file);
    EXPECT_EQ(made, c.made);
}

INSTANTIATE_TEST_SUITE_P(Lines, CommandTableTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Spellings that must mean exactly the same job.
struct SameCase {
    const char* name;
    std::vector<std::string> one, other;
};

const SameCase kSame[] = {
    {"per_cm", {"--screen", "60/cm"}, {"--screen", "152"}},
    {"per_inch_unit", {"--screen", "150/in"}, {"--screen", "150"}},
    {"a4", {"--size", "A4"}, {"--size", "210x297mm"}},
    {"a3", {"--size", "a3"}, {"--size", "297x420mm"}},
    {"letter", {"--size", "letter"}, {"--size", "8.5x11in"}},
    {"legal", {"--size", "Legal"}, {"--size", "8.5x14in"}},
};

void PrintTo(const SameCase& c, std::ostream* out) { *out << c.name; }

class SamePlanTest : public ::testing::TestWithParam<SameCase> {};

TEST_P(SamePlanTest, PrintsTheSamePlan) {
    auto plan = [](const std::vector<std::string>& given) {
        std::vector<std::string> args = {"plan", "--scanner-dpi", "1200", "--dpi", "300"};
        const bool screen = std::find(given.begin(), given.end(), "--screen") != given.end();
        if (!screen) args.insert(args.end(), {"--screen", "60"});
        else args.insert(args.end(), {"--size", "4x5in"});
        args.insert(args.end(), given.begin(), given.end());
        return Descreen(args);
    };
    const RunResult one = plan(GetParam().one), other = plan(GetParam().other);
    ASSERT_EQ(one.exitCode, 0) << one.err;
    ASSERT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(one.out, other.out);
}

INSTANTIATE_TEST_SUITE_P(Spellings, SamePlanTest, ::testing::ValuesIn(kSame),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clitest
