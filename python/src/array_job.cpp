/*
 * Presents an image in memory to the command's planner, measurer, scan source and band loop, so
 * that they treat it much as they treat a scan file. DescreenImage optionally measures the screen,
 * plans through PlanImage, then runs the bands from one of two sources: the array itself, or an
 * ImageReader feeding the scan source with an optional prefilter on top. Output lines end in
 * ResultRows, which writes them into the result's buffer from top to bottom. Planning and band
 * work share the calling thread's ThreadJob(), so PlanImage has to come before RunBands, on the
 * same thread.
 */
#include "python/src/array_job.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cli/band_loop.h"
#include "cli/failure.h"
#include "measure/measurer.h"
#include "cli/prefilter.h"
#include "cli/raster.h"
#include "cli/samples.h"
#include "cli/scan_source.h"
#include "python/src/thread_job.h"

namespace pydescreen {
namespace {

// The image as the command's scan source reads a file: rows of 8-bit
// samples or of native 16-bit words. 10- and 12-bit samples are handed on
// as the 16-bit values that the scan source turns back into exactly them
// (cli::To12(cli::From12(v)) == v for every 12-bit v), so the filter gets
// the image's own values.
class ImageReader final : public cli::RasterReader {
public:
    // Keeps a reference to the view, so the view and the array under it must outlive the reader.
    // Samples of 10 and 12 bits are announced as 16, because ReadRow hands them on widened to
    // that.
    ImageReader(const ImageView& image, uint16_t scannerDpi) : image_(image) {
        info_.width = image.width;
        info_.height = image.height;
        info_.samples = image.samples;
        info_.bits = image.bits == 8 ? 8 : 16;
        info_.xDpi = info_.yDpi = double(scannerDpi);
    }

    const cli::RasterInfo& Info() const override { return info_; }

    // Moves the line counter without touching the pixels, so a skipped row is not checked for
    // samples above the top.
    void SkipRows(uint32_t count) override { next_ += count; }

    void ReadRow(void* row) override {
        const uint8_t* line = image_.data + ptrdiff_t(next_) * image_.rowStride;
        ++next_;
        const size_t count = size_t(image_.width) * image_.samples;
        const ptrdiff_t sampleBytes = image_.SampleBytes();
        // Packed means that the row's samples lie without gaps, so one copy does: 16-bit RGB is
        // packed with a sample stride of 2 and a pixel stride of 6. Gaps between rows don't matter
        // here, as the row's start is already worked out.
        const bool packed = image_.sampleStride == sampleBytes && image_.pixelStride == sampleBytes * image_.samples;
        if (image_.bits == 8) {
            auto* out = static_cast<uint8_t*>(row);
            if (packed) std::memcpy(out, line, count);
            else Gather(line, out);
            return;
        }
        auto* out = static_cast<uint16_t*>(row);
        if (packed) std::memcpy(out, line, count * 2);
        else Gather(line, out);
        // A 16-bit word can't exceed its own top and is already in the range announced by Info(),
        // so it needs neither the check nor the widening.
        if (image_.bits == 16) return;
        // 1023 for 10 bits, 4095 for 12.
        const uint16_t top = uint16_t((1u << image_.bits) - 1);
        for (size_t i = 0; i < count; ++i) {
            // next_ has already moved on, hence the 1 taken off to name the line just read.
            if (out[i] > top)
                cli::FailUsage("the image has a sample of " + std::to_string(out[i]) + " at line " + std::to_string(next_ - 1) +
                               ", above the top of " + std::to_string(image_.bits) + " bits (" + std::to_string(top) + ")");
            // A 10-bit sample goes through the 12-bit conversion too, unscaled: 1023 comes back
            // from the scan source as 1023, not as 4095. The pixel type given to the filter tells
            // it the real depth.
            out[i] = cli::From12(out[i]);
        }
    }

private:
    template <typename Sample>
    void Gather(const uint8_t* line, Sample* out) const {
        for (uint32_t x = 0; x < image_.width; ++x) {
            const uint8_t* pixel = line + ptrdiff_t(x) * image_.pixelStride;
            for (int s = 0; s < image_.samples; ++s) {
                Sample value;
                // Copied bytewise because arbitrary strides may put a 16-bit word at an odd
                // address, where a direct read through a pointer is not allowed.
                std::memcpy(&value, pixel + ptrdiff_t(s) * image_.sampleStride, sizeof value);
                *out++ = value;
            }
        }
    }

    const ImageView& image_;
    cli::RasterInfo info_;
    uint32_t next_ = 0;
};

// Where the filter's output lines go: the result's rows, in the image's
// own sample values.
class ResultRows {
public:
    // For RGB of 16 bits and width 100, a row is 600 bytes and 300 samples. The result must
    // outlive this object, which holds a bare pointer into its pixels.
    ResultRows(DescreenedImage& result, int samples, int bits)
        : out_(result.pixels.get()), bits_(bits),
          rowBytes_(size_t(result.width) * samples * (bits == 8 ? 1 : 2)), samples_(size_t(result.width) * samples) {}

    size_t RowBytes() const { return rowBytes_; }

    // out_ carries on from call to call, so bands must arrive in order from the top and their
    // lines must add up to no more than the result's height. The stride may exceed the row: what
    // follows the row's samples is not copied.
    void Write(const uint8_t* lines, size_t stride, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i, out_ += rowBytes_) {
            const uint8_t* line = lines + i * stride;
            if (bits_ != 16) {
                // 8 bits pass as they are, and 10 and 12 bits are what the filter was given.
                std::memcpy(out_, line, rowBytes_);
                continue;
            }
            // A 16-bit image was filtered as 12-bit samples, so its results are widened back to
            // the 16-bit range.
            const auto* words = reinterpret_cast<const uint16_t*>(line);
            auto* row = reinterpret_cast<uint16_t*>(out_);
            for (size_t s = 0; s < samples_; ++s) row[s] = cli::From12(words[s]);
        }
    }

private:
    uint8_t* out_;
    int bits_;
    size_t rowBytes_, samples_;
};

// The prefilter blurs 10-bit samples as 12-bit ones; its results are held
// at the 10-bit top, where a blur of 10-bit samples holds them.
template <typename Scan>
class TenBitScan {
public:
    explicit TenBitScan(Scan& scan) : scan_(scan) {}
    size_t RowBytes() const { return scan_.RowBytes(); }
    // Works on a copy, as the inner scan hands out its band as const. The returned pointer holds
    // until the next call, which may move or overwrite the buffer.
    const uint8_t* Band(int32_t top, int32_t bottom) {
        const uint8_t* band = scan_.Band(top, bottom);
        // An empty band still copies one row, so the caller gets a pointer to readable memory; the
        // inner scan must have a row to give in that case too.
        const size_t bytes = bottom > top ? size_t(bottom - top) * RowBytes() : RowBytes();
        held_.resize(bytes);
        std::memcpy(held_.data(), band, bytes);
        auto* words = reinterpret_cast<uint16_t*>(held_.data());
        for (size_t i = 0; i < bytes / 2; ++i) words[i] = std::min<uint16_t>(words[i], 1023);
        return held_.data();
    }

private:
    Scan& scan_;
    std::vector<uint8_t> held_;
};

// The filter reads an 8-bit image where it lies when the scan is the image
// as it is (no reduction, no conversion, no prefilter) and its pixels are
// packed: the bands are the array's rows at its own stride. Only a band
// reaching past the scan's or the image's last line is copied, with that
// line repeated, as the command's scan source repeats it.
class ImageInPlace {
public:
    // Takes the smaller count: a scan planned at 1002 lines over an image of 1000 has 1000 lines
    // of its own, and Band repeats the last one for the other two.
    ImageInPlace(const ImageView& image, uint32_t scanWidth, uint32_t scanLines)
        : image_(image), lines_(std::min(scanLines, image.height)), rowBytes_(size_t(scanWidth) * image.samples) {}

    // A scan narrower than the image fits, as the right-hand pixels are left unread; a wider one
    // doesn't, as Band repeats lines but not columns. The row stride must be positive because
    // RowBytes() returns it as an unsigned size.
    static bool Fits(const ImageView& image, uint32_t scanWidth) {
        return image.bits == 8 && image.sampleStride == 1 && image.pixelStride == image.samples && scanWidth <= image.width &&
               image.rowStride > 0 && image.rowStride <= ptrdiff_t(UINT32_MAX);
    }

    size_t RowBytes() const { return size_t(image_.rowStride); }

    const uint8_t* Band(int32_t top, int32_t bottom) {
        // An empty band gets a valid pointer and no copy. For the rest, top >= 0 is tested first,
        // so that bottom, being larger, is known to be positive before its cast to unsigned.
        if (bottom <= top || (top >= 0 && uint32_t(bottom) <= lines_)) return image_.data + ptrdiff_t(std::max(top, 0)) * image_.rowStride;
        const size_t stride = RowBytes();
        copy_.resize(size_t(bottom - top) * stride);
        for (int32_t line = top; line < bottom; ++line) {
            const uint32_t from = std::min(uint32_t(std::max(line, 0)), lines_ - 1);
            // Copied rows keep the array's stride, so the filter steps alike through both kinds of
            // band; the gap after the pixels is left unfilled.
            std::memcpy(copy_.data() + size_t(line - top) * stride, image_.data + ptrdiff_t(from) * image_.rowStride, rowBytes_);
        }
        return copy_.data();
    }

private:
    const ImageView& image_;
    uint32_t lines_;  // the image's lines that are the scan's own
    size_t rowBytes_;
    std::vector<uint8_t> copy_;
};

// The command's band loop, on the calling thread's job.
template <typename Scan>
void RunBands(const cli::PlannedJob& planned, Scan& scan, ResultRows& out, uint32_t total) {
    cli::FeedBands(ThreadJob(), planned.srcBand, planned.dstBand, scan, out, out.RowBytes(), total, [](uint32_t) {});
}

}  // namespace

uint16_t ImagePixelType(int samples, int bits) {
    const uint16_t base = samples == 3 ? 21 : 11;
    // Gray gives 11, 12 or 13 and RGB 21, 22 or 23 for 8, 10 and 12 bits; 16 bits share the last
    // value with 12.
    return uint16_t(base + (bits == 10 ? 1 : bits == 8 ? 0 : 2));
}

cli::PlannedJob PlanImage(const ImageView& image, const ArrayOptions& options) {
    if (image.width == 0 || image.height == 0) cli::FailUsage("the image is empty (" + std::to_string(image.height) + " x " + std::to_string(image.width) + ")");
    if (image.width > cli::kMaxSide || image.height > cli::kMaxSide)
        cli::FailUsage("the image is larger than descreen takes (" + std::to_string(cli::kMaxSide) + " a side)");
    // Set before ThreadJob() is used below. DescreenImage later runs its bands on that same job,
    // so this count is meant for them too.
    SetThreadJobThreads(options.threads);
    const double scanner = options.scannerDpi;
    // Sizes go to OutputPixels in inches: 1200 pixels scanned at 600 dpi are 2.0. The division is
    // done in double to keep the fraction.
    return cli::PlanJob(ThreadJob(), options.scannerDpi, options.screen, options.dpi, options.method, ImagePixelType(image.samples, image.bits),
                        cli::OutputPixels(image.width / scanner, options.dpi), cli::OutputPixels(image.height / scanner, options.dpi));
}

cli::ScanMeasurement MeasureImage(const ImageView& image, double dpi) {
    // The reader's resolution is a placeholder: the measurer takes the real one from the geometry,
    // which can hold a fractional dpi where the reader's whole number can't.
    ImageReader reader(image, 1);
    const cli::RasterInfo& info = reader.Info();
    measure::Geometry geometry;
    geometry.width = info.width;
    geometry.height = info.height;
    geometry.channels = info.samples;
    geometry.xDpi = geometry.yDpi = dpi;
    cli::ScanMeasurement measurement;
    measurement.dpi = dpi;
    measure::TilePlan plan;
    // Below the least resolution the plan stays empty, and the collector and MeasureTiles still
    // run on it to produce the finding.
    if (dpi >= DESCREEN_MIN_MEASURE_DPI) plan = measure::PlanTiles(geometry);
    measure::TileCollector collector(geometry, plan);
    // 10- and 12-bit samples reach the measurer over the whole 16-bit range.
    std::vector<uint8_t> row(info.RowBytes());
    // Stops after the last row the collector needs and skips unwanted ones, so a sample above the
    // top is refused here only if it lies in a row that is read.
    for (uint32_t y = 0; y < collector.RowsNeeded(); ++y) {
        if (!collector.Wants(y)) {
            reader.SkipRows(1);
            continue;
        }
        reader.ReadRow(row.data());
        collector.AddRow(y, row.data(), info.bits);
    }
    measurement.finding = measure::MeasureTiles(geometry, plan, collector.Tiles());
    return measurement;
}

uint16_t JobRuling(const cli::ScanMeasurement& measurement, const std::string& name) {
    const DescreenScreenFinding& finding = measurement.finding;
    // A screen may be found and still not be usable, which is why DESCREEN_SCREEN_FOUND has a
    // failure of its own. The cases have no break: they rely on cli::Fail not returning.
    if (!cli::UsableScreen(measurement)) {
        switch (finding.kind) {
            case DESCREEN_SCREEN_FOUND:
                cli::Fail("no certain halftone screen found in " + name + " (" + cli::DescribeMeasurement(measurement) +
                          "); give --screen LPI");
            case DESCREEN_SCREEN_TOO_COARSE:
            case DESCREEN_SCREEN_TOO_SMALL:
                cli::Fail(name + ": " + cli::DescribeMeasurement(measurement));
            case DESCREEN_SCREEN_STOCHASTIC:
                cli::Fail("no halftone screen found in " + name + " (it looks stochastic, which has no ruling); give --screen LPI");
            default:
                cli::Fail("no halftone screen found in " + name + "; give --screen LPI");
        }
    }
    // Rounds to the nearest whole ruling, 149.6 to 150, and holds it within 1 to 65535 so that the
    // cast can't wrap.
    return uint16_t(std::clamp(std::lround(finding.ruling_lpi), 1L, 65535L));
}

DescreenedImage DescreenImage(const ImageView& image, const ArrayOptions& given) {
    ArrayOptions options = given;
    // The measured ruling must be in place before PlanImage, which reads options.screen. It goes
    // into a copy, so the caller's options stay as given.
    if (options.measureScreen) options.screen = JobRuling(MeasureImage(image, options.scannerDpi), "the image");
    const cli::PlannedJob job = PlanImage(image, options);
    DescreenedImage result;
    result.width = job.request.outputWidth;
    result.height = job.request.outputLines;
    // The buffer starts uninitialised; the band loop fills it, being told to deliver result.height
    // lines. An RGB result of 100 x 50 at 16 bits takes 100 * 50 * 3 * 2 = 30000 bytes.
    result.pixels.reset(new uint8_t[size_t(result.width) * result.height * image.samples * image.SampleBytes()]);

    const bool prefilter = cli::PrefilterWanted(options.prefilter, job);
    ResultRows out(result, image.samples, image.bits);
    // The cheap path: with the scan at the scanner's own resolution and no prefilter, the bands
    // can point straight into the array.
    if (!prefilter && job.plan.scanResolution == options.scannerDpi && ImageInPlace::Fits(image, job.plan.scanWidth)) {
        ImageInPlace scan(image, job.plan.scanWidth, job.plan.scanLines);
        RunBands(job, scan, out, result.height);
        return result;
    }
    // From here on each stage wraps the one before and pulls bands through it, so they are all
    // kept as locals until RunBands returns.
    ImageReader reader(image, options.scannerDpi);
    cli::ScanSource scan(reader, job.plan.scanWidth, job.plan.scanLines, options.scannerDpi, job.plan.scanResolution);
    const int bits = image.bits == 8 ? 8 : 16;
    if (prefilter) {
        cli::PrefilteredScan filtered(scan, job, image.samples, bits);
        if (image.bits == 10) {
            TenBitScan<cli::PrefilteredScan> held(filtered);
            RunBands(job, held, out, result.height);
        } else {
            RunBands(job, filtered, out, result.height);
        }
    } else {
        RunBands(job, scan, out, result.height);
    }
    return result;
}

}  // namespace pydescreen
