/*
 * Turns one page of a scan file into a screen finding, and a finding into text, JSON or a ruling
 * for a job. MeasureScanFile settles the resolution, has the tiles planned, feeds the rows they
 * need to a collector and has the collected tiles measured. MeasuredRuling builds on it and
 * accepts only what UsableScreen lets through. Nothing is kept between calls, so each one opens
 * the file afresh.
 */
#include "cli/measure_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "cli/failure.h"
#include "cli/raster.h"
#include "measure/measurer.h"

namespace cli {

// A given `scannerDpi` replaces the file's resolution on both axes. A scan that is too coarse is
// no failure here; it comes back as a kind of finding, and the callers decide what it means.
ScanMeasurement MeasureScanFile(const std::string& path, uint32_t page, const std::string& name,
                                std::optional<uint16_t> scannerDpi) {
    std::unique_ptr<RasterReader> reader = OpenRaster(path, page);
    const RasterInfo& info = reader->Info();
    measure::Geometry geometry;
    geometry.width = info.width;
    geometry.height = info.height;
    geometry.channels = info.samples;
    if (scannerDpi) {
        geometry.xDpi = geometry.yDpi = *scannerDpi;
    } else {
        // A file that gives one axis only is taken to mean both.
        const std::optional<double> x = info.xDpi ? info.xDpi : info.yDpi, y = info.yDpi ? info.yDpi : info.xDpi;
        // Testing `x` is enough: each axis falls back on the other, so `x` is empty only when both
        // are.
        if (!x) Fail(name + ": the file has no resolution; give the scanner's with --scanner-dpi");
        geometry.xDpi = *x;
        geometry.yDpi = *y;
    }
    ScanMeasurement measurement;
    // Used for the wording and the JSON only; the measuring itself gets both axes.
    measurement.dpi = 0.5 * (geometry.xDpi + geometry.yDpi);

    measure::TilePlan plan;
    // The lower axis decides, so a 600 by 300 dpi scan is judged by its 300. Below the limit the
    // plan stays as constructed, and MeasureTiles is still asked for the finding.
    if (std::min(geometry.xDpi, geometry.yDpi) >= DESCREEN_MIN_MEASURE_DPI) plan = measure::PlanTiles(geometry);
    measure::TileCollector collector(geometry, plan);
    // Only the rows of the tiles are read; the reader leaves the others
    // undecoded where the format allows.
    std::vector<uint8_t> row(info.RowBytes());
    uint32_t skipped = 0;
    for (uint32_t y = 0; y < collector.RowsNeeded(); ++y) {
        if (!collector.Wants(y)) {
            ++skipped;
            continue;
        }
        // Unwanted rows are counted and skipped in one call just before the next wanted one. If
        // rows 0 to 99 are not wanted, row 100 causes SkipRows(100) and then a read, which keeps
        // the reader's position equal to `y`.
        if (skipped > 0) reader->SkipRows(skipped), skipped = 0;
        reader->ReadRow(row.data());
        collector.AddRow(y, row.data(), info.bits);
    }
    measurement.finding = measure::MeasureTiles(geometry, plan, collector.Tiles());
    return measurement;
}

std::string DescribeMeasurement(const ScanMeasurement& measurement) {
    return measure::DescribeFinding(measurement.finding, measurement.dpi);
}

std::string MeasurementJson(const ScanMeasurement& measurement) {
    return measure::FindingJson(measurement.finding, measurement.dpi);
}

bool UsableScreen(const ScanMeasurement& measurement) {
    return measurement.finding.kind == DESCREEN_SCREEN_FOUND && measurement.finding.confidence >= 0.5;
}

uint16_t MeasuredRuling(const std::string& path, uint32_t page, const std::string& name, uint16_t scannerDpi, bool quiet) {
    const ScanMeasurement measurement = MeasureScanFile(path, page, name, scannerDpi);
    const DescreenScreenFinding& finding = measurement.finding;
    if (!UsableScreen(measurement)) {
        // Reached only without a usable screen, so a found screen here is one with a confidence
        // under 0.5. The cases need no break, since Fail does not return.
        switch (finding.kind) {
            case DESCREEN_SCREEN_FOUND:
                Fail("no certain halftone screen found in " + name + " (" + DescribeMeasurement(measurement) +
                     "); give --screen LPI");
            case DESCREEN_SCREEN_TOO_COARSE:
            case DESCREEN_SCREEN_TOO_SMALL:
                Fail(name + ": " + DescribeMeasurement(measurement));
            case DESCREEN_SCREEN_STOCHASTIC:
                Fail("no halftone screen found in " + name + " (it looks stochastic, which has no ruling); give --screen LPI");
            default:
                Fail("no halftone screen found in " + name + "; give --screen LPI");
        }
    }
    if (!quiet) std::fprintf(stderr, "descreen: %s: %s\n", name.c_str(), DescribeMeasurement(measurement).c_str());
    // A ruling of 132.6 becomes 133. The clamp comes before the cast, so that a tiny value gives 1
    // rather than 0 and a huge one cannot wrap around in 16 bits.
    return uint16_t(std::clamp(std::lround(finding.ruling_lpi), 1L, 65535L));
}

}  // namespace cli
