// The subcommands of descreen, in the order the help lists them.
#include "cli/command_line.h"

namespace cli {

Runner DeclarePlan(CLI::App& command);
Runner DeclareScan(CLI::App& command);
Runner DeclareMeasure(CLI::App& command);

const Subcommand kSubcommands[] = {
    {"plan", "tells how a page will be scanned and descreened", DeclarePlan},
    {"scan", "scans a page with a scanner (SANE) and descreens it as it comes", DeclareScan},
    {"measure", "finds the halftone screen of a scan: its ruling and angles", DeclareMeasure},
};
const size_t kSubcommandCount = sizeof kSubcommands / sizeof kSubcommands[0];

}  // namespace cli
