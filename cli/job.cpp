#include "cli/job.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/failure.h"
#include "cli/job_plan.h"
#include "cli/output_file.h"
#include "cli/prefilter.h"
#include "cli/progress.h"
#include "cli/raster.h"
#include "cli/samples.h"
#include "cli/scan_source.h"
#include "filter/htone32.h"

namespace cli {
namespace {

bool IsEmpty(const BandRect& band) { return band.top == 0 && band.left == 0 && band.bottom == 0 && band.right == 0; }

bool EndsWith(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) != suffix[i]) return false;
    }
    return true;
}

// The output keeps the input's format; a name that says otherwise is a mistake on the command line.
void CheckOutputName(const DescreenOptions& options, FileFormat format) {
    const bool saysTiff = EndsWith(options.output, ".tif") || EndsWith(options.output, ".tiff");
    const bool saysPng = EndsWith(options.output, ".png");
    if ((format == FileFormat::Tiff && saysPng) || (format == FileFormat::Png && saysTiff))
        FailUsage(std::string("the input is ") + FormatName(format) + " and the output keeps its format; name OUTPUT ." +
                  (format == FileFormat::Tiff ? "tif" : "png"));
}

void CheckNotSameFile(const DescreenOptions& options) {
    struct stat in {}, out {};
    if (stat(options.input.c_str(), &in) == 0 && stat(options.output.c_str(), &out) == 0 && in.st_dev == out.st_dev &&
        in.st_ino == out.st_ino)
        FailUsage("OUTPUT is the INPUT file; descreen does not overwrite its input");
}

// The scanner resolution: --scanner-dpi, else the file's own.
uint16_t ScannerResolution(const DescreenOptions& options, const RasterInfo& info) {
    if (options.scannerDpi) return *options.scannerDpi;
    if (!info.xDpi || !info.yDpi)
        Fail(options.input + ": the file has no resolution; give the scanner's with --scanner-dpi");
    const double x = *info.xDpi, y = *info.yDpi;
    if (std::fabs(x - y) > 0.01 * std::max(x, y)) {
        char text[160];
        std::snprintf(text, sizeof text, ": the file has different resolutions across and down (%.6g and %.6g dpi); give one with --scanner-dpi", x, y);
        Fail(options.input + text);
    }
    const long dpi = std::lround(x);
    if (dpi < 1 || dpi > 65535) Fail(options.input + ": the file's resolution (" + std::to_string(dpi) + " dpi) is out of range; give it with --scanner-dpi");
    return uint16_t(dpi);
}

// Ends the started job however the band loop leaves.
struct StartedJob {
    ~StartedJob() { HTONE_Finish(); }
};

class OutputLines {
public:
    OutputLines(RasterWriter& writer, const RasterInfo& info) : writer_(writer), info_(info), row_(info.RowBytes()) {}

    // Writes `count` filter lines from `lines`, one after the other at `stride`.
    void Write(const uint8_t* lines, size_t stride, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* line = lines + i * stride;
            if (info_.bits == 8) {
                writer_.WriteRow(line);
                continue;
            }
            const auto* words = reinterpret_cast<const uint16_t*>(line);
            auto* out = reinterpret_cast<uint16_t*>(row_.data());
            const size_t samples = size_t(info_.width) * info_.samples;
            for (size_t s = 0; s < samples; ++s) out[s] = From12(words[s]);
            writer_.WriteRow(out);
        }
    }

private:
    RasterWriter& writer_;
    const RasterInfo& info_;
    std::vector<uint8_t> row_;
};

// Feeds the scan to the filter band by band until it reports its last
// output line, writing the lines as they come.
template <typename Scan>
void RunBands(PlannedJob& job, Scan& scan, OutputLines& out, const RasterInfo& outInfo, Progress& progress) {
    const size_t srcStride = scan.RowBytes();
    const size_t dstStride = outInfo.RowBytes();
    BandRect src = job.srcBand, dst = job.dstBand;
    StartedJob started;
    if (HTONE_Start(&src, &dst, uint32_t(srcStride), uint32_t(dstStride)) != 1)
        Fail("the filter could not start the job (it may be short of memory)");

    // The output band before the first band names the most lines one band yields.
    const int32_t capacity = dst.bottom - dst.top;
    if (capacity <= 0) Fail("the filter planned an empty output band");
    std::vector<uint8_t> lines(size_t(capacity) * dstStride);

    const uint32_t total = outInfo.height;
    uint32_t written = 0;
    int stalled = 0;
    while (!IsEmpty(src)) {
        const BandRect asked = src;
        const uint8_t* data = scan.Band(src.top, src.bottom);
        HTONE_Continue(&src, &dst, data, lines.data());
        // The output band now names the lines that this band made, from the buffer's first row.
        const int32_t made = dst.bottom - dst.top;
        if (made < 0 || made > capacity || uint32_t(dst.top) != written)
            Fail("the filter failed at output line " + std::to_string(written) + " of " + std::to_string(total));
        const uint32_t keep = std::min<uint32_t>(uint32_t(made), total - written);
        out.Write(lines.data(), dstStride, keep);
        written += keep;
        progress.Update(written, total);
        // A band that neither moves the scan on nor makes a line means the filter is stuck.
        const bool moved = made > 0 || std::memcmp(&asked, &src, sizeof src) != 0;
        stalled = moved ? 0 : stalled + 1;
        if (stalled > 2) Fail("the filter stopped at output line " + std::to_string(written) + " of " + std::to_string(total));
    }
    if (written != total)
        Fail("the filter ended the job after " + std::to_string(written) + " of " + std::to_string(total) + " output lines");
}

}  // namespace

void RunDescreen(const DescreenOptions& options) {
    CheckNotSameFile(options);
    std::unique_ptr<RasterReader> reader = OpenRaster(options.input);
    const RasterInfo& in = reader->Info();
    CheckOutputName(options, in.format);

    const uint16_t scannerDpi = ScannerResolution(options, in);
    const uint32_t outputWidth = OutputPixels(in.width / double(scannerDpi), options.dpi);
    const uint32_t outputLines = OutputPixels(in.height / double(scannerDpi), options.dpi);
    PlannedJob job = PlanJob(scannerDpi, options.screen, options.dpi, options.method, FilterPixelType(in.samples, in.bits),
                             outputWidth, outputLines);
    if (options.bandLines) {
        BandRect src{0, 0, int32_t(*options.bandLines), int32_t(job.plan.scanWidth)}, dst = job.dstBand;
        if (HTONE_Negotiate(&src, &dst) != 1)
            Fail("the filter refused bands of " + std::to_string(*options.bandLines) + " lines (its own are " +
                 std::to_string(job.srcBand.bottom - job.srcBand.top) + ", the scan has " + std::to_string(job.plan.scanLines) +
                 "); --band-lines must be higher than its own and no higher than the scan");
        job.srcBand = src;
        job.dstBand = dst;
    }

    // A lower scan resolution than the file's is made from the file as the scanner would.
    const bool reduce = job.plan.scanResolution < scannerDpi;
    ScanSource scan(*reader, job.plan.scanWidth, job.plan.scanLines, reduce);
    // The job is planned: say what the reader leaves out of the file.
    for (const std::string& warning : in.warnings) std::fprintf(stderr, "descreen: warning: %s\n", warning.c_str());

    RasterInfo outInfo = in;
    outInfo.width = outputWidth;
    outInfo.height = outputLines;
    outInfo.xDpi = outInfo.yDpi = double(options.dpi);
    OutputFile file(options.output);
    {
        std::unique_ptr<RasterWriter> writer = CreateRaster(file.WriterDescriptor(), options.output, outInfo);
        OutputLines out(*writer, outInfo);
        Progress progress(!options.quiet, "descreen");
        try {
            if (PrefilterWanted(options.prefilter, job)) {
                PrefilteredScan filtered(scan, job, in.samples, in.bits);
                RunBands(job, filtered, out, outInfo, progress);
            } else {
                RunBands(job, scan, out, outInfo, progress);
            }
        } catch (...) {
            progress.Clear();
            throw;
        }
        progress.Finish();
        writer->Finish();
    }
    file.Commit();
}

void RunPlan(const PlanOptions& options) {
    double widthInches = options.width, heightInches = options.height;
    if (options.unit == SizeUnit::Millimetres) widthInches /= 25.4, heightInches /= 25.4;
    if (options.unit == SizeUnit::Pixels) widthInches /= options.scannerDpi, heightInches /= options.scannerDpi;
    const PlannedJob job = PlanJob(options.scannerDpi, options.screen, options.dpi, options.method, FilterPixelType(3, 8),
                                   OutputPixels(widthInches, options.dpi), OutputPixels(heightInches, options.dpi));
    std::fputs(DescribePlan(job).c_str(), stdout);
}

}  // namespace cli
