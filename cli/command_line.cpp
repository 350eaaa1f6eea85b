#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

#include "cli/failure.h"
#include "cli/version.h"

namespace cli {

const char kHostDeveloperGroup[] = "For developers of scanning hosts";

namespace {

constexpr size_t kHelpWidth = 79;
constexpr size_t kFlagColumn = 24;

// `text` broken into lines of at most kHelpWidth, each after `indent` spaces
// (the first line's indent is the caller's).
std::string Wrap(const std::string& text, size_t indent, size_t firstColumn) {
    std::istringstream words(text);
    std::string out, word;
    size_t column = firstColumn;
    bool lineStart = true;
    while (words >> word) {
        if (!lineStart && column + 1 + word.size() > kHelpWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineStart = true;
        }
        if (!lineStart) out += ' ', ++column;
        out += word;
        column += word.size();
        lineStart = false;
    }
    return out;
}

std::string FlagNames(const CLI::Option& option) {
    std::string names;
    for (const std::string& name : option.get_snames()) names += (names.empty() ? "-" : ", -") + name;
    for (const std::string& name : option.get_lnames()) names += (names.empty() ? "--" : ", --") + name;
    if (option.get_items_expected_max() > 0 && !option.get_type_name().empty()) names += " " + option.get_type_name();
    return names;
}

// The help: the command's description (its synopsis and what it does),
// its flags group by group with their descriptions wrapped, the
// subcommands, then the footer.
class HelpFormatter final : public CLI::FormatterBase {
public:
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        std::string out = app->get_description() + "\n";
        std::vector<std::string> groups;
        for (const CLI::Option* option : app->get_options()) {
            if (!option->nonpositional() || option->get_group().empty()) continue;
            if (std::find(groups.begin(), groups.end(), option->get_group()) == groups.end()) groups.push_back(option->get_group());
        }
        // The host developers' flags come last, after the help and version.
        std::stable_partition(groups.begin(), groups.end(), [](const std::string& group) { return group != kHostDeveloperGroup; });
        for (const std::string& group : groups) {
            out += "\n" + group + ":\n";
            for (const CLI::Option* option : app->get_options()) {
                if (!option->nonpositional() || option->get_group() != group) continue;
                std::string line = "  " + FlagNames(*option);
                if (line.size() + 2 > kFlagColumn) line += "\n" + std::string(kFlagColumn, ' ');
                else line.resize(kFlagColumn, ' ');
                out += line + Wrap(option->get_description(), kFlagColumn, kFlagColumn) + "\n";
            }
        }
        const std::vector<const CLI::App*> subcommands = app->get_subcommands([](const CLI::App*) { return true; });
        if (!subcommands.empty()) {
            out += "\nCommands (descreen COMMAND --help tells more):\n";
            for (const CLI::App* sub : subcommands) {
                std::string line = "  " + sub->get_name();
                line.resize(kFlagColumn, ' ');
                for (size_t i = 0; i < kSubcommandCount; ++i)
                    if (sub->get_name() == kSubcommands[i].name) out += line + Wrap(kSubcommands[i].summary, kFlagColumn, kFlagColumn) + "\n";
            }
        }
        if (!app->get_footer().empty()) out += "\n" + app->get_footer() + "\n";
        return out;
    }
};

// Edit distance with transpositions, for "did you mean".
size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The known name closest to `given`, when it is close enough to be a typo.
std::string Nearest(const std::string& given, const std::vector<std::string>& known) {
    std::string best;
    size_t bestDistance = std::max<size_t>(2, given.size() / 4) + 1;
    for (const std::string& name : known) {
        const size_t distance = Distance(given, name);
        if (distance < bestDistance) best = name, bestDistance = distance;
    }
    return best;
}

std::vector<std::string> LongFlags(const CLI::App& command) {
    std::vector<std::string> flags;
    for (const CLI::Option* option : command.get_options())
        for (const std::string& name : option->get_lnames()) flags.push_back("--" + name);
    return flags;
}

// Fails on the first flag that no option of `command` has.
void RefuseUnknownFlags(const CLI::App& command) {
    for (const std::string& extra : command.remaining()) {
        if (extra == "--") return;  // what follows are files, whatever their names
        if (extra.size() < 2 || extra[0] != '-') continue;
        const std::string flag = extra.substr(0, extra.find('='));
        std::string message = "unknown option " + flag;
        if (flag.rfind("--", 0) == 0) {
            const std::string near = Nearest(flag, LongFlags(command));
            if (!near.empty()) message += "; did you mean " + near + "?";
        }
        FailUsage(message);
    }
}

// A first word that is no file but nearly a subcommand's name.
void RefuseMistypedCommand(const std::string& first) {
    struct stat status {};
    if (first.empty() || first[0] == '-' || stat(first.c_str(), &status) == 0) return;
    std::vector<std::string> names;
    for (size_t i = 0; i < kSubcommandCount; ++i) names.push_back(kSubcommands[i].name);
    const std::string near = Nearest(first, names);
    if (!near.empty()) FailUsage("unknown command " + first + "; did you mean " + near + "?");
}

// CLI11's own complaints (a flag without its value, a value given to a
// switch) as one line in the command's words.
std::string Reworded(const CLI::ParseError& error) {
    const std::string what = error.what();
    const size_t colon = what.find(':');
    const std::string flag = what.substr(0, std::min(what.find(' '), colon));
    // "quiet was given a disallowed flag override": a value given to a switch.
    if (what.find("flag override") != std::string::npos) return (flag.rfind("-", 0) == 0 ? flag : "--" + flag) + " takes no value";
    if (error.get_name() == "ArgumentMismatch" && flag.rfind("-", 0) == 0) return flag + " wants a value";
    return what;
}

std::string CommandName(const CLI::App* command) {
    return command->get_parent() == nullptr ? "descreen" : "descreen " + command->get_name();
}

}  // namespace

void Require(const CLI::App& command, const std::string& flag) {
    if (command.get_option(flag)->count() == 0) FailUsage(flag + " is required");
}

int RunCommandLine(const std::vector<std::string>& args) {
    CLI::App app;
    app.name("descreen");
    app.formatter(std::make_shared<HelpFormatter>());
    // Flags are checked by the commands, once the whole line is read: a
    // typo gets its "did you mean", and --help always works.
    app.allow_extras();
    app.set_help_flag();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)->disable_flag_override();
    app.require_subcommand(0, 1);

    // Help and version are flags of every command, acted on before anything else.
    auto addStandardFlags = [](CLI::App& command) {
        command.add_flag("-h,--help")->description("print this help and exit")->group("Options");
        if (command.get_parent() == nullptr) command.add_flag("-V,--version")->description("print the version and exit")->group("Options");
    };
    Runner main = DeclareDescreen(app);
    addStandardFlags(app);
    std::vector<std::pair<CLI::App*, Runner>> runners = {{&app, main}};
    for (size_t i = 0; i < kSubcommandCount; ++i) {
        CLI::App* sub = app.add_subcommand(kSubcommands[i].name, kSubcommands[i].summary);
        sub->formatter(app.get_formatter());
        Runner run = kSubcommands[i].declare(*sub);
        addStandardFlags(*sub);
        runners.emplace_back(sub, run);
    }

    const CLI::App* chosen = &app;
    try {
        if (args.empty()) FailUsage("nothing to do: descreen INPUT OUTPUT --screen LPI --dpi DPI");
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
        for (CLI::App* sub : app.get_subcommands()) chosen = sub;
        if (chosen->get_option("--help")->count() > 0) {
            std::fputs(chosen->help().c_str(), stdout);
            return kExitDone;
        }
        if (app.get_option("--version")->count() > 0) {
            std::fputs(VersionText().c_str(), stdout);
            return kExitDone;
        }
        if (chosen == &app) RefuseMistypedCommand(args[0]);
        RefuseUnknownFlags(app);
        if (chosen != &app) {
            RefuseUnknownFlags(*chosen);
            std::vector<std::string> extra = chosen->remaining();
            extra.erase(std::remove(extra.begin(), extra.end(), "--"), extra.end());
            if (!extra.empty()) FailUsage(CommandName(chosen) + " takes no file, only flags (\"" + extra[0] + "\")");
        }
        for (const auto& [command, run] : runners) {
            if (command == chosen) return run();
        }
        return kExitDone;
    } catch (const CLI::ParseError& error) {
        for (CLI::App* sub : app.get_subcommands()) chosen = sub;
        std::fprintf(stderr, "descreen: %s\ntry '%s --help'\n", Reworded(error).c_str(), CommandName(chosen).c_str());
        return kExitUsage;
    } catch (const Failure& failure) {
        if (failure.status() != kExitUsage) throw;
        for (CLI::App* sub : app.get_subcommands()) chosen = sub;
        std::fprintf(stderr, "descreen: %s\ntry '%s --help'\n", failure.what(), CommandName(chosen).c_str());
        return kExitUsage;
    }
}

}  // namespace cli
