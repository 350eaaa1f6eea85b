// The C entry point: the scan's rows in memory go through the same tile
// collector as a file's rows do in the command.
#include "measure/screen_measure.h"

#include <cmath>
#include <exception>
#include <new>

#include "measure/measurer.h"

// Both checks and measuring report through the status: past the null check a failed call leaves
// `finding` zeroed, which reads as DESCREEN_SCREEN_NONE, so callers must look at the status before
// the kind.
extern "C" DESCREEN_MEASURE_API int32_t DescreenMeasureScreen(const DescreenScanImage* image, DescreenScreenFinding* finding) {
    if (image == nullptr || finding == nullptr) return DESCREEN_MEASURE_BAD_IMAGE;
    *finding = DescreenScreenFinding{};
    const bool layout = (image->samples == 1 || image->samples == 3) && (image->bits == 8 || image->bits == 16);
    const bool dpi = std::isfinite(image->x_dpi) && std::isfinite(image->y_dpi) && image->x_dpi > 0 && image->y_dpi > 0;
    // The stride may exceed the packed row, as with padding, but not fall short of it: 1000 RGB
    // pixels of 16 bits need at least 1000 * 3 * 2 = 6000 bytes. Negative strides are refused.
    const bool rows = image->pixels != nullptr && image->width > 0 && image->height > 0 &&
                      image->stride >= ptrdiff_t(size_t(image->width) * image->samples * (image->bits / 8));
    if (!layout || !dpi || !rows) return DESCREEN_MEASURE_BAD_IMAGE;
    try {
        measure::Geometry geometry;
        geometry.width = image->width;
        geometry.height = image->height;
        geometry.channels = int(image->samples);
        geometry.xDpi = image->x_dpi;
        geometry.yDpi = image->y_dpi;
        measure::TilePlan plan;
        // The lower axis decides: 300 by 600 dpi leaves the plan empty. That is still a completed
        // call, with the reason given in the finding's kind.
        if (std::min(image->x_dpi, image->y_dpi) >= DESCREEN_MIN_MEASURE_DPI) plan = measure::PlanTiles(geometry);
        measure::TileCollector collector(geometry, plan);
        const auto* base = static_cast<const unsigned char*>(image->pixels);
        // Rows go in ascending order, as the collector expects, and those no tile covers are never
        // read.
        for (uint32_t y = 0; y < collector.RowsNeeded(); ++y) {
            if (collector.Wants(y)) collector.AddRow(y, base + ptrdiff_t(y) * image->stride, int(image->bits));
        }
        *finding = measure::MeasureTiles(geometry, plan, collector.Tiles());
        return DESCREEN_MEASURE_DONE;
    } catch (const std::bad_alloc&) {
        // Must precede the std::exception handler, which would otherwise catch bad_alloc too and
        // report a bad image.
        return DESCREEN_MEASURE_NO_MEMORY;
    } catch (const std::exception&) {
        return DESCREEN_MEASURE_BAD_IMAGE;
    }
}
