// The component as the filter drives it: the band protocol, the result
// against a plain computation, band-height independence, refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "blur/blur_job.h"
#include "blur/blur_bandstop.h"
#include "blur/blur_kernel.h"
#include "blur/blur_loops.h"
#include "blur/blur_memory.h"
#include "blur/blur_presence.h"
#include "blur_host.h"

namespace {

using blurtest::HostOptions;
using blurtest::JobResult;
using blurtest::RandomScan;
using blurtest::RunJob;
using blurtest::Scan;

struct Case {
    uint16_t pixelCode;
    int32_t width, lines;
    int16_t mode, periodX, periodY;
};

// Every pixel code, each mode, odd and even periods, a kernel wider than the
// image, a single pixel; the presence measure's widest energy box whose sums
// along stay in 32-bit words, gray and colour, and the first past it; a
// gray window along wider still whose width has no divisor of at most 16 to
// sum it in parts (period 15: 23 measured columns); lines that the measure
// takes in several runs of columns, the last one short.
const Case kCases[] = {
    {1, 37, 150, blur::kModeDescreen, 4, 4},  {3, 20, 90, blur::kModeBoxTwice, 5, 3},
    {22, 31, 77, blur::kModeSmooth, 6, 6},    {24, 9, 120, blur::kModeDescreen, 8, 7},
    {21, 1, 1, blur::kModeDescreen, 2, 2},    {23, 5, 3, blur::kModeDescreen, 16, 16},
    {1, 40, 70, blur::kModeCopy, 4, 4},       {3, 13, 200, blur::kModeDescreen, 3, 3},
    {22, 30, 90, blur::kModeDescreen, 24, 21}, {22, 40, 100, blur::kModeDescreen, 16, 16},
    {24, 20, 70, blur::kModeDescreen, 16, 15}, {1, 45, 60, blur::kModeDescreen, 5, 5},
    {3, 45, 60, blur::kModeDescreen, 10, 10},  {3, 45, 60, blur::kModeDescreen, 11, 10},
    {1, 45, 60, blur::kModeDescreen, 15, 15},
    // 12-bit colour at a period whose last box across needs 64-bit sums of
    // the 32-bit rows before it.
    {24, 9, 40, blur::kModeDescreen, 55, 55},
    {1, 2 * blur::kPresenceColumns * 2 + 75, 21, blur::kModeDescreen, 4, 4},
    {3, 2 * blur::kPresenceColumns + 75, 21, blur::kModeDescreen, 5, 5},
};

BlurControl Control(const Case& c) { return BlurControl{c.periodX, c.periodY, c.mode, 0}; }

TEST(BlurJob, MatchesPlainComputationAtEveryBandHeight) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "code " << c.pixelCode << " " << c.width << "x" << c.lines << " mode "
                                        << c.mode << " periods " << c.periodX << "," << c.periodY);
        const Scan scan = RandomScan(c.pixelCode, c.width, c.lines, c.width * 31 + c.lines);
        blur::Kernel kernel;
        ASSERT_TRUE(blur::ChooseKernel(c.mode, c.periodX, c.periodY, scan.samples, &kernel));
        const Scan expected = blurtest::ReferenceBlur(scan, kernel);

        const JobResult planned = RunJob(scan, Control(c));
        ASSERT_EQ(planned.status, 0);
        EXPECT_EQ(planned.blurred.data, expected.data);
        // Taller first bands proposed by the host: one line more, a prime
        // height, the whole scan.
        for (int32_t proposal : {planned.plannedLines + 1, planned.plannedLines + 13, c.lines}) {
            if (proposal <= planned.plannedLines || proposal > c.lines) continue;
            SCOPED_TRACE(testing::Message() << "proposal " << proposal);
            const JobResult taller = RunJob(scan, Control(c), HostOptions{proposal});
            ASSERT_EQ(taller.status, 0);
            EXPECT_EQ(taller.blurred.data, expected.data);
        }
    }
}

TEST(BlurJob, ReadsAndWritesAtTheirStrides) {
    for (const Case& c : {kCases[1], kCases[3]}) {
        const Scan scan = RandomScan(c.pixelCode, c.width, c.lines, 7);
        HostOptions options;
        options.hostPad = 13;
        options.blurPad = 6;
        const JobResult padded = RunJob(scan, Control(c), options);
        ASSERT_EQ(padded.status, 0);
        EXPECT_EQ(padded.blurred.data, RunJob(scan, Control(c)).blurred.data);
    }
}

TEST(BlurJob, ScreenAtThePeriodVanishes) {
    // A clustered-dot-like pattern of period 6 in both directions: the
    // kernel's zeros fall on all its frequencies, away from the edges, for
    // gray (sharpened) and colour alike.
    constexpr int32_t kPeriod = 6;
    for (uint16_t code : {1, 3}) {
        Scan scan = RandomScan(code, 60, 60, 1);
        const int32_t samples = scan.samples;
        for (int32_t y = 0; y < scan.lines; ++y) {
            for (int32_t i = 0; i < scan.width * samples; ++i) {
                const int32_t x = i / samples;
                const bool ink = (x % kPeriod < 3) != (y % kPeriod < 2);
                scan.SetSample(y, i, ink ? 40 + 50 * (i % samples) : 230);
            }
        }
        const JobResult result = RunJob(scan, BlurControl{kPeriod, kPeriod, blur::kModeDescreen, 0});
        ASSERT_EQ(result.status, 0);
        const int32_t margin = 2 * kPeriod;
        for (int32_t y = margin; y < scan.lines - margin; ++y) {
            for (int32_t i = margin * samples; i < (scan.width - margin) * samples; ++i) {
                ASSERT_EQ(result.blurred.Sample(y, i), result.blurred.Sample(margin, margin * samples + i % samples))
                    << "code " << code << " line " << y << " sample " << i;
            }
        }
    }
}

TEST(BlurJob, TypeBesideAScreenKeepsItsEdges) {
    // The left part a dot screen of period 4; the right part lines of
    // "type" on bare paper, as type is printed: stems 1 to 3 pixels wide at
    // uneven spacings of three to five periods, a bar across some of them,
    // a rule under each line, and a solid block. The screen goes; away from
    // it most of the type is the scan itself: three fifths sample for
    // sample, nine tenths within a sixteenth of the range (the measure takes
    // strokes that come close for a screen and blurs them in part, and the
    // paper just beyond the measure's window around a stroke, which counts
    // as smooth, takes a little of the stroke's blur).
    constexpr int32_t kPeriod = 4, kWidth = 200, kLines = 90, kSplit = 80;
    std::vector<bool> type(static_cast<std::size_t>(kWidth) * kLines, false);
    auto ink = [&](int32_t x, int32_t y) { type[static_cast<std::size_t>(y) * kWidth + x] = true; };
    uint32_t state = 7;
    auto next = [&state](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int32_t>((state >> 16) % range);
    };
    for (int32_t top = 2; top + 20 <= 62; top += 20) {
        for (int32_t x = kSplit + 4; x < kWidth - 24;) {
            const int32_t cell = 12 + next(8), stem = 1 + next(3), bar = top + 3 + next(9);
            for (int32_t y = top; y < top + 14; ++y) {
                for (int32_t dx = 0; dx < cell && x + dx < kWidth - 4; ++dx) {
                    if (dx < stem || (y == bar && dx < cell - 4)) ink(x + dx, y);
                }
            }
            x += cell;
        }
        for (int32_t x = kSplit + 4; x < kWidth - 4; ++x) ink(x, top + 17);
    }
    for (int32_t y = 66; y < 84; ++y) {
        for (int32_t x = kSplit + 30; x < kSplit + 70; ++x) ink(x, y);
    }
    for (uint16_t code : {1, 3, 22}) {
        Scan scan = RandomScan(code, kWidth, kLines, 1);
        const int32_t samples = scan.samples;
        const uint32_t white = scan.maxValue * 9 / 10, black = scan.maxValue / 12;
        for (int32_t y = 0; y < kLines; ++y) {
            for (int32_t i = 0; i < kWidth * samples; ++i) {
                const int32_t x = i / samples;
                const bool dark = x < kSplit ? (x % kPeriod < 2) != (y % kPeriod < 2)
                                             : type[static_cast<std::size_t>(y) * kWidth + x];
                scan.SetSample(y, i, dark ? black : white);
            }
        }
        const JobResult result = RunJob(scan, BlurControl{kPeriod, kPeriod, blur::kModeDescreen, 0});
        ASSERT_EQ(result.status, 0);
        // The measure's and the blur's reach together, and the band-stop's
        // of gray scans on the finished rows.
        const int32_t reach = 6 * kPeriod + (samples == 1 ? blur::BandStopReachAlong(kPeriod) : 0);
        int64_t kept = 0, near = 0, total = 0;
        for (int32_t y = 0; y < kLines; ++y) {
            for (int32_t i = (kSplit + reach) * samples; i < kWidth * samples; ++i) {
                const int64_t d = static_cast<int64_t>(result.blurred.Sample(y, i)) - scan.Sample(y, i);
                kept += d == 0;
                near += d * d * 256 <= static_cast<int64_t>(scan.maxValue) * scan.maxValue;
                ++total;
            }
        }
        EXPECT_GE(kept * 5, total * 3) << "code " << code;
        EXPECT_GE(near * 10, total * 9) << "code " << code;
        for (int32_t y = reach; y < kLines - reach; ++y) {
            for (int32_t i = reach * samples; i < (kSplit - reach / 2) * samples; ++i) {
                ASSERT_EQ(result.blurred.Sample(y, i), result.blurred.Sample(reach, reach * samples + i % samples))
                    << "code " << code << " line " << y << " sample " << i;
            }
        }
    }
}

TEST(BlurJob, LineArtAtMultiplesOfThePeriodKeepsItsEdges) {
    // Families of solid lines on bare paper, as engravings, maps and
    // technical drawings print them, one, two and three periods apart:
    // their energy lies about the screen frequency, where a screen's does,
    // but in one direction. Away from the image's edges the result is the
    // scan itself nearly everywhere, in colour at every depth, along the
    // lines, across them and on a diagonal.
    constexpr int32_t kPeriod = 6, kSize = 120;
    struct Family {
        int32_t spacing, stroke, dx, dy;  // ink where (dx x + dy y) mod spacing < stroke
    };
    const Family kFamilies[] = {
        {kPeriod, 1, 1, 0}, {2 * kPeriod, 2, 0, 1}, {3 * kPeriod, 2, 1, 1}, {2 * kPeriod, 1, 1, -1},
    };
    for (uint16_t code : {3, 23, 24}) {
        for (const Family& f : kFamilies) {
            Scan scan = RandomScan(code, kSize, kSize, 1);
            const int32_t samples = scan.samples;
            const uint32_t white = scan.maxValue * 9 / 10, black = scan.maxValue / 12;
            for (int32_t y = 0; y < kSize; ++y) {
                for (int32_t i = 0; i < kSize * samples; ++i) {
                    const int32_t x = i / samples;
                    const int32_t phase = ((f.dx * x + f.dy * y) % f.spacing + f.spacing) % f.spacing;
                    scan.SetSample(y, i, phase < f.stroke ? black : white);
                }
            }
            const JobResult result = RunJob(scan, BlurControl{kPeriod, kPeriod, blur::kModeDescreen, 0});
            ASSERT_EQ(result.status, 0);
            const int32_t margin = 4 * kPeriod;
            int64_t kept = 0, total = 0;
            for (int32_t y = margin; y < kSize - margin; ++y) {
                for (int32_t i = margin * samples; i < (kSize - margin) * samples; ++i) {
                    kept += result.blurred.Sample(y, i) == scan.Sample(y, i);
                    ++total;
                }
            }
            EXPECT_GE(kept * 100, total * 99) << "code " << code << ", lines " << f.spacing << " apart, " << f.stroke
                                               << " wide, across (" << f.dx << ", " << f.dy << ")";
        }
    }
}

TEST(BlurJob, ConstantScanStaysConstantUpToTheEdges) {
    for (uint16_t code : {1, 3, 21, 22, 23, 24}) {
        for (int16_t mode : {blur::kModeBoxTwice, blur::kModeSmooth, blur::kModeDescreen}) {
            Scan scan = RandomScan(code, 23, 41, 0);
            for (int32_t y = 0; y < scan.lines; ++y) {
                for (int32_t i = 0; i < scan.width * scan.samples; ++i) scan.SetSample(y, i, scan.maxValue);
            }
            const JobResult result = RunJob(scan, BlurControl{7, 9, mode, 0});
            ASSERT_EQ(result.status, 0);
            EXPECT_EQ(result.blurred.data, scan.data) << "code " << code << " mode " << mode;
        }
    }
}

TEST(BlurJob, NewJobStartsCleanAfterAJobWithoutRelease) {
    const Case& c = kCases[0];
    const Scan scan = RandomScan(c.pixelCode, c.width, c.lines, 3);
    HostOptions unreleased;
    unreleased.release = false;
    const JobResult first = RunJob(RandomScan(3, 50, 80, 9), BlurControl{5, 5, blur::kModeDescreen, 0}, unreleased);
    ASSERT_EQ(first.status, 0);
    EXPECT_GT(blur::LiveBlocks(), 0);
    const JobResult second = RunJob(scan, Control(c));
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(second.blurred.data, RunJob(scan, Control(c)).blurred.data);
    EXPECT_EQ(blur::LiveBlocks(), 0);
}

// Every block the component asks for is refused in turn: each job so cut
// ends with a failure status, never a crash, and the next job gives back
// everything and the same rows as a job that was never cut.
TEST(BlurJob, EveryRefusedBlockEndsTheJobCleanly) {
    struct Sweep {
        Case job;
        HostOptions options;
    };
    HostOptions taller;
    taller.proposal = 48;
    const Sweep sweeps[] = {
        {{1, 37, 150, blur::kModeDescreen, 4, 4}, {}},
        {{24, 20, 70, blur::kModeDescreen, 16, 15}, {}},
        {{3, 13, 200, blur::kModeDescreen, 3, 3}, taller},
        {{22, 31, 77, blur::kModeSmooth, 6, 6}, {}},
    };
    for (const Sweep& sweep : sweeps) {
        const Case& c = sweep.job;
        const Scan scan = RandomScan(c.pixelCode, c.width, c.lines, 11);
        blur::testing::FailAllocation(0);
        const JobResult clean = RunJob(scan, Control(c), sweep.options);
        ASSERT_EQ(clean.status, 0);
        const long requests = blur::testing::Allocations();
        ASSERT_GT(requests, 0);
        for (long n = 1; n <= requests; ++n) {
            HostOptions cut = sweep.options;
            cut.release = false;
            blur::testing::FailAllocation(n);
            const JobResult failed = RunJob(scan, Control(c), cut);
            blur::testing::FailAllocation(0);
            EXPECT_NE(failed.status, 0) << "code " << c.pixelCode << ", block " << n << " of " << requests;
            const JobResult next = RunJob(scan, Control(c), sweep.options);
            ASSERT_EQ(next.status, 0) << "code " << c.pixelCode << ", after block " << n;
            EXPECT_EQ(next.blurred.data, clean.blurred.data) << "code " << c.pixelCode << ", after block " << n;
            EXPECT_EQ(blur::LiveBlocks(), 0);
        }
    }
}

TEST(BlurJob, ValidationRefusesWhatItCannotServe) {
    const Scan scan = RandomScan(1, 16, 16, 1);
    struct Refusal {
        const char* what;
        void (*spoil)(BlurParams&, BlurControl&);
    };
    const Refusal refusals[] = {
        {"format tag", [](BlurParams& p, BlurControl&) { p.formatTag = 0x4c425344u + 1; }},
        {"no control words", [](BlurParams& p, BlurControl&) { p.control = nullptr; }},
        {"pixel code", [](BlurParams& p, BlurControl&) { p.blurPixelCode = 2; }},
        {"samples per pixel", [](BlurParams& p, BlurControl&) { p.samplesPerPixel = 3; }},
        {"four samples", [](BlurParams& p, BlurControl&) { p.samplesPerPixel = 4; }},
        {"no lines", [](BlurParams& p, BlurControl&) { p.scanLines = p.scanLines2 = 0; }},
        {"no width", [](BlurParams& p, BlurControl&) { p.scanWidth = p.scanWidth2 = 0; }},
        {"line counts differ", [](BlurParams& p, BlurControl&) { p.scanLines2 = 17; }},
        {"widths differ", [](BlurParams& p, BlurControl&) { p.scanWidth2 = 15; }},
        {"no resolution", [](BlurParams& p, BlurControl&) { p.resolutionY = 0; }},
        {"period 1", [](BlurParams&, BlurControl& c) { c.periodX = 1; }},
        {"period 0", [](BlurParams&, BlurControl& c) { c.periodY = 0; }},
        {"negative period", [](BlurParams&, BlurControl& c) { c.periodY = -4; }},
        {"period too wide", [](BlurParams&, BlurControl& c) { c.periodX = blur::kMaxPeriod + 1; }},
        {"unknown mode", [](BlurParams&, BlurControl& c) { c.mode = 4; }},
    };
    for (const Refusal& refusal : refusals) {
        BlurControl control{4, 4, blur::kModeDescreen, 0};
        BlurParams params = blurtest::MakeParams(scan, &control);
        refusal.spoil(params, control);
        uint32_t reply = 0;
        int16_t status = 0;
        ENTRYPOINT1(BlurOpValidate, &params, &reply, &status);
        EXPECT_NE(status, 0) << refusal.what;
        // A refused block cannot be prepared.
        ENTRYPOINT1(BlurOpPrepare, &params, &reply, &status);
        EXPECT_NE(status, 0) << refusal.what;
        EXPECT_EQ(blur::LiveBlocks(), 0);
    }
}

TEST(BlurJob, RefusesOperationsOutOfOrderAndBadBands) {
    const Scan scan = RandomScan(1, 16, 100, 1);
    BlurControl control{4, 4, blur::kModeDescreen, 0};
    BlurParams params = blurtest::MakeParams(scan, &control);
    uint32_t reply = 0;
    int16_t status = 0;
    auto run = [&](int32_t op) {
        ENTRYPOINT1(op, &params, &reply, &status);
        return status;
    };
    EXPECT_NE(run(BlurOpRelease + 1), 0);
    EXPECT_NE(run(0), 0);
    ENTRYPOINT1(BlurOpValidate, nullptr, &reply, &status);
    EXPECT_NE(status, 0);

    EXPECT_EQ(run(BlurOpRelease), 0);
    EXPECT_NE(run(BlurOpPrepare), 0) << "prepare before validation";
    EXPECT_NE(run(BlurOpBands), 0) << "bands before preparation";
    EXPECT_NE(run(BlurOpFilter), 0) << "a band before the bands are agreed";
    ASSERT_EQ(run(BlurOpValidate), 0);
    EXPECT_NE(run(BlurOpFilter), 0);
    ASSERT_EQ(run(BlurOpPrepare), 0);
    ASSERT_EQ(run(BlurOpBands), 0);

    const BandRect agreedHost = params.hostBand;
    const BandRect agreedBlur = params.blurBand;
    for (BandRect bad : {BandRect{5, 0, 60, 16}, BandRect{0, 0, 101, 16}, BandRect{0, 0, 2, 16},
                         BandRect{0, 0, -3, 16}}) {
        params.hostBand = bad;
        EXPECT_NE(run(BlurOpBands), 0) << bad.top << " to " << bad.bottom;
    }
    // A refused proposal leaves the agreed bands in force.
    params.hostBand = BandRect{};
    ASSERT_EQ(run(BlurOpBands), 0);
    EXPECT_EQ(std::memcmp(&params.hostBand, &agreedHost, sizeof agreedHost), 0);
    EXPECT_EQ(std::memcmp(&params.blurBand, &agreedBlur, sizeof agreedBlur), 0);

    std::vector<uint8_t> host(16 * 100), out(16 * 100);
    params.hostData = host.data();
    params.blurData = out.data();
    params.hostStride = 15;
    params.blurDataStride = 16;
    EXPECT_NE(run(BlurOpFilter), 0) << "host stride shorter than a row";
    params.hostStride = 16;
    params.blurDataStride = 0;
    EXPECT_NE(run(BlurOpFilter), 0) << "blur stride shorter than a row";
    params.blurDataStride = 16;
    params.hostData = nullptr;
    EXPECT_NE(run(BlurOpFilter), 0) << "no host rows";
    params.hostData = host.data();
    EXPECT_EQ(run(BlurOpFilter), 0);
    params.hostBand = BandRect{0, 0, 80, 16};
    EXPECT_NE(run(BlurOpBands), 0) << "bands are agreed before the first band";
    EXPECT_EQ(run(BlurOpRelease), 0);
    EXPECT_EQ(blur::LiveBlocks(), 0);
}

// The measure keeps its energies in 64-bit words when opened for a
// luminance above 4095, which no blur stream asks for: on a luminance of
// up to 4095 those words must weigh every pixel as the 32-bit ones do, at
// narrow and wide energy windows, gray (smoothness) and colour (direction),
// whatever words its lines take.
TEST(BlurPresence, WideWordsWeighAsNarrowOnes) {
    constexpr int32_t kWidth = blur::kPresenceColumns * 2 + 75, kLines = 40;
    std::vector<uint32_t> luma(static_cast<std::size_t>(kWidth) * kLines);
    uint32_t state = 12345;
    for (int32_t y = 0; y < kLines; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            // Hard edges at full scale on the left, noise on the right.
            luma[static_cast<std::size_t>(y) * kWidth + x] =
                x < kWidth / 2 ? ((x / 3 + y / 5) % 2) * 4095u : state >> 20;
        }
    }
    const blur::LoopTable& loops = blur::LoopTableOf(blur::ActiveLoops());
    // Tops of 5000 and 8000 keep 16-bit line words at periods 2 and 3 (the
    // boxes along are short) while their energies and steps widen.
    for (int period : {2, 3, 4, 8, 16}) {
        for (bool colour : {false, true}) {
            for (uint32_t top : {5000u, 8000u, 65535u}) {
                SCOPED_TRACE(testing::Message()
                             << "period " << period << (colour ? " colour" : " gray") << " top " << top);
                blur::PresenceStream narrow, wide;
                ASSERT_TRUE(blur::PresenceOpen(narrow, kWidth, kLines, period, period, kLines, loops, !colour, 4095u,
                                               colour, colour));
                ASSERT_TRUE(blur::PresenceOpen(wide, kWidth, kLines, period, period, kLines, loops, !colour, top,
                                               colour, colour));
                for (int32_t y = 0; y < kLines; ++y) {
                    blur::PresencePush(narrow, luma.data() + static_cast<std::size_t>(y) * kWidth);
                    blur::PresencePush(wide, luma.data() + static_cast<std::size_t>(y) * kWidth);
                }
                ASSERT_EQ(narrow.weightsMade, kLines);
                ASSERT_EQ(wide.weightsMade, kLines);
                for (int32_t y = 0; y < kLines; ++y) {
                    auto row = [&](const uint16_t* r) { return std::vector<uint16_t>(r, r + kWidth); };
                    EXPECT_EQ(row(blur::PresenceWeights(wide, y)), row(blur::PresenceWeights(narrow, y)))
                        << "row " << y;
                    if (colour) {
                        EXPECT_EQ(row(blur::PresenceDirection(wide, y)), row(blur::PresenceDirection(narrow, y)));
                    } else {
                        EXPECT_EQ(row(blur::PresenceSmooth(wide, y)), row(blur::PresenceSmooth(narrow, y)));
                    }
                }
                blur::PresenceClose(narrow);
                blur::PresenceClose(wide);
            }
        }
    }
}

// The weights' normalising shifts at AVX2 take their widths from a double's
// exponent (BitWidthFrom4096): each side of every power of two from 2^12,
// and the values whose upper 24 bits are all ones, which a float would
// round up to the next power, must give the counted widths, and the weights
// and the isotropy the same integers, up to energies well past a double's
// 52 bits.
TEST(BlurPresence, WidthsFromADoublesExponentAtEveryPowerOfTwo) {
    const uint64_t floor = blur::PresenceFloor(blur::PresenceBoxesFor(4, false), blur::PresenceBoxesFor(4, false));
    for (int k = 12; k <= 63; ++k) {
        const uint64_t power = uint64_t{1} << k;
        for (const uint64_t v : {power - 1, power, power + 1, power | (power >> 1), power - (power >> 25) - 1}) {
            if (v < 4096) continue;  // 2^12 - 1: below the helper's range
            SCOPED_TRACE(testing::Message() << "v = " << v);
            EXPECT_EQ(blur::BitWidthFrom4096(v), std::bit_width(v));
            if (k > 60) continue;  // the weights' sums of energies stay within 64 bits
            EXPECT_EQ(blur::PresenceWeight<true>(v, v / 3, floor), blur::PresenceWeight<false>(v, v / 3, floor));
            EXPECT_EQ(blur::PresenceWeight<true>(v / 5, v, floor), blur::PresenceWeight<false>(v / 5, v, floor));
            const uint64_t xx = v >> 12, yy = v / 7 >> 12, dd = (xx + yy) / 2 + (v >> 16);
            EXPECT_EQ(blur::PresenceIsotropy<true>(xx, yy, dd, floor), blur::PresenceIsotropy<false>(xx, yy, dd, floor));
            EXPECT_EQ(blur::PresenceIsotropy<true>(xx, xx, xx, floor), blur::PresenceIsotropy<false>(xx, xx, xx, floor));
        }
    }
    EXPECT_EQ(blur::BitWidthFrom4096(~uint64_t{0}), 64);
}

}  // namespace
