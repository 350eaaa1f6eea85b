// descreen._descreen: the filter for Python. The arguments are checked with
// the command's own checks and messages (naming the keyword, not the flag),
// and the work runs with the interpreter's lock released: arrays on the
// calling thread's job (thread_job.h), files as the command runs them, each
// on a job of its own.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <optional>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "cli/failure.h"
#include "cli/job.h"
#include "cli/measure_scan.h"
#include "cli/options.h"
#include "cli/raster.h"
#include "cli/samples.h"
#include "python/src/array_job.h"
#include "python/src/thread_job.h"

namespace py = pybind11;

namespace pydescreen {
namespace {

// The package's exception types (descreen/_errors.py), kept for the life of the process.
py::handle errorType, refusedType;

// The command's messages name its flags (--scanner-dpi); here they name the
// keywords (scanner_dpi).
std::string Tidy(const std::string& message) {
    std::string out;
    for (size_t at = 0; at < message.size();) {
        // A flag is "--" followed by a lowercase letter, so a dash pair on its own stays as it is.
        // "--scanner-dpi" becomes "scanner_dpi", while a hyphen outside a flag is kept.
        const bool flag = message.compare(at, 2, "--") == 0 && at + 2 < message.size() && std::islower(static_cast<unsigned char>(message[at + 2]));
        if (!flag) {
            out += message[at++];
            continue;
        }
        at += 2;
        while (at < message.size() && (std::islower(static_cast<unsigned char>(message[at])) || message[at] == '-')) {
            out += message[at] == '-' ? '_' : message[at];
            ++at;
        }
    }
    return out;
}

// Whether a failure is the filter declining the job (rather than a bad
// file, an unwritable output or a fault).
bool IsRefusal(const std::string& message) {
    // Refusals are told apart by the wording of the message alone, so a change to one of these
    // phrases where it is produced changes the exception type that Python sees.
    for (const char* mark : {"the filter refused", "more than the filter takes", "too small to descreen", "more than descreen makes"})
        if (message.find(mark) != std::string::npos) return true;
    return false;
}

// Usage failures become ValueError, the rest one of the package's two types. It calls into Python,
// so the interpreter's lock must be held; error_already_set then carries the error set on the line
// before.
[[noreturn]] void Raise(const cli::Failure& failure) {
    const std::string message = Tidy(failure.what());
    if (failure.status() == cli::kExitUsage) throw py::value_error(message);
    PyErr_SetString((IsRefusal(message) ? refusedType : errorType).ptr(), message.c_str());
    throw py::error_already_set();
}

// Runs `work` without the interpreter's lock, failures raised as Python's.
template <typename Work>
auto Unlocked(Work work) {
    // The release object lives inside the try block, so unwinding takes the lock back before the
    // handler runs and Raise may use Python again. `work` itself must not touch Python objects:
    // arguments are converted before the call.
    try {
        py::gil_scoped_release unlocked;
        return work();
    } catch (const cli::Failure& failure) {
        Raise(failure);
    }
}

template <typename Check>
auto Checked(Check check) {
    // Translates failures as Unlocked does but keeps the lock, so `check` may read Python objects,
    // as the casts to std::string in the callers do.
    try {
        return check();
    } catch (const cli::Failure& failure) {
        Raise(failure);
    }
}

// Python's bool is a subclass of int, so without the second test True would pass as 1.
bool IsWhole(py::handle value) { return py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value); }

[[noreturn]] void WrongType(const char* name, const char* wanted, py::handle value) {
    throw py::type_error(std::string(name) + " wants " + wanted + ", not " + std::string(py::str(py::type::of(value).attr("__name__"))));
}

// A whole number given as a Python int, checked by the command's `parse`.
template <typename Parse>
auto Whole(const char* name, py::handle value, Parse parse) {
    if (!IsWhole(value)) WrongType(name, "a whole number", value);
    // The number travels as decimal text, so an int too large for a C++ type reaches the parser's
    // range check instead of failing in a cast.
    return Checked([&] { return parse(std::string(py::str(value))); });
}

// The command's flag for a keyword.
std::string Flag(const char* name) {
    // "scanner_dpi" becomes "--scanner-dpi", the form in which the command's parsers name it; Tidy
    // turns it back if the parser fails.
    std::string flag = std::string("--") + name;
    for (char& c : flag) c = c == '_' ? '-' : c;
    return flag;
}

uint16_t Resolution(const char* name, py::handle value) {
    return Whole(name, value, [&](const std::string& text) { return cli::ParseResolution(Flag(name), text); });
}

// A ruling: lines per inch as a number, or text as the command takes it ("150", "60/cm").
uint16_t Screen(py::handle value) {
    // Text goes to the parser as it is, so units work; a number must be whole, which makes 150.0 a
    // TypeError.
    if (py::isinstance<py::str>(value))
        return Checked([&] { return cli::ParseScreen("--screen", value.cast<std::string>()); });
    return Whole("screen", value, [](const std::string& text) { return cli::ParseScreen("--screen", text); });
}

// A ruling, or "auto": the screen measured from the scan.
struct ScreenChoice {
    // Stays 0 when the screen is to be measured; the ruling then has to be filled in before a job
    // is planned.
    uint16_t lpi = 0;
    bool measure = false;
};

ScreenChoice ScreenOrAuto(py::handle value) {
    // Matches "auto" exactly; other text is left for the ruling's parser to accept or refuse.
    if (py::isinstance<py::str>(value) && value.cast<std::string>() == "auto") return {0, true};
    return {Screen(value), false};
}

uint16_t Method(py::handle value) {
    return Whole("method", value, [](const std::string& text) { return cli::ParseMethod(text); });
}

cli::PrefilterChoice Prefilter(py::handle value) {
    if (!py::isinstance<py::str>(value)) WrongType("prefilter", "\"auto\", \"on\" or \"off\"", value);
    return Checked([&] { return cli::ParsePrefilter(value.cast<std::string>()); });
}

// None: every core; else 1 to 1024.
uint32_t Threads(py::handle value) {
    // 0 stands for every core in the job's options. The parser's range starts at 1, so None is the
    // one way to ask for it.
    if (value.is_none()) return 0;
    return Whole("threads", value, [](const std::string& text) { return cli::ParseCount("--threads", text, 1, 1024); });
}

ArrayOptions Options(py::handle scannerDpi, py::handle screen, py::handle dpi, py::handle method, py::handle prefilter,
                     py::handle threads) {
    // Reads Python objects, so it has to run before the lock is released. The arguments are
    // checked in this order, and the first bad one decides the error.
    ArrayOptions options;
    options.scannerDpi = Resolution("scanner_dpi", scannerDpi);
    const ScreenChoice choice = ScreenOrAuto(screen);
    options.screen = choice.lpi;
    options.measureScreen = choice.measure;
    options.dpi = Resolution("dpi", dpi);
    options.method = Method(method);
    options.prefilter = Prefilter(prefilter);
    options.threads = Threads(threads);
    return options;
}

// The array as the job reads it; it must stay alive while the view is used.
ImageView View(const py::array& image, py::handle bitsValue) {
    const py::dtype type = image.dtype();
    // Compares dtype objects by identity, which holds for numpy's built-in native types. A
    // byte-swapped uint16 has another dtype object and is refused, as the reader copies words
    // without swapping them.
    const bool bytes = type.is(py::dtype::of<uint8_t>()), words = type.is(py::dtype::of<uint16_t>());
    if (!bytes && !words)
        throw py::type_error("image wants samples of uint8, or of uint16 with bits 10, 12 or 16, not " + std::string(py::str(py::handle(type))));
    // The last axis must be exactly 3 when there is one: (height, width, 1) and (height, width, 4)
    // are both refused.
    if (image.ndim() != 2 && !(image.ndim() == 3 && image.shape(2) == 3))
        throw py::value_error("image wants the shape (height, width) for gray or (height, width, 3) for RGB, not " +
                              std::string(py::str(py::tuple(py::cast(std::vector<py::ssize_t>(image.shape(), image.shape() + image.ndim()))))));
    ImageView view;
    // Without `bits` a uint16 image counts as using the full 16-bit range. Samples of 10 or 12
    // bits must be declared, or they would be taken for very dark 16-bit ones.
    view.bits = bytes ? 8 : 16;
    if (!bitsValue.is_none()) {
        if (!IsWhole(bitsValue)) WrongType("bits", "a whole number", bitsValue);
        const int bits = bitsValue.cast<int>();
        if (bytes && bits != 8) throw py::value_error("bits of a uint8 image is 8, not " + std::to_string(bits));
        if (words && bits != 10 && bits != 12 && bits != 16)
            throw py::value_error("bits of a uint16 image is 10, 12 or 16, not " + std::to_string(bits));
        view.bits = bits;
    }
    // Guards the casts to uint32_t below, which would otherwise wrap a huge side to a small one.
    if (image.shape(0) > py::ssize_t(UINT32_MAX) || image.shape(1) > py::ssize_t(UINT32_MAX))
        throw py::value_error("image is larger than descreen takes");
    view.data = static_cast<const uint8_t*>(image.data());
    view.height = uint32_t(image.shape(0));
    view.width = uint32_t(image.shape(1));
    view.samples = image.ndim() == 3 ? 3 : 1;
    // Strides are passed on in bytes as numpy gives them, so slices and flipped arrays need no
    // copy. A plain uint8 RGB array 100 pixels wide has 300, 3 and 1.
    view.rowStride = image.strides(0);
    view.pixelStride = image.strides(1);
    // A gray array has no sample axis; the sample's own size stands in, so that the tests for
    // packed pixels hold for gray too.
    view.sampleStride = image.ndim() == 3 ? image.strides(2) : view.SampleBytes();
    return view;
}

py::array Descreen(const py::array& image, py::handle scannerDpi, py::handle screen, py::handle dpi, py::handle method,
                   py::handle prefilter, py::handle threads, py::handle bits) {
    // The view points into the array's memory, which the `image` argument keeps alive while the
    // work runs without the lock.
    const ImageView view = View(image, bits);
    const ArrayOptions options = Options(scannerDpi, screen, dpi, method, prefilter, threads);
    DescreenedImage result = Unlocked([&] { return DescreenImage(view, options); });
    std::vector<py::ssize_t> shape{py::ssize_t(result.height), py::ssize_t(result.width)};
    // A gray image comes back with two axes, as it went in.
    if (view.samples == 3) shape.push_back(3);
    uint8_t* pixels = result.pixels.release();
    // Ownership passes from the result to the capsule, which numpy keeps as the array's base, so
    // the pixels are not copied and are freed with the last array using them. The deleter uses
    // delete[] on uint8_t, matching the allocation in DescreenImage, even when the array shows
    // them as uint16.
    py::capsule owner(pixels, [](void* p) { delete[] static_cast<uint8_t*>(p); });
    if (view.bits == 8) return py::array_t<uint8_t>(shape, pixels, owner);
    return py::array_t<uint16_t>(shape, reinterpret_cast<uint16_t*>(pixels), owner);
}

py::dict PlanFields(const cli::PlannedJob& job, std::optional<bool> reduced) {
    py::dict plan;
    plan["path"] = job.blurPath ? "blur" : "direct";
    plan["scan_resolution"] = job.plan.scanResolution;
    plan["scan_width"] = job.plan.scanWidth;
    plan["scan_lines"] = job.plan.scanLines;
    plan["output_width"] = job.request.outputWidth;
    plan["output_lines"] = job.request.outputLines;
    plan["dpi"] = job.request.outputResolution;
    plan["scale"] = job.scale;
    plan["screen_period"] = job.screenPeriod;
    plan["source_band_lines"] = job.srcBand.bottom - job.srcBand.top;
    plan["output_band_lines"] = job.dstBand.bottom - job.dstBand.top;
    // Three answers: True or False when there is a scan to compare with, None when the plan is for
    // a page size alone.
    plan["reduced"] = reduced ? py::cast(*reduced) : py::none();
    plan["text"] = cli::DescribePlan(job);
    return plan;
}

// Text and objects with __fspath__, such as pathlib paths, count as paths; bytes do not. Callers
// that also take images use this to tell a file from an array.
bool IsPath(py::handle value) { return py::isinstance<py::str>(value) || py::hasattr(value, "__fspath__"); }

std::string PathText(py::handle value) {
    // Calls into Python, so paths are turned to text before the lock is released.
    return py::module_::import("os").attr("fsdecode")(value).cast<std::string>();
}

// plan(source=None, *, scanner_dpi=None, screen, dpi, method=2, size=None)
py::dict Plan(py::handle source, py::handle scannerDpi, py::handle screenValue, py::handle dpiValue, py::handle methodValue,
              py::handle sizeValue) {
    // Plans for one of three things, tried in this order: a file, an image, or a page size with no
    // scan yet. Settings common to the three are checked first.
    const ScreenChoice choice = ScreenOrAuto(screenValue);
    uint16_t screen = choice.lpi;
    const uint16_t dpi = Resolution("dpi", dpiValue), method = Method(methodValue);
    // Tested before the conversion to an array, since numpy would turn a path's text into an array
    // of its own.
    if (!source.is_none() && IsPath(source)) {
        if (!sizeValue.is_none()) throw py::value_error("size is for a page not yet scanned; a file gives its own");
        const std::string path = PathText(source);
        // Left empty when the caller gives no resolution; ScannerResolution then settles it with
        // the file's own information.
        std::optional<uint16_t> given;
        if (!scannerDpi.is_none()) given = Resolution("scanner_dpi", scannerDpi);
        const auto planned = Unlocked([&] {
            // Planning asks for a single thread. This sets the thread's shared job, and a later
            // PlanImage sets the count again for its own call.
            SetThreadJobThreads(1);
            std::unique_ptr<cli::RasterReader> reader = cli::OpenRaster(path);
            const cli::RasterInfo& info = reader->Info();
            const uint16_t scanner = cli::ScannerResolution(given, path, info);
            // `screen` is captured by reference and filled in here, before PlanJob reads it.
            if (choice.measure) screen = cli::MeasuredRuling(path, 0, path, scanner, true);
            cli::PlannedJob job = cli::PlanJob(ThreadJob(), scanner, screen, dpi, method, cli::FilterPixelType(info.samples, info.bits),
                                               cli::OutputPixels(info.width / double(scanner), dpi),
                                               cli::OutputPixels(info.height / double(scanner), dpi));
            // The scanner's resolution is known only inside this function, so the comparison is
            // made here: a scan planned at 600 from a 1200 dpi file counts as reduced.
            return std::make_pair(job, job.plan.scanResolution < scanner);
        });
        return PlanFields(planned.first, planned.second);
    }
    if (scannerDpi.is_none()) throw py::type_error("plan() wants scanner_dpi unless it plans for a scan file");
    ArrayOptions options;
    options.scannerDpi = Resolution("scanner_dpi", scannerDpi);
    options.screen = screen;
    options.dpi = dpi;
    options.method = method;
    options.threads = 1;
    if (!source.is_none()) {
        if (!sizeValue.is_none()) throw py::value_error("size is for a page not yet scanned; an image gives its own");
        // ensure() clears numpy's error and returns an empty handle when it can't convert, so the
        // check below can raise a message of its own.
        const py::array image = py::array::ensure(source);
        if (!image) throw py::type_error("plan() wants a scan: an image (a numpy array) or a file's path");
        // plan() takes no `bits`, so uint16 is planned as 16 bits, which has the same pixel type
        // as 12.
        const ImageView view = View(image, py::none());
        const cli::PlannedJob job = Unlocked([&] {
            // Fills the ruling in the captured options before PlanImage reads them. Both steps run
            // without the lock, on the view's memory that `image` keeps alive.
            if (choice.measure) options.screen = JobRuling(MeasureImage(view, options.scannerDpi), "the image");
            return PlanImage(view, options);
        });
        return PlanFields(job, job.plan.scanResolution < options.scannerDpi);
    }
    if (sizeValue.is_none()) throw py::type_error("plan() wants size (\"A4\", \"210x297mm\") or a scan: an image or a file");
    if (choice.measure) throw py::value_error("screen auto is measured from a scan; a page not yet scanned has none");
    if (!py::isinstance<py::str>(sizeValue)) WrongType("size", "text such as \"A4\" or \"8.5x11in\"", sizeValue);
    cli::PlanOptions page;
    page.scannerDpi = options.scannerDpi;
    Checked([&] { cli::ParseSize(sizeValue.cast<std::string>(), page); return 0; });
    double width = page.width, height = page.height;
    // Brings both sides to inches: 210 mm gives 210 / 25.4 = 8.27, and 2480 pixels at 300 dpi give
    // 8.27 as well. Other sizes are taken as inches already.
    if (page.unit == cli::SizeUnit::Millimetres) width /= 25.4, height /= 25.4;
    if (page.unit == cli::SizeUnit::Pixels) width /= page.scannerDpi, height /= page.scannerDpi;
    const cli::PlannedJob job = Unlocked([&] {
        SetThreadJobThreads(1);
        // With no scan to say otherwise, the page is planned as 8-bit RGB.
        return cli::PlanJob(ThreadJob(), options.scannerDpi, screen, dpi, method, cli::FilterPixelType(3, 8), cli::OutputPixels(width, dpi),
                            cli::OutputPixels(height, dpi));
    });
    return PlanFields(job, std::nullopt);
}

// process_file(src, dst, *, screen, dpi, scanner_dpi=None, method=2, prefilter="auto", format=None,
//              compression=None, quality=None, band_lines=None, threads=None)
void ProcessFile(py::handle src, py::handle dst, py::handle screen, py::handle dpi, py::handle scannerDpi, py::handle method,
                 py::handle prefilter, py::handle format, py::handle compression, py::handle quality, py::handle bandLines,
                 py::handle threads) {
    // Everything Python hands over is checked and copied into C++ values first, because
    // DescreenFile runs without the lock.
    if (!IsPath(src)) WrongType("src", "a path", src);
    if (!IsPath(dst)) WrongType("dst", "a path", dst);
    cli::DescreenOptions options;
    const std::string input = PathText(src), output = PathText(dst);
    options.inputs = {input};
    options.output = output;
    const ScreenChoice choice = ScreenOrAuto(screen);
    options.screen = choice.lpi;
    options.measureScreen = choice.measure;
    options.quietFinding = true;
    options.dpi = Resolution("dpi", dpi);
    // Arguments left at None don't touch their option, so the command's own default stays in
    // force; the same goes for format, compression, quality and band_lines.
    if (!scannerDpi.is_none()) options.scannerDpi = Resolution("scanner_dpi", scannerDpi);
    options.method = Method(method);
    options.prefilter = Prefilter(prefilter);
    if (!format.is_none()) {
        if (!py::isinstance<py::str>(format)) WrongType("format", "\"tiff\", \"png\" or \"jpeg\"", format);
        options.format = Checked([&] { return cli::ParseFormat(format.cast<std::string>()); });
    }
    if (!compression.is_none()) {
        if (!py::isinstance<py::str>(compression)) WrongType("compression", "\"none\", \"lzw\", \"deflate\" or \"zstd\"", compression);
        options.compression = Checked([&] { return cli::ParseCompression(compression.cast<std::string>()); });
    }
    if (!quality.is_none())
        options.quality = Whole("quality", quality, [](const std::string& text) { return int(cli::ParseCount("--quality", text, 1, 100)); });
    if (!bandLines.is_none())
        options.bandLines = Whole("band_lines", bandLines, [](const std::string& text) { return cli::ParseCount("--band-lines", text, 1, 65535); });
    options.threads = Threads(threads);
    options.quiet = true;
    // Compared as decoded text, so a path object naming "-" is caught like the plain string.
    if (input == "-" || output == "-") throw py::value_error("process_file reads and writes files; \"-\" names none");
    Unlocked([&] {
        cli::DescreenFile(options, input, output, input, false);
        return 0;
    });
}

py::dict FindingFields(const cli::ScanMeasurement& measurement) {
    const DescreenScreenFinding& finding = measurement.finding;
    // Indexed by finding.kind, so the order must follow the DESCREEN_SCREEN_ values. A kind
    // outside 0 to 4 is reported as "none".
    static const char* const kKinds[] = {"none", "found", "stochastic", "too coarse", "too small"};
    py::dict fields;
    fields["kind"] = finding.kind >= 0 && finding.kind <= 4 ? kKinds[finding.kind] : "none";
    // The ruling as measured, with its fraction; job_ruling below is the whole number that a job
    // would use.
    fields["ruling"] = finding.kind == DESCREEN_SCREEN_FOUND ? py::cast(finding.ruling_lpi) : py::none();
    py::list angles;
    // Bounded by the array's size as well as by the reported count, so a larger count can't read
    // past the angles.
    for (uint32_t i = 0; i < finding.screens && i < DESCREEN_MAX_SCREENS; ++i) angles.append(finding.angles_deg[i]);
    fields["angles"] = py::tuple(angles);
    fields["confidence"] = finding.confidence;
    fields["tiles_measured"] = finding.tiles_measured;
    fields["tiles_agreeing"] = finding.tiles_agreeing;
    fields["dpi"] = measurement.dpi;
    fields["usable"] = cli::UsableScreen(measurement);
    // Must round and clamp as JobRuling does, or the number shown would differ from the one a job
    // with screen "auto" takes: 149.6 is given as 150 in both.
    fields["job_ruling"] = cli::UsableScreen(measurement)
                               ? py::cast(uint16_t(std::clamp(std::lround(finding.ruling_lpi), 1L, 65535L)))
                               : py::none();
    fields["text"] = cli::DescribeMeasurement(measurement);
    return fields;
}

// measure(source, dpi=None, *, page=0, bits=None): an image at `dpi`, or page `page` of
// a scan file at its own resolution unless `dpi` says another.
py::dict Measure(py::handle source, py::handle dpiValue, py::handle pageValue, py::handle bits) {
    if (IsPath(source)) {
        const std::string path = PathText(source);
        std::optional<uint16_t> dpi;
        if (!dpiValue.is_none()) dpi = Resolution("dpi", dpiValue);
        const uint32_t page = Whole("page", pageValue, [](const std::string& text) { return cli::ParseCount("--page", text, 0, 1u << 20); });
        return FindingFields(Unlocked([&] {
            // Opens the file, so it runs without the lock. Pages count from 0: a file of three
            // takes 0, 1 and 2.
            if (page >= cli::CountPages(path)) cli::FailUsage(path + " has no page " + std::to_string(page) + " (pages count from 0)");
            return cli::MeasureScanFile(path, page, path, dpi);
        }));
    }
    if (dpiValue.is_none()) throw py::type_error("measure() wants dpi, the resolution the image was scanned at");
    // The type is tested first, so the cast sees nothing but ints. The page is accepted for an
    // image as long as it is the default 0.
    if (!IsWhole(pageValue) || pageValue.cast<long long>() != 0) throw py::value_error("an image has one page, page 0");
    const py::array image = py::array::ensure(source);
    if (!image) throw py::type_error("measure() wants a scan: an image (a numpy array) or a file's path");
    // `image` may be a new array made by ensure(), and this local is then what keeps the view's
    // memory alive until the measuring ends.
    const ImageView view = View(image, bits);
    const uint16_t dpi = Resolution("dpi", dpiValue);
    return FindingFields(Unlocked([&] { return MeasureImage(view, dpi); }));
}

uint32_t CountPages(py::handle path) {
    if (!IsPath(path)) WrongType("path", "a path", path);
    // The path becomes a C++ string first, so the file can be opened without the lock.
    const std::string name = PathText(path);
    return Unlocked([&] { return cli::CountPages(name); });
}

}  // namespace
}  // namespace pydescreen

PYBIND11_MODULE(_descreen, m) {
    using namespace pydescreen;
    m.doc() = "The descreen filter's jobs, run with the interpreter's lock released, one job per thread.";
    py::module_ types = py::module_::import("descreen._errors");
    // release() gives up the owning reference without dropping it, so the types are not freed and
    // no destructor touches Python after the interpreter has shut down. Both are set at import,
    // before a function that may raise them can be called.
    errorType = py::object(types.attr("Error")).release();
    refusedType = py::object(types.attr("Refused")).release();

    // Names after kw_only() must be given by keyword. A default of None means "not given", which
    // the functions test with is_none().
    m.def("descreen", &Descreen, py::arg("image"), py::kw_only(), py::arg("scanner_dpi"), py::arg("screen"), py::arg("dpi"),
          py::arg("method") = 2, py::arg("prefilter") = "auto", py::arg("threads") = py::none(), py::arg("bits") = py::none());
    m.def("plan", &Plan, py::arg("source") = py::none(), py::kw_only(), py::arg("scanner_dpi") = py::none(), py::arg("screen"),
          py::arg("dpi"), py::arg("method") = 2, py::arg("size") = py::none());
    m.def("process_file", &ProcessFile, py::arg("src"), py::arg("dst"), py::kw_only(), py::arg("screen"), py::arg("dpi"),
          py::arg("scanner_dpi") = py::none(), py::arg("method") = 2, py::arg("prefilter") = "auto", py::arg("format") = py::none(),
          py::arg("compression") = py::none(), py::arg("quality") = py::none(), py::arg("band_lines") = py::none(),
          py::arg("threads") = py::none());
    m.def("measure", &Measure, py::arg("source"), py::arg("dpi") = py::none(), py::kw_only(), py::arg("page") = 0,
          py::arg("bits") = py::none());
    m.def("count_pages", &CountPages, py::arg("path"));
    m.attr("version") = DESCREEN_VERSION;
}
