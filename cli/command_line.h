// The command line: the main command (descreen INPUT OUTPUT ...) and its
// subcommands (descreen plan ...), parsed by CLI11.
//
// Each command declares its flags on the CLI::App it is given and keeps
// their values as text; once the whole line is parsed and the user asked
// neither for help nor for the version, the runner it returned checks the
// values (a bad one is a usage error, FailUsage) and does the job. A new
// subcommand is a Declare function and one line in kSubcommands
// (cli/commands.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

// Does the parsed command's job; returns the exit status, or throws a Failure.
using Runner = std::function<int()>;
using Declare = Runner (*)(CLI::App& command);

struct Subcommand {
    const char* name;
    const char* summary;  // one line for the main help
    Declare declare;
};

// The main command and the subcommands (cli/commands.cpp).
Runner DeclareDescreen(CLI::App& command);
extern const Subcommand kSubcommands[];
extern const size_t kSubcommandCount;

// The help group of the flags that only the developer of a scanning host needs.
extern const char kHostDeveloperGroup[];

// Fails with "FLAG is required" unless the flag was given on `command`.
void Require(const CLI::App& command, const std::string& flag);

// Parses the arguments (argv without the program name), runs the command
// and returns the exit status. Usage errors print one line and where to
// find the help; `--help` and `--version` print on standard output.
int RunCommandLine(const std::vector<std::string>& args);

}  // namespace cli
