// Measuring the halftone screen of a scan file (descreen measure, and
// --screen auto before a job): the file's rows go through the measurer's
// tile collector, and reading stops after the last row a tile needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "measure/screen_measure.h"

namespace cli {

struct ScanMeasurement {
    DescreenScreenFinding finding{};
    double dpi = 0;  // the resolution measured at (the mean of the two axes)
};

// Measures page `page` of the scan at `path` (`name` in messages), at
// `scannerDpi` when given, else at the file's own resolution. An
// unreadable file, or one without a resolution, fails.
ScanMeasurement MeasureScanFile(const std::string& path, uint32_t page, const std::string& name,
                                std::optional<uint16_t> scannerDpi);

// The finding in words or as JSON.
std::string DescribeMeasurement(const ScanMeasurement& measurement);
std::string MeasurementJson(const ScanMeasurement& measurement);

// Whether the finding is a screen a job can use: found, with confidence 0.5 or more.
bool UsableScreen(const ScanMeasurement& measurement);

// The ruling to descreen a page with (--screen auto), measured at the
// scanner resolution: prints the finding on one line of standard error
// unless `quiet`; fails with the reason when the page has no usable screen.
uint16_t MeasuredRuling(const std::string& path, uint32_t page, const std::string& name, uint16_t scannerDpi, bool quiet);

}  // namespace cli
