// Opening and closing the resampler: the path chosen for each geometry, the
// substitutions of the mixed paths, the statuses in the order of the checks,
// the state each failure leaves and the release of everything at close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reduce/reducer_context.h"
#include "resample/scaler_state.h"
#include "scaler_support/scaler_job.h"

namespace {

using platform::testing::Resource;
using scaler_test::Format;
using scaler_test::LeakCheck;

class OpenTest : public LeakCheck {};

// One 8-bit sample a pixel, so width, samples per row and bytes per row are the same number.
ImageFormat Gray(int width, int lines) { return Format(8, 0, width, lines); }

TEST_F(OpenTest, EnlargingAndEqualGeometriesTakePathZero) {
    struct Case {
        std::uint16_t method;
        ImageFormat source, destination;
        // Method 2 works from the Q14 steps and method 1 from the insertion counts, and the pair a
        // method does not use is expected to be 0. For method 1 the counts are the differences in
        // size: 133 - 100 = 33 columns and 120 - 80 = 40 lines.
        std::uint32_t xStep, yStep;
        std::int32_t xInsertions, yInsertions;
    };
    const std::vector<Case> cases = {
        {2, Gray(100, 80), Gray(133, 120), 12318, 10922, 0, 0},
        {2, Gray(100, 80), Gray(100, 80), 16384, 16384, 0, 0},
        {1, Gray(100, 80), Gray(133, 120), 0, 0, 33, 40},
        {1, Gray(100, 80), Gray(100, 80), 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method) + ", " + std::to_string(c.destination.width));
        ASSERT_EQ(ScalerOpen(c.method, &c.source, &c.destination), ScalerOk);
        // The open leaves its result in the global scaler. This reference is valid only until the
        // close below, which releases the state and sets the pointer to null.
        const ScalerState& s = *scaler;
        EXPECT_EQ(s.path, PathEnlarge);
        EXPECT_EQ(s.xStep, c.xStep);
        EXPECT_EQ(s.yStep, c.yStep);
        EXPECT_EQ(s.xInsertions, c.xInsertions);
        EXPECT_EQ(s.yInsertions, c.yInsertions);
        EXPECT_EQ(s.firstBand, 1u);
        EXPECT_EQ(s.srcLinesToGo, 80);
        // The carried row exists in one sample width only: 8-bit jobs use carry8, and deeper ones
        // use carry16.
        EXPECT_NE(s.carry8, nullptr);
        EXPECT_EQ(s.carry16, nullptr);
        EXPECT_EQ(s.reducer, nullptr);
        // Rows are planned when they are widened or stretched.
        EXPECT_EQ(s.columnPlan != nullptr, c.method == 1 || c.source.width != c.destination.width);
        if (c.method == 1) {
            ASSERT_NE(s.xMap, nullptr);
            ASSERT_NE(s.yMap, nullptr);
            // The line map is consumed through a cursor, which must start at the first line's
            // character.
            EXPECT_EQ(s.yMapCursor, s.yMap);
            if (c.xInsertions == 0) {
                // Equal sizes insert nothing, so there is a '0' for each column and line. The
                // length is passed explicitly because such a map fills its block and need not end
                // in a zero byte.
                EXPECT_EQ(std::string(s.xMap, 100), std::string(100, '0'));
                EXPECT_EQ(std::string(s.yMap, 80), std::string(80, '0'));
            }
        } else {
            EXPECT_EQ(s.xMap, nullptr);
            // Under method 2 the row lengths become widths in pixels.
            EXPECT_EQ(s.srcRowSamples, 100);
            EXPECT_EQ(s.dstRowSamples, c.destination.width);
        }
        EXPECT_EQ(ScalerClose(), ScalerOk);
        EXPECT_EQ(scaler, nullptr);
    }
}

TEST_F(OpenTest, StridesCountStorageUnitsAndTheCarriedRowHasTheDestinationStride) {
    // The fifth argument of Format adds padding bytes to the row: 300 pixels of three 2-byte
    // samples make 1800 bytes, plus 1.
    const ImageFormat source = Format(12, 1, 300, 10, 1);       // 1801 bytes
    const ImageFormat destination = Format(12, 1, 333, 20, 7);  // 2005 bytes
    ASSERT_EQ(ScalerOpen(2, &source, &destination), ScalerOk);
    // Strides are kept in samples of two bytes at this depth, rounded down: 1801 / 2 gives 900 and
    // 2005 / 2 gives 1002. The second is more than the 999 samples of a destination row, so the
    // padding counts as part of the stride.
    EXPECT_EQ(scaler->srcStride, 900u);
    EXPECT_EQ(scaler->dstStride, 1002u);
    EXPECT_NE(scaler->carry16, nullptr);
    EXPECT_EQ(scaler->carry8, nullptr);
    ScalerClose();

    ImageFormat odd = Format(12, 0, 1000, 4);
    // Here the row itself takes 2000 bytes, so the odd last byte is dropped and the stride is
    // exactly the 1000 samples of the row.
    odd.stride = 2001;
    const ImageFormat wider = Format(12, 0, 1000, 8);
    ASSERT_EQ(ScalerOpen(2, &odd, &wider), ScalerOk);
    EXPECT_EQ(scaler->srcStride, 1000u);
}

TEST_F(OpenTest, DestinationDepthAndKindAreIgnored) {
    const ImageFormat source = Format(10, 1, 10, 10);
    ImageFormat destination = Format(10, 1, 15, 15);
    // Both fields are cleared after Format has computed the stride, so the 90 bytes still describe
    // 15 pixels of three 2-byte samples. The open must take depth and kind from the source to turn
    // them into 45 words.
    destination.bitsPerSample = 0;
    destination.pixelKind = 0;
    ASSERT_EQ(ScalerOpen(2, &source, &destination), ScalerOk);
    EXPECT_EQ(scaler->bitsPerSample, 10);
    EXPECT_EQ(scaler->pixelKind, 1);
    // Method 2 counts the row in pixels, hence 15 here, while the stride below counts samples.
    EXPECT_EQ(scaler->dstRowSamples, 15);
    EXPECT_EQ(scaler->dstStride, 45u);
}

TEST_F(OpenTest, StatusesInTheOrderOfTheChecks) {
    // Some cases are wrong in two ways at once, and the expected status shows which check comes
    // first: depth before pixel kind, and pixel kind before size.
    struct Case {
        const char* what;
        std::uint16_t method;
        int bits, kind;
        int ws, ls, wd, ld;
        std::int16_t status;
    };
    const std::vector<Case> cases = {
        {"depth 9", 2, 9, 0, 10, 10, 20, 20, ScalerBadDepth},
        {"depth 11", 2, 11, 0, 10, 10, 20, 20, ScalerBadDepth},
        {"depth 16", 2, 16, 0, 10, 10, 20, 20, ScalerBadDepth},
        {"bad depth before bad kind", 2, 16, 8, 10, 10, 20, 20, ScalerBadDepth},
        {"kind 7", 2, 8, 7, 10, 10, 20, 20, ScalerBadPixelKind},
        {"kind 8", 2, 8, 8, 10, 10, 20, 20, ScalerBadPixelKind},
        {"kind 10", 2, 8, 10, 10, 10, 20, 20, ScalerBadPixelKind},
        {"kind -1", 2, 8, -1, 10, 10, 20, 20, ScalerBadPixelKind},
        {"kind 9 enlarges", 2, 8, 9, 10, 10, 20, 20, ScalerOk},
        {"method 5 enlarging", 5, 8, 0, 10, 10, 20, 20, ScalerUnsupported},
        {"method 0 enlarging", 0, 8, 0, 10, 10, 20, 20, ScalerUnsupported},
        {"method 1 grows and shrinks", 1, 8, 0, 10, 5, 12, 3, ScalerUnsupported},
        {"method 5 grows and shrinks", 5, 8, 0, 5, 10, 3, 12, ScalerUnsupported},
        {"source width 0", 2, 8, 0, 0, 10, 20, 20, ScalerBadSize},
        {"destination lines 0", 2, 8, 0, 10, 0, 20, 0, ScalerBadSize},
        {"source lines negative", 1, 8, 0, 10, -3, 20, 20, ScalerBadSize},
        {"width too large", 2, 8, 0, 10, 10, 262144, 20, ScalerBadSize},
        {"bad kind before bad size", 2, 8, 7, 0, 0, 0, 0, ScalerBadPixelKind},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Format is given a width of at least 1, and the case's own width is put in afterwards. A
        // zero width therefore comes with a stride that is long enough, and the status must come
        // from the width itself.
        const ImageFormat source = Format(c.bits, c.kind, std::max(c.ws, 1), c.ls);
        ImageFormat src = source;
        src.width = c.ws;
        // The kind given to Format is brought into the range 0 to 6, so -1 and 7 become 0 and 9
        // becomes 2. The destination's kind plays no part in the checks, so this does not change
        // the expected status.
        const ImageFormat destination = Format(c.bits, std::max(c.kind, 0) % 7, std::max(c.wd, 1), c.ld, 16);
        ImageFormat dst = destination;
        dst.width = c.wd;
        // Eight bytes a pixel plus 16 is more than three 2-byte samples need, which keeps a short
        // destination stride from deciding the result.
        dst.stride = static_cast<std::uint32_t>(std::max(c.wd, 1)) * 8 + 16;
        EXPECT_EQ(ScalerOpen(c.method, &src, &dst), c.status);
        // Whatever the open returned, a state is left that the close releases.
        EXPECT_NE(scaler, nullptr);
        EXPECT_EQ(ScalerClose(), ScalerOk);
        EXPECT_EQ(scaler, nullptr);
        // A close with nothing open also succeeds, so callers may close twice.
        EXPECT_EQ(ScalerClose(), ScalerOk);
    }
}

TEST_F(OpenTest, StridesShorterThanTheirRowsAreRefused) {
    ImageFormat source = Format(8, 1, 10, 10);
    ImageFormat destination = Format(8, 1, 20, 20);
    // Ten pixels of three samples need 30 bytes, so this is short by one.
    source.stride = 29;
    EXPECT_EQ(ScalerOpen(2, &source, &destination), ScalerBadSize);
    // The source is made valid again so that only the destination, at 59 of the 60 bytes needed,
    // can cause the refusal.
    source.stride = 30;
    destination.stride = 59;
    EXPECT_EQ(ScalerOpen(2, &source, &destination), ScalerBadSize);
    destination = Format(12, 1, 20, 20);
    source = Format(12, 1, 10, 10);
    // The comparison is in whole words: a row has 60 samples, and 119 bytes hold only 59 of them.
    // One more byte makes the stride sufficient.
    destination.stride = 119;  // 59 words
    EXPECT_EQ(ScalerOpen(1, &source, &destination), ScalerBadSize);
    destination.stride = 120;
    EXPECT_EQ(ScalerOpen(1, &source, &destination), ScalerOk);
}

// The opens follow one another without a close, each replacing the state left by the one before.
// The fields show how far each open got before it stopped.
TEST_F(OpenTest, StateLeftByEachFailure) {
    const ImageFormat gray = Gray(10, 10), wide = Gray(20, 20);
    ImageFormat badDepth = gray;
    badDepth.bitsPerSample = 9;
    EXPECT_EQ(ScalerOpen(2, &badDepth, &wide), ScalerBadDepth);
    // A refused depth is not stored, and neither is the method, although 2 was passed.
    EXPECT_EQ(scaler->bitsPerSample, 0);
    EXPECT_EQ(scaler->method, 0);

    ImageFormat badKind = gray;
    badKind.pixelKind = 8;
    EXPECT_EQ(ScalerOpen(2, &badKind, &wide), ScalerBadPixelKind);
    // The depth has passed its check and is stored by now, but the sizes have not been taken over
    // yet.
    EXPECT_EQ(scaler->bitsPerSample, 8);
    EXPECT_EQ(scaler->srcLines, 0);

    const ImageFormat mixed = Gray(12, 5);
    // Columns grow from 10 to 12 while lines shrink from 10 to 5, which method 1 does not support.
    // The line counter and the first-band flag are already set, but no path has been chosen and no
    // carried row taken.
    EXPECT_EQ(ScalerOpen(1, &gray, &mixed), ScalerUnsupported);
    EXPECT_EQ(scaler->path, 0);
    EXPECT_EQ(scaler->srcLinesToGo, 10);
    EXPECT_EQ(scaler->firstBand, 1u);
    EXPECT_EQ(scaler->carry8, nullptr);

    // Both directions grow here, so the carried row is allocated before the method turns out to be
    // unknown. The close has to release it even though the path is still 0.
    EXPECT_EQ(ScalerOpen(3, &gray, &wide), ScalerUnsupported);
    EXPECT_NE(scaler->carry8, nullptr);  // the carried row was taken all the same
    EXPECT_EQ(scaler->path, 0);
}

TEST_F(OpenTest, AnOpenWhileOpenReleasesTheOldState) {
    const ImageFormat gray = Gray(10, 10), wide = Gray(20, 20);
    const long before = platform::testing::OutstandingBlocks();
    ASSERT_EQ(ScalerOpen(1, &gray, &wide), ScalerOk);
    const long one = platform::testing::OutstandingBlocks();
    EXPECT_EQ(one - before, 5);  // state, carried row, two maps, column plan
    ASSERT_EQ(ScalerOpen(1, &gray, &wide), ScalerOk);
    // Had the second open dropped the old state without releasing it, the count would be five
    // higher.
    EXPECT_EQ(platform::testing::OutstandingBlocks(), one);
}

// Every allocation of the open can fail: the open reports no memory, keeps
// the blocks it took until the close, and the close releases them all.
TEST_F(OpenTest, EveryAllocationOfTheOpenCanFail) {
    struct Job {
        std::uint16_t method;
        ImageFormat source, destination;
    };
    // Between them the jobs cover both methods, both carried row types and both sample widths,
    // since each combination requests different blocks.
    const std::vector<Job> jobs = {
        {1, Format(8, 1, 10, 10), Format(8, 1, 25, 17)},
        {2, Format(12, 0, 10, 10), Format(12, 0, 25, 17)},
    };
    for (const Job& job : jobs) {
        for (Resource resource : {Resource::Block, Resource::Lock}) {
            // Each round refuses a later request, and the loop has no upper bound of its own. It
            // ends at the first n greater than the number of requests the open makes, by which
            // time each request has been refused once.
            for (long n = 1;; ++n) {
                SCOPED_TRACE("method " + std::to_string(job.method) + ", request " + std::to_string(n));
                platform::testing::Reset();
                platform::testing::FailNth(resource, n);
                const std::int16_t status = ScalerOpen(job.method, &job.source, &job.destination);
                const bool failed = platform::testing::Requests(resource) >= n;
                // The failure is switched off before the close and the checks, so that it can only
                // affect the open.
                platform::testing::FailNth(resource, 0);
                if (!failed) {
                    EXPECT_EQ(status, ScalerOk);
                    EXPECT_NE(scaler->columnPlan, nullptr);  // the plan's request was among those refused
                    ScalerClose();
                    break;
                }
                EXPECT_EQ(status, ScalerNoMemory);
                // The first request is for the state itself, so its refusal leaves nothing to look
                // at. Later refusals leave a partly filled state for the close.
                if (n == 1) {
                    EXPECT_EQ(scaler, nullptr);
                }
                EXPECT_EQ(ScalerClose(), ScalerOk);
                EXPECT_EQ(platform::testing::OutstandingBlocks(), 0);
                EXPECT_EQ(platform::testing::LockedBlocks(), 0);
            }
        }
    }
}

}  // namespace

namespace {

class ReducingOpenTest : public LeakCheck {};

TEST_F(ReducingOpenTest, ReducingAndMixedGeometries) {
    struct Case {
        const char* what;
        ImageFormat source, destination;
        std::uint16_t path;
        // On a mixed path the engine shrinks one direction and leaves the other at the source
        // size: 10 x 5 to 12 x 3 is first reduced to 10 x 3, and the columns are widened
        // afterwards.
        int reducedWidth, reducedLines;  // what the reduction engine was set up to make
    };
    const std::vector<Case> cases = {
        {"both shrink", Gray(100, 80), Gray(60, 48), PathReduce, 60, 48},
        {"lines shrink", Gray(100, 80), Gray(100, 60), PathReduce, 100, 60},
        {"lines shrink, columns grow", Gray(10, 5), Gray(12, 3), PathReduceLinesEnlargeColumns, 10, 3},
        {"columns shrink, lines grow", Gray(5, 10), Gray(3, 12), PathReduceColumnsEnlargeLines, 3, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ScalerOpen(2, &c.source, &c.destination), ScalerOk);
        const ScalerState& s = *scaler;
        EXPECT_EQ(s.path, c.path);
        ASSERT_NE(s.reducer, nullptr);
        EXPECT_EQ(s.reducer->srcWidth, c.source.width);
        EXPECT_EQ(s.reducer->srcLines, c.source.lines);
        EXPECT_EQ(s.reducer->dstWidth, c.reducedWidth);
        EXPECT_EQ(s.reducer->dstLines, c.reducedLines);
        // The reducer keeps its strides in bytes, whereas the scaler's own are in samples. At 8
        // bits the two are equal.
        EXPECT_EQ(s.reducer->srcStride, static_cast<std::int32_t>(c.source.stride));
        // The reduced rows go out at the destination's stride, where the
        // enlargement then reads them.
        EXPECT_EQ(s.reducer->dstStride, static_cast<std::int32_t>(c.destination.stride));
        // This counts the lines the caller still has to supply, so it keeps the original source
        // size even where srcLines is replaced by the reduced number.
        EXPECT_EQ(s.srcLinesToGo, c.source.lines);
        if (c.path == PathReduce) {
            // A pure reduction has no enlarging stage and so needs no carried row.
            EXPECT_EQ(s.carry8, nullptr);
        } else {
            EXPECT_NE(s.carry8, nullptr);
            // The enlargement takes its input from the reduced rows in the destination, so its
            // source stride is replaced by the destination's.
            EXPECT_EQ(s.srcStride, s.dstStride);
        }
        if (c.path == PathReduceLinesEnlargeColumns) {
            // The enlargement sees the three reduced lines as its source. Its line step is
            // therefore 3 / 3, or 16384, and only the columns have a real step, 10 / 12 of 16384,
            // or 13653.
            EXPECT_EQ(s.srcLines, 3);
            EXPECT_EQ(s.xStep, 13653u);
            EXPECT_EQ(s.yStep, 16384u);
            EXPECT_EQ(s.srcRowSamples, 10);
            EXPECT_EQ(s.dstRowSamples, 12);
        }
        // The mirror case: 5 x 10 is reduced to 3 x 10, so the row lengths are equal and the lines
        // step by 10 / 12.
        if (c.path == PathReduceColumnsEnlargeLines) {
            EXPECT_EQ(s.srcRowSamples, 3);
            EXPECT_EQ(s.dstRowSamples, 3);
            EXPECT_EQ(s.xStep, 16384u);
            EXPECT_EQ(s.yStep, 13653u);
        }
        ScalerClose();
    }
}

// At 10 and 12 bits an odd byte stride holds whole words only up to its even
// part: the reduced rows of a mixed path go where the enlargement reads them.
TEST_F(ReducingOpenTest, MixedPathsWriteReducedRowsWhereTheEnlargementReadsThem) {
    // The destination stride is 4 samples of two bytes plus 5, or 13 bytes.
    ImageFormat source = Format(12, 0, 10, 8, 2), destination = Format(12, 0, 4, 12, 5);
    ASSERT_EQ(ScalerOpen(2, &source, &destination), ScalerOk);
    EXPECT_EQ(scaler->path, PathReduceColumnsEnlargeLines);
    EXPECT_EQ(scaler->reducer->srcStride, 22);
    // The 13 bytes are cut to 12 so that the reducer's rows start where the enlargement's stride
    // of 6 words expects them. With 13, each row would start one byte further off than the one
    // before.
    EXPECT_EQ(scaler->reducer->dstStride, 12);
    EXPECT_EQ(scaler->srcStride, 6u);
    destination = Format(12, 0, 14, 5, 1);
    ASSERT_EQ(ScalerOpen(2, &source, &destination), ScalerOk);
    EXPECT_EQ(scaler->path, PathReduceLinesEnlargeColumns);
    // A row of 14 samples with one byte of padding has a stride of 29, which is cut to 28 in the
    // same way.
    EXPECT_EQ(scaler->reducer->dstStride, 28);
}

TEST_F(ReducingOpenTest, RefusedReductionsReturnZero) {
    struct Case {
        const char* what;
        std::uint16_t method;
        int kind;
    };
    // Kind 9 is accepted for enlarging but not for reducing. Method 257 is 256 + 1, so it would
    // pass for method 1 if only its low byte were compared.
    for (const Case& c : std::vector<Case>{{"kind 9", 2, 9}, {"method 5", 5, 0}, {"method 3", 3, 1},
                                           {"method 257 is no method 1", 257, 0}}) {
        SCOPED_TRACE(c.what);
        const ImageFormat source = Format(8, c.kind, 20, 20), destination = Format(8, c.kind, 10, 10);
        EXPECT_EQ(ScalerOpen(c.method, &source, &destination), 0);
        // A refusal leaves a state without a reducer and with path 0, which still has to be
        // closed.
        EXPECT_EQ(scaler->reducer, nullptr);
        EXPECT_EQ(scaler->path, 0);
        EXPECT_EQ(ScalerClose(), ScalerOk);
    }
    // On a mixed path a refused reduction leaves no enlargement set up.
    const ImageFormat source = Format(8, 9, 10, 5), destination = Format(8, 9, 12, 3);
    EXPECT_EQ(ScalerOpen(2, &source, &destination), 0);
    EXPECT_EQ(scaler->carry8, nullptr);
}

// Every allocation of the open on the reducing paths can fail, the reduction
// engine's included: a block reports no memory, the engine's heap makes its
// set-up refuse; the close releases all the rest.
TEST_F(ReducingOpenTest, EveryAllocationCanFail) {
    struct Job {
        ImageFormat source, destination;
    };
    // The four jobs reach both reduction methods and both mixed paths, as each makes its own set
    // of requests.
    const std::vector<Job> jobs = {
        {Format(8, 1, 20, 20), Format(8, 1, 7, 9)},     // area
        {Format(12, 0, 20, 20), Format(12, 0, 15, 9)},  // linear
        {Format(8, 0, 10, 5), Format(8, 0, 12, 3)},     // path 2
        {Format(12, 1, 5, 10), Format(12, 1, 3, 12)},   // path 3
    };
    for (const Job& job : jobs) {
        // Heap requests are counted apart from blocks and locks, so each of the three needs its
        // own run through n.
        for (Resource resource : {Resource::Block, Resource::Lock, Resource::Heap}) {
            for (long n = 1;; ++n) {
                SCOPED_TRACE(std::to_string(job.destination.width) + ", resource " +
                             std::to_string(static_cast<int>(resource)) + ", request " + std::to_string(n));
                platform::testing::Reset();
                platform::testing::FailNth(resource, n);
                const std::int16_t status = ScalerOpen(2, &job.source, &job.destination);
                const bool failed = platform::testing::Requests(resource) >= n;
                platform::testing::FailNth(resource, 0);
                // The close comes before the result is examined, so the leak checks below apply to
                // the successful open as well as to each refused one.
                EXPECT_EQ(ScalerClose(), ScalerOk);
                EXPECT_EQ(platform::testing::OutstandingBlocks(), 0);
                EXPECT_EQ(platform::testing::OutstandingHeap(), 0);
                if (!failed) {
                    EXPECT_EQ(status, ScalerOk);
                    break;
                }
                // The status depends on who was refused: the engine's heap gives 0, while a block
                // or a lock gives the no-memory status.
                EXPECT_EQ(status, resource == Resource::Heap ? 0 : ScalerNoMemory);
            }
        }
    }
}

}  // namespace
