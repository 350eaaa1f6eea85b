// The descreen command's job: reads the scan file page by page, plans each
// page with the filter, feeds it the scan band by band and writes the
// output lines it makes, as they come.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/options.h"

namespace cli {

// Descreens every page of `input` into `output` ("-" for either is standard
// input or output). Nothing is written unless every page is done; failures
// throw a Failure with their one-line reason. `label` names the file on the
// progress bar; `keepBar` leaves the finished bar on its line.
void DescreenFile(const DescreenOptions& options, const std::string& input, const std::string& output,
                  const std::string& label, bool keepBar);

// How a page's rows stand to the scanner: the scanner resolution that the
// filter plans with, and the rows' own. A file's are both its resolution; a
// scanner scans at or above the planned resolution, below its best.
struct RowsResolution {
    uint16_t scannerDpi = 0;
    uint16_t rowsDpi = 0;
};

// Descreens the one page that `reader` gives into `output`, in `format`.
// Where the plan scans below the rows' resolution, the rows are area-reduced
// to the plan's scan size, otherwise cut or extended to it. `beforeCommit`
// runs once the last line is written, before OUTPUT gets its name (a
// scanner's page is read to its end there); nothing is left when it fails.
// The progress bar counts the output lines.
void DescreenRows(const DescreenOptions& options, RasterReader& reader, RowsResolution resolution, const std::string& output,
                  FileFormat format, const std::string& label, const std::function<void()>& beforeCommit);

// Scans with a SANE device and descreens the pages as they come (descreen scan).
void RunScan(const ScanOptions& options);

// Whether OUTPUT names a file a page, with %d (or %0Nd) for the page number.
bool HasPagePattern(const std::string& output);
// OUTPUT's name for page `page` (from 0; the name counts from 1).
std::string PagePath(const std::string& pattern, uint32_t page);

// The scanner resolution of a file: `given` (--scanner-dpi), else the
// file's own, which must be one (the same across and down) and no screen
// resolution (72 or 96 dpi).
uint16_t ScannerResolution(std::optional<uint16_t> given, const std::string& name, const RasterInfo& info);

// Prints the plan for a page (descreen plan).
void RunPlan(const PlanOptions& options);

}  // namespace cli
