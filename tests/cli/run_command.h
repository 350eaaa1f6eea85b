// Running the built descreen command from a test, and a scratch folder per
// test beside the test program's working folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clitest {

struct RunResult {
    int exitCode = -1;
    std::string out, err;
    // Lines written to standard error.
    int ErrorLines() const;
};

// Standard input is `input` (a file), /dev/null when empty.
RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::string& input = "");
RunResult Descreen(const std::vector<std::string>& args, const std::string& input = "");
// Runs descreen with standard error on a terminal (a pseudo-terminal that
// the test reads): what the terminal showed comes back in `err`.
RunResult DescreenOnTerminal(const std::vector<std::string>& args);

// A fixture with an empty folder of its own; Path(name) names a file in it.
class CommandTest : public ::testing::Test {
protected:
    void SetUp() override;
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    // The names of the files in the folder, sorted.
    std::vector<std::string> Files() const;

    std::string folder_;
};

}  // namespace clitest
