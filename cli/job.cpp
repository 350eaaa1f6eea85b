#include "cli/job.h"

#include <sched.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cli/band_loop.h"
#include "cli/exif.h"
#include "cli/failure.h"
#include "cli/job_plan.h"
#include "cli/measure_scan.h"
#include "cli/output_file.h"
#include "cli/pipeline.h"
#include "cli/prefilter.h"
#include "cli/progress.h"
#include "cli/raster.h"
#include "cli/samples.h"
#include "cli/scan_source.h"
#include "cli/std_streams.h"
#include "filter/htone_job.h"

namespace cli {
namespace {

void CheckNotSameFile(const std::string& input, const std::string& output) {
    struct stat in {}, out {};
    if (stat(input.c_str(), &in) == 0 && stat(output.c_str(), &out) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        FailUsage("OUTPUT is the INPUT file; descreen does not overwrite its input");
}

void Warn(const std::string& message) { std::fprintf(stderr, "descreen: warning: %s\n", message.c_str()); }

class OutputLines {
public:
    // `wrote` hears of each run of lines written.
    OutputLines(RasterWriter& writer, const RasterInfo& info, std::function<void()> wrote = {})
        : writer_(writer), info_(info), row_(info.RowBytes()), wrote_(std::move(wrote)) {}

    // Writes `count` filter lines from `lines`, one after the other at `stride`.
    void Write(const uint8_t* lines, size_t stride, uint32_t count) {
        WriteRows(lines, stride, count);
        if (wrote_) wrote_();
    }

private:
    void WriteRows(const uint8_t* lines, size_t stride, uint32_t count) {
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

    RasterWriter& writer_;
    const RasterInfo& info_;
    std::vector<uint8_t> row_;
    std::function<void()> wrote_;
};

// Feeds the scan to the filter band by band, writing the lines as they come.
template <typename Scan, typename Out>
void RunBands(HtoneJob* filter, PlannedJob& job, Scan& scan, Out& out, const RasterInfo& outInfo, Progress& progress) {
    const uint32_t total = outInfo.height;
    FeedBands(filter, job.srcBand, job.dstBand, scan, out, outInfo.RowBytes(), total,
              [&](uint32_t written) { progress.Update(written, total); });
}

// How many times its planned band a job on several threads asks for.
constexpr uint32_t kThreadedBandFactor = 2;
// Groups of scan lines a thread, made beside the blur's strips: the round
// ends when its slowest thread does, and small groups let the threads done
// with their strips share out the rest evenly.
constexpr uint32_t kScanGroupsPerThread = 4;
// Bands' worth of file rows read ahead: the band in hand holds its own, and
// the next band's lines, made beside it, need theirs read by then.
constexpr uint32_t kBandsReadAhead = 2;

// The threads of one file's job: --threads, else the cores the process may
// run on, shared among the files that -j runs at once.
unsigned ThreadsFor(const DescreenOptions& options) {
    if (options.threads > 0) return options.threads;
    cpu_set_t set;
    unsigned cores = sched_getaffinity(0, sizeof set, &set) == 0 ? unsigned(CPU_COUNT(&set)) : 0;
    if (cores == 0) cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max(1u, cores / std::max(1u, options.jobs));
}

// The job's bands, on one thread, or with the output written behind on a
// thread of its own and the scan read ahead on another (`readAhead`), or
// made on this thread from file rows read ahead (the scan's own business).
template <typename Scan>
void RunPipeline(unsigned threads, bool readAhead, HtoneJob* filter, PlannedJob& job, Scan& scan, OutputLines& out,
                 const RasterInfo& outInfo, Progress& progress) {
    if (threads <= 1) {
        RunBands(filter, job, scan, out, outInfo, progress);
        return;
    }
    WriteBehind<OutputLines> behind(out, outInfo.RowBytes());
    if (readAhead) {
        ReadAhead<Scan> ahead(scan, job.plan.scanLines);
        RunBands(filter, job, ahead, behind, outInfo, progress);
    } else {
        RunBands(filter, job, scan, behind, outInfo, progress);
    }
    behind.Finish();
}

// Tasks of the command's own on the job's threads. No exception may cross
// the job library: a task's is kept (the first one) and thrown here once
// all have run.
AreaReducer::RunTasks JobTasks(HtoneJob* filter) {
    return [filter](uint32_t count, const std::function<void(uint32_t)>& task) {
        struct Round {
            const std::function<void(uint32_t)>& task;
            std::mutex mutex;
            std::exception_ptr failure;
        } round{task, {}, nullptr};
        const HtoneTask call = [](void* context, uint32_t index) {
            auto& r = *static_cast<Round*>(context);
            try {
                r.task(index);
            } catch (...) {
                std::lock_guard<std::mutex> lock(r.mutex);
                if (!r.failure) r.failure = std::current_exception();
            }
        };
        if (HTONE_JobRunTasks(filter, count, call, &round) != 1)
            Fail("the filter could not run the scan's reduction on its threads");
        if (round.failure) std::rethrow_exception(round.failure);
    };
}

// Tasks of the command's own beside the job's next band
// (HTONE_JobRunBeside); `task` lives on and throws nothing until then.
AreaReducer::RunTasks JobTasksBeside(HtoneJob* filter) {
    return [filter](uint32_t count, const std::function<void(uint32_t)>& task) {
        const HtoneTask call = [](void* context, uint32_t index) {
            (*static_cast<const std::function<void(uint32_t)>*>(context))(index);
        };
        if (HTONE_JobRunBeside(filter, count, call, const_cast<std::function<void(uint32_t)>*>(&task)) != 1)
            Fail("the filter could not run the scan's reduction on its threads");
    };
}

// Where "%d" or "%0Nd" (N one digit) stands in `output`, and its length.
size_t PagePatternAt(const std::string& output, size_t* length = nullptr) {
    for (size_t at = output.find('%'); at != std::string::npos; at = output.find('%', at + 1)) {
        if (output.compare(at, 2, "%d") == 0) {
            if (length) *length = 2;
            return at;
        }
        if (at + 3 < output.size() && output[at + 1] == '0' && std::isdigit(static_cast<unsigned char>(output[at + 2])) && output[at + 3] == 'd') {
            if (length) *length = 4;
            return at;
        }
    }
    return std::string::npos;
}

}  // namespace

std::string PagePath(const std::string& pattern, uint32_t page) {
    size_t length = 0;
    const size_t at = PagePatternAt(pattern, &length);
    if (at == std::string::npos) return pattern;
    std::string number = std::to_string(page + 1);
    if (length == 4 && number.size() < size_t(pattern[at + 2] - '0')) number.insert(0, size_t(pattern[at + 2] - '0') - number.size(), '0');
    return pattern.substr(0, at) + number + pattern.substr(at + length);
}

namespace {

// Where the pages of one input go: one file (a multi-page TIFF for more
// pages), one file a page (a name with %d), or standard output. Nothing
// takes its name before Commit.
class OutputPages {
public:
    OutputPages(const std::string& output, FileFormat format, uint32_t pages, bool perPage)
        : output_(output), format_(format), pages_(pages), perPage_(perPage) {}

    RasterWriter& Start(uint32_t page, RasterInfo info) {
        info.format = format_;
        info.pagesInFile = perPage_ ? 1 : pages_;
        if (writer_ && !perPage_) {
            writer_->NextPage(info);
            return *writer_;
        }
        if (writer_) writer_->Finish();
        if (output_ == "-") {
            spooled_.emplace();
            writer_ = CreateRaster(spooled_->WriterDescriptor(), "standard output", info);
            return *writer_;
        }
        const std::string name = perPage_ ? PagePath(output_, page) : output_;
        files_.push_back(std::make_unique<OutputFile>(name));
        writer_ = CreateRaster(files_.back()->WriterDescriptor(), name, info);
        return *writer_;
    }

    // Starts the write-out of the page's file so far (OutputFile::StartWriteOut).
    void StartWriteOut() {
        if (!files_.empty()) files_.back()->StartWriteOut();
    }

    void Commit() {
        if (writer_) writer_->Finish();
        writer_.reset();
        for (auto& file : files_) file->Commit();
        if (spooled_) spooled_->Commit();
    }

private:
    std::string output_;
    FileFormat format_;
    uint32_t pages_;
    bool perPage_;
    std::vector<std::unique_ptr<OutputFile>> files_;
    std::optional<SpooledOutput> spooled_;
    std::unique_ptr<RasterWriter> writer_;
};

// The output's metadata from the input's, for the new image.
void CarryMetadata(const RasterInfo& in, RasterInfo& out) {
    out.software = "descreen " DESCREEN_VERSION;
    Metadata& meta = out.meta;
    if (meta.exif.empty()) meta.exif = in.png.exif;
    const std::optional<uint16_t> exifOrientation = ExifOrientation(meta.exif);
    if (out.format == FileFormat::Tiff) {
        // The block's orientation becomes the TIFF tag; its EXIF directory becomes the TIFF's.
        if (out.orientation == 0 && exifOrientation) out.orientation = *exifOrientation;
    } else if (meta.exif.empty() && out.orientation > 1) {
        meta.exif = ExifForOrientation(out.orientation);
    }
    RewriteExifForImage(meta.exif, *out.xDpi, out.width, out.height);
}

// How the progress bar of a page looks.
struct PageBar {
    std::string label;
    bool keep = false;   // the finished bar stays on its line
    bool lines = false;  // it counts the output lines
};

// Descreens one page from `reader` into `pages`.
void DescreenPage(const DescreenOptions& options, const std::string& name, RasterReader& reader, RowsResolution resolution,
                  OutputPages& pages, uint32_t page, FileFormat format, const PageBar& bar) {
    const RasterInfo& in = reader.Info();
    const uint16_t scannerDpi = resolution.scannerDpi;
    const uint32_t outputWidth = OutputPixels(in.width / double(resolution.rowsDpi), options.dpi);
    const uint32_t outputLines = OutputPixels(in.height / double(resolution.rowsDpi), options.dpi);
    // The threads' signals are held back before they start: interruptions go to this thread.
    const unsigned threads = ThreadsFor(options);
    std::optional<FilterJob> filter;
    {
        InterruptionsHeld held;
        filter.emplace(threads);
    }
    const auto plan = [&] {
        return PlanJob(filter->get(), scannerDpi, options.screen, options.dpi, options.method, FilterPixelType(in.samples, in.bits),
                       outputWidth, outputLines);
    };
    PlannedJob job = plan();
    if (!options.bandLines && threads > 1) {
        // On several threads, taller bands: fewer rounds of the threads for the same work.
        const int32_t planned = job.srcBand.bottom - job.srcBand.top;
        const auto lines = int32_t(std::min<uint32_t>(job.plan.scanLines, uint32_t(planned) * kThreadedBandFactor));
        BandRect src{0, 0, lines, int32_t(job.plan.scanWidth)}, dst = job.dstBand;
        if (lines > planned && HTONE_JobNegotiate(filter->get(), &src, &dst) == 1) {
            job.srcBand = src;
            job.dstBand = dst;
        } else if (lines > planned) {
            job = plan();  // a refused band leaves the job to be planned again; its own bands serve
        }
    }
    if (options.bandLines) {
        BandRect src{0, 0, int32_t(*options.bandLines), int32_t(job.plan.scanWidth)}, dst = job.dstBand;
        if (HTONE_JobNegotiate(filter->get(), &src, &dst) != 1)
            Fail("the filter refused bands of " + std::to_string(*options.bandLines) + " lines (its own are " +
                 std::to_string(job.srcBand.bottom - job.srcBand.top) + ", the scan has " + std::to_string(job.plan.scanLines) +
                 "); --band-lines must be higher than its own and no higher than the scan");
        job.srcBand = src;
        job.dstBand = dst;
    }
    // The job is planned: say what the reader leaves out of the file, and what JPEG does to 16 bits.
    for (const std::string& warning : in.warnings) Warn(warning);
    if (page == 0 && format == FileFormat::Jpeg && in.bits == 16)
        Warn(name + ": JPEG holds 8 bits a sample; the 16-bit samples are rounded to 8");

    // A lower scan resolution than the rows' is made from them as the scanner would.
    const std::optional<ScanReduction> reduction =
        ScanSource::ReductionOf(in, job.plan.scanWidth, job.plan.scanLines, resolution.rowsDpi, job.plan.scanResolution);
    const bool prefiltered = PrefilterWanted(options.prefilter, job);

    RasterInfo outInfo = in;
    outInfo.format = format;
    outInfo.width = outputWidth;
    outInfo.height = outputLines;
    outInfo.xDpi = outInfo.yDpi = double(options.dpi);
    if (format == FileFormat::Tiff && options.compression) outInfo.tiff = TiffDetails{*options.compression, PREDICTOR_HORIZONTAL};
    else if (format == FileFormat::Tiff && in.format != FileFormat::Tiff) outInfo.tiff = TiffDetails{COMPRESSION_LZW, PREDICTOR_HORIZONTAL};
    if (options.quality) outInfo.jpegQuality = *options.quality;
    outInfo.writerThreads = threads;
    CarryMetadata(in, outInfo);

    if (threads > 1) reader.SetDecodeThreads(threads);
    RasterWriter& writer = pages.Start(page, outInfo);
    OutputLines out(writer, outInfo, [&pages] { pages.StartWriteOut(); });
    Progress progress(!options.quiet, bar.label, bar.lines ? "lines" : "");
    try {
        if (threads > 1 && !prefiltered && ScanSource::MakesLinesInBlocks(reduction) && reader.ReadsRowsAt()) {
            // The scan is made on the job's threads, each group of lines
            // from file rows it reads itself where they lie: the rows come
            // into the cache of the core that sums them, a few at a time.
            const RasterReader& at = reader;
            ScanSource scan(in, job.plan.scanWidth, job.plan.scanLines, reduction,
                            ReadRowsAt([&at](uint32_t row, uint32_t count, uint8_t* into) { at.ReadRowsAt(row, count, into); }),
                            JobTasks(filter->get()), threads * kScanGroupsPerThread, JobTasksBeside(filter->get()));
            RunPipeline(threads, false, filter->get(), job, scan, out, outInfo, progress);
        } else if (threads > 1 && !prefiltered && ScanSource::MakesLinesInBlocks(reduction)) {
            // The file's rows are read ahead, as many as two bands take, and
            // the scan made from them on the job's threads.
            const uint32_t bandRows = uint32_t(job.srcBand.bottom - job.srcBand.top) * resolution.rowsDpi / job.plan.scanResolution + 1;
            FileRowsAhead<RasterReader> rows(reader, ScanSource::FileRowsRead(in, job.plan.scanLines, reduction),
                                             ScanSource::BlockFileRows(reduction), bandRows * kBandsReadAhead);
            ScanSource scan(in, job.plan.scanWidth, job.plan.scanLines, reduction, rows.Feed(), JobTasks(filter->get()),
                            threads * kScanGroupsPerThread, JobTasksBeside(filter->get()));
            RunPipeline(threads, false, filter->get(), job, scan, out, outInfo, progress);
        } else {
            ScanSource scan(reader, job.plan.scanWidth, job.plan.scanLines, resolution.rowsDpi, job.plan.scanResolution);
            if (prefiltered) {
                PrefilteredScan filtered(scan, job, in.samples, in.bits);
                RunPipeline(threads, true, filter->get(), job, filtered, out, outInfo, progress);
            } else {
                RunPipeline(threads, true, filter->get(), job, scan, out, outInfo, progress);
            }
        }
    } catch (...) {
        progress.Clear();
        throw;
    }
    if (bar.keep) progress.Finish();
    else progress.Clear();
}

// The output format: OUTPUT's extension, which --format must agree with; for
// standard output, a FIFO or a device (whose names say no format) --format,
// else the input's.
FileFormat OutputFormat(const DescreenOptions& options, const std::string& output, FileFormat input) {
    if (output == "-") return options.format.value_or(input);
    const OutputTarget target = ResolveOutput(output);
    if (target.kind == OutputTarget::Kind::Direct) return options.format.value_or(input);
    // A link without an extension of its own is named by the file it leads to.
    std::optional<FileFormat> named = FormatOfName(output);
    if (!named) named = FormatOfName(target.path);
    if (!named) FailUsage("OUTPUT " + output + " names no image format; end it in .tif, .tiff, .png, .jpg or .jpeg");
    if (options.format && *options.format != *named)
        FailUsage(std::string("--format ") + FormatName(*options.format) + " does not match OUTPUT " + output + ", a " + FormatName(*named) + " name");
    return *named;
}

}  // namespace

// The scanner resolution: --scanner-dpi, else the file's own.
uint16_t ScannerResolution(std::optional<uint16_t> given, const std::string& name, const RasterInfo& info) {
    if (given) return *given;
    if (!info.xDpi || !info.yDpi)
        Fail(name + ": the file has no resolution; give the scanner's with --scanner-dpi");
    const double x = *info.xDpi, y = *info.yDpi;
    if (std::fabs(x - y) > 0.01 * std::max(x, y)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      ": the file has different resolutions across and down (%.6g and %.6g dpi), which descreen does not "
                      "resample apart; give the scanner's with --scanner-dpi",
                      x, y);
        Fail(name + text);
    }
    const long dpi = std::lround(x);
    // 72 and 96 dpi are screen resolutions that programs write when they know no better; no scanner scans at them.
    if (dpi == 72 || dpi == 96)
        Fail(name + ": the file says " + std::to_string(dpi) +
             " dpi, a screen resolution rather than a scanner's; give the scanner's with --scanner-dpi");
    if (dpi < 1 || dpi > 65535) Fail(name + ": the file's resolution (" + std::to_string(dpi) + " dpi) is out of range; give it with --scanner-dpi");
    return uint16_t(dpi);
}

bool HasPagePattern(const std::string& output) { return PagePatternAt(output) != std::string::npos; }

void DescreenFile(const DescreenOptions& options, const std::string& input, const std::string& output,
                  const std::string& label, bool keepBar) {
    if (input != "-" && output != "-") CheckNotSameFile(input, output);
    std::optional<SpooledInput> spooled;
    if (input == "-") spooled.emplace();
    const std::string path = spooled ? spooled->Path() : input;
    const std::string name = spooled ? "standard input" : input;
    try {
        const uint32_t pages = CountPages(path);
        std::unique_ptr<RasterReader> reader = OpenRaster(path, 0);
        const FileFormat format = OutputFormat(options, output, reader->Info().format);
        if (options.compression && format != FileFormat::Tiff) FailUsage("--compression is for TIFF output; OUTPUT is " + std::string(FormatName(format)));
        if (options.quality && format != FileFormat::Jpeg) FailUsage("--quality is for JPEG output; OUTPUT is " + std::string(FormatName(format)));
        const bool perPage = output != "-" && HasPagePattern(output);
        if (pages > 1 && format != FileFormat::Tiff && !perPage)
            FailUsage(name + " has " + std::to_string(pages) + " pages and a " + FormatName(format) +
                      " file holds one; put %d in OUTPUT's name for a file a page (page-%d." +
                      (format == FileFormat::Png ? "png" : "jpg") + "), or make it a TIFF");
        OutputPages outputs(output, format, pages, perPage);
        for (uint32_t page = 0; page < pages; ++page) {
            if (page > 0) reader = OpenRaster(path, page);
            const std::string pageLabel = pages > 1 ? label + " page " + std::to_string(page + 1) + "/" + std::to_string(pages) : label;
            const std::string pageName = pages > 1 ? name + " page " + std::to_string(page + 1) : name;
            const uint16_t scannerDpi = ScannerResolution(options.scannerDpi, pageName, reader->Info());
            DescreenOptions pageOptions = options;
            if (options.measureScreen) pageOptions.screen = MeasuredRuling(path, page, pageName, scannerDpi, options.quietFinding);
            DescreenPage(pageOptions, pageName, *reader, {scannerDpi, scannerDpi}, outputs, page, format, PageBar{pageLabel, keepBar});
        }
        reader.reset();
        outputs.Commit();
    } catch (const Failure& failure) {
        // Messages about the copy of standard input name standard input.
        std::string message = failure.what();
        if (spooled && message.rfind(path, 0) == 0) message = name + message.substr(path.size());
        throw Failure(failure.status(), message);
    }
}

void DescreenRows(const DescreenOptions& options, RasterReader& reader, RowsResolution resolution, const std::string& output,
                  FileFormat format, const std::string& label, const std::function<void()>& beforeCommit) {
    OutputPages outputs(output, format, 1, false);
    DescreenPage(options, output, reader, resolution, outputs, 0, format, PageBar{label, true, true});
    if (beforeCommit) beforeCommit();
    outputs.Commit();
}

void RunPlan(const PlanOptions& options) {
    if (!options.from.empty()) {
        // The page is the scan: its size, and its resolution unless --scanner-dpi says otherwise.
        std::unique_ptr<RasterReader> reader = OpenRaster(options.from);
        const RasterInfo& info = reader->Info();
        const std::optional<uint16_t> given = options.scannerDpi ? std::optional<uint16_t>(options.scannerDpi) : std::nullopt;
        const uint16_t scannerDpi = ScannerResolution(given, options.from, info);
        const uint16_t screen = options.measureScreen ? MeasuredRuling(options.from, 0, options.from, scannerDpi, false) : options.screen;
        const PlannedJob job = PlanJob(FilterJob().get(), scannerDpi, screen, options.dpi, options.method, FilterPixelType(info.samples, info.bits),
                                       OutputPixels(info.width / double(scannerDpi), options.dpi),
                                       OutputPixels(info.height / double(scannerDpi), options.dpi));
        std::string text = DescribePlan(job);
        text += job.plan.scanResolution < scannerDpi
                    ? "the scan:        reduced first, from " + std::to_string(scannerDpi) + " to " +
                          std::to_string(job.plan.scanResolution) + " dpi\n"
                    : "the scan:        used as it is, at " + std::to_string(scannerDpi) + " dpi\n";
        std::fputs(text.c_str(), stdout);
        return;
    }
    double widthInches = options.width, heightInches = options.height;
    if (options.unit == SizeUnit::Millimetres) widthInches /= 25.4, heightInches /= 25.4;
    if (options.unit == SizeUnit::Pixels) widthInches /= options.scannerDpi, heightInches /= options.scannerDpi;
    const PlannedJob job = PlanJob(FilterJob().get(), options.scannerDpi, options.screen, options.dpi, options.method, FilterPixelType(3, 8),
                                   OutputPixels(widthInches, options.dpi), OutputPixels(heightInches, options.dpi));
    std::fputs(DescribePlan(job).c_str(), stdout);
}

}  // namespace cli
