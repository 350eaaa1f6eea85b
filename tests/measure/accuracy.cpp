// The measurer's accuracy on a grid of simulated scans that the tests do not
// use: rulings between the tests' ones at 600, 1200 and 2400 dpi, one black
// screen and four colour screens, round and elliptical dots, turned pages,
// a stretched axis, 16 bits, JPEG compression; and unscreened pages: type, a woven fabric,
// error-diffusion screens, and photographs from a folder given with
// --photos. Prints one line a scan and a summary.
//
// measure_accuracy [--photos DIR] [--threads N] [--only SUBSTRING]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/measure/print_sim.h"

namespace {

using namespace measuretest;

// One row of the report. The flag screened is the expected answer, and the print's lpi, angles and
// rotation are the truth the finding is compared with. When photo is set, Run takes the pixels
// from that file and ignores print, content, width and height.
struct Case {
    std::string name;
    bool screened = true;
    Print print;
    Scanner scanner;
    Content content;
    double width = 1.6, height = 1.2;  // inches
    std::string photo;                  // a photograph as a scan of itself
    int enlarge = 1;
    int jpeg = 0;                       // the photograph's scan JPEG-compressed at this quality
};

struct Outcome {
    DescreenScreenFinding finding{};
    double seconds = 0;
};

// The angles as the finding should report them: turned with the page, brought into 0 to 90 because
// a square grid of dots looks the same after a quarter turn, and sorted. fmod keeps the sign of
// its first argument, so a screen at 0 on a page turned by -0.6 gives -0.6 and needs the 90 added
// to become 89.4.
std::vector<double> Folded(std::vector<double> angles, double rotation) {
    for (double& a : angles) {
        a = std::fmod(a + rotation, 90.0);
        if (a < 0) a += 90.0;
    }
    std::sort(angles.begin(), angles.end());
    return angles;
}

// Distance between two screen angles around the 90 degree circle, at most 45. For 89.9 and 0.1 the
// remainder is 89.8, which becomes -0.2 and then 0.2, where a plain difference would report an
// error of almost 90.
double AngleError(double a, double b) {
    double d = std::fmod(a - b, 90.0);
    if (d < -45) d += 90;
    if (d >= 45) d -= 90;
    return std::fabs(d);
}

// Builds 144 screened scans (3 resolutions, 6 rulings, 8 variants), then four special pages for
// each resolution, then five cases for each photograph. The order here is the order of the printed
// report.
std::vector<Case> Grid(const std::string& photos) {
    std::vector<Case> cases;
    const double dpis[] = {600, 1200, 2400};
    const double rulings[] = {70, 90, 110, 140, 160, 185};
    for (double dpi : dpis) {
        for (double lpi : rulings) {
            // The low bit of variant chooses gray or colour and the rest chooses the condition:
            // variant 5 is colour (5 % 2 = 1) under condition 2, stretched and noisy.
            for (int variant = 0; variant < 8; ++variant) {
                Case c;
                c.print.lpi = lpi;
                c.scanner.dpi = dpi;
                c.content = Picture();
                const bool colour = variant % 2 == 1;
                c.print.angles = colour ? std::vector<double>{15, 75, 0, 45} : std::vector<double>{45};
                c.scanner.channels = colour ? 3 : 1;
                std::string what = colour ? "cmyk" : "gray";
                switch (variant / 2) {
                    case 0: break;
                    case 1:
                        c.print.rotation = 1.3;
                        c.scanner.bits = 16;
                        c.print.dot = Dot::Elliptical;
                        what += " turned 1.3, elliptical, 16-bit";
                        break;
                    case 2:
                        c.scanner.stretchX = 1.005;
                        c.scanner.noise = 3.0;
                        what += " stretched 0.5%, noise 3";
                        break;
                    case 3:
                        c.scanner.jpegQuality = 75;
                        c.print.rotation = -0.6;
                        what += " turned -0.6, JPEG 75";
                        break;
                }
                // Only variant 0 gets here, so the plain gray scans test 30 degrees while the
                // other gray ones keep 45.
                if (!colour && variant / 2 == 0) {
                    c.print.angles = {30};
                    what += " at 30";
                }
                char name[160];
                std::snprintf(name, sizeof name, "%4.0f dpi %3.0f lpi %s", dpi, lpi, what.c_str());
                c.name = name;
                cases.push_back(c);
            }
        }
    }
    for (double dpi : dpis) {
        Case type;
        type.screened = false;
        type.print.dot = Dot::None;
        type.scanner.dpi = dpi;
        type.content = Type();
        type.width = 2.0, type.height = 2.0;
        type.name = "type, " + std::to_string(int(dpi)) + " dpi";
        cases.push_back(type);

        // Copied from the type page to share its size and resolution, so the screen has to be
        // switched back on: the copy arrives with Dot::None and screened false.
        Case picture = type;
        picture.screened = true;
        picture.print.dot = Dot::Round;
        picture.print.lpi = 120;
        picture.content = TypeWithPicture(1.1, 0.6, 1.9, 1.3, Picture());
        picture.name = "type with a 120 lpi picture, " + std::to_string(int(dpi)) + " dpi";
        cases.push_back(picture);

        Case weave = type;
        // One thread every 7.3 pixels at each resolution, so the cloth repeats at a pitch a screen
        // could have: at 1200 dpi that is about 164 threads an inch.
        weave.content = Weave(dpi / 7.3);
        weave.scanner.channels = 3;
        weave.name = "woven fabric, " + std::to_string(int(dpi)) + " dpi";
        cases.push_back(weave);

        Case fm = type;
        fm.print.dot = Dot::Stochastic;
        // Error diffusion has no angles. The simulator looks only at how many there are: four make
        // it print in four inks.
        fm.print.angles = {15, 75, 0, 45};
        fm.scanner.channels = 3;
        fm.content = Picture();
        fm.width = 1.2, fm.height = 1.0;
        fm.name = "error diffusion, " + std::to_string(int(dpi)) + " dpi";
        cases.push_back(fm);
    }
    if (!photos.empty()) {
        std::vector<std::string> names;
        if (DIR* dir = opendir(photos.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                // Asking for more than four characters leaves out a file called just .png.
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) names.push_back(name);
            }
            closedir(dir);
        }
        // readdir promises no order; sorting keeps reports from two runs comparable line by line.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            // The 0 is a marker, not a factor: it stands for the photograph at its own size,
            // JPEG-compressed at quality 60.
            for (int enlarge : {1, 2, 4, 0}) {
                Case c;
                if (enlarge == 0) c.jpeg = 60, enlarge = 1;
                c.screened = false;
                c.photo = photos + "/" + name;
                c.enlarge = enlarge;
                // Resolution grows with the enlargement, so the photograph keeps its size in
                // inches: four times as many pixels across at 2400 dpi instead of 600.
                c.scanner.dpi = 600.0 * enlarge;
                c.scanner.channels = 3;
                c.name = name + " x" + std::to_string(enlarge) + " at " + std::to_string(600 * enlarge) + " dpi" +
                         (c.jpeg ? ", JPEG " + std::to_string(c.jpeg) : "");
                cases.push_back(c);
            }
            // The same photograph put through a simulated press. Here screened keeps its default
            // of true, so a screen must be found.
            Case printed;
            printed.print.lpi = 133;
            printed.print.angles = {15, 75, 0, 45};
            printed.scanner.channels = 3;
            printed.scanner.dpi = 1200;
            printed.content = Photograph(photos + "/" + name);
            printed.width = 2.0, printed.height = 1.3;
            printed.name = name + " printed at 133 lpi, 1200 dpi";
            cases.push_back(printed);
        }
    }
    return cases;
}

// Photographs go through MeasureScan as whole scans; simulated pages are rendered only where the
// plan puts tiles, which spares drawing a full page at 2400 dpi. The time covers making the pixels
// as well as measuring them.
Outcome Run(const Case& c) {
    const auto start = std::chrono::steady_clock::now();
    Outcome outcome;
    if (!c.photo.empty()) {
        Scan scan = PhotographScan(c.photo, c.scanner.dpi, c.enlarge, c.scanner.channels);
        if (c.jpeg) JpegCompress(scan, c.jpeg);
        outcome.finding = MeasureScan(scan);
    } else {
        const Simulator simulator(c.print, c.scanner, c.content);
        const measure::Geometry geometry = simulator.PageGeometry(c.width, c.height);
        const measure::TilePlan plan = measure::PlanTiles(geometry);
        outcome.finding = measure::MeasureTiles(geometry, plan, simulator.ScanTiles(geometry, plan));
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    std::string photos, only;
    // hardware_concurrency may return 0 when the count is unknown, and without a worker no case
    // would run.
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        // An option given last without its value fails this test and ends in the usage message.
        if (!std::strcmp(argv[i], "--photos") && i + 1 < argc) photos = argv[++i];
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) threads = unsigned(std::max(1, std::atoi(argv[++i])));
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
        else {
            std::fprintf(stderr, "usage: measure_accuracy [--photos DIR] [--threads N] [--only SUBSTRING]\n");
            return 2;
        }
    }
    std::vector<Case> cases = Grid(photos);
    if (!only.empty()) {
        cases.erase(std::remove_if(cases.begin(), cases.end(), [&](const Case& c) { return c.name.find(only) == std::string::npos; }),
                    cases.end());
    }
    // Sized before the threads start and not resized afterwards, so each worker can write its own
    // element without a lock.
    std::vector<Outcome> outcomes(cases.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            // The atomic increment hands each index to one worker, so long cases do not hold up
            // the others. A worker stops at the first index past the end.
            for (size_t i; (i = next++) < cases.size();) outcomes[i] = Run(cases[i]);
        });
    }
    // The outcomes are read only after this, and the report keeps the order of the grid whichever
    // case finished first.
    for (auto& thread : pool) thread.join();

    double worstRuling = 0, worstAngle = 0, sumRuling = 0;
    int screened = 0, missed = 0, falseScreens = 0, unscreened = 0, lowConfidence = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const DescreenScreenFinding& f = outcomes[i].finding;
        const std::string said = measure::DescribeFinding(f, c.scanner.dpi);
        if (!c.screened) {
            ++unscreened;
            // A screen reported with less than 0.5 confidence does not count as a mistake, the
            // same limit the unit tests use.
            const bool fooled = f.kind == DESCREEN_SCREEN_FOUND && f.confidence >= 0.5;
            falseScreens += fooled;
            std::printf("%-48s %s%s (%.1f s)\n", c.name.c_str(), said.c_str(), fooled ? "  << FALSE SCREEN" : "", outcomes[i].seconds);
            continue;
        }
        ++screened;
        const std::vector<double> truth = Folded(c.print.angles, c.print.rotation);
        // A missed scan has no ruling or angles to compare, so it stays out of the error figures
        // and is only counted.
        if (f.kind != DESCREEN_SCREEN_FOUND) {
            ++missed;
            std::printf("%-48s %s  << MISSED\n", c.name.c_str(), said.c_str());
            continue;
        }
        lowConfidence += f.confidence < 0.5;
        // In percent of the true ruling: 111 found for 110 is an error of 0.909 %.
        const double rulingError = 100.0 * std::fabs(f.ruling_lpi / c.print.lpi - 1.0);
        double angleError = 0;
        // Each true angle against the nearest angle found.
        for (double t : truth) {
            // Larger than AngleError can return, so a finding without angles shows up as an error
            // of 90.
            double nearest = 90;
            for (uint32_t k = 0; k < f.screens; ++k) nearest = std::min(nearest, AngleError(t, f.angles_deg[k]));
            angleError = std::max(angleError, nearest);
        }
        // Two true angles may both be matched to one found angle, and an extra found angle adds no
        // error, so the number of screens is checked separately.
        const bool allAngles = f.screens == truth.size();
        worstRuling = std::max(worstRuling, rulingError);
        worstAngle = std::max(worstAngle, angleError);
        sumRuling += rulingError;
        std::printf("%-48s %-62s ruling %.4f %%  angle %.4f deg%s%s (%.1f s)\n", c.name.c_str(), said.c_str(), rulingError,
                    angleError, allAngles ? "" : "  << ANGLES", f.confidence < 0.5 ? "  << LOW" : "", outcomes[i].seconds);
    }
    // The mean is over the scans where a screen was found, with 0 printed when there were none.
    std::printf("\nscreened scans: %d, missed %d, under 0.5 confidence %d; ruling error mean %.4f %%, worst %.4f %%; "
                "worst angle error %.4f deg\nunscreened scans: %d, taken for a screen with confidence 0.5 or more: %d\n",
                screened, missed, lowConfidence, screened - missed > 0 ? sumRuling / (screened - missed) : 0.0, worstRuling,
                worstAngle, unscreened, falseScreens);
    return 0;
}
