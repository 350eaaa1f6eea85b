// Negotiation, job start, band bookkeeping and the end of a job, with a
// stand-in resampler whose line counts each test chooses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator knows the exact size of every allocation.
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* address);
#endif

#include "filter/filter_state.h"
#include "filter/htone32.h"
#include "flow/scaler_double.h"
#include "platform/platform.h"
#include "support/fake_blur.h"
#include "support/packed.h"

namespace pt = platform::testing;

namespace {

using filter::filterState;
using filter::Height;
using flow::Scaler;

// The 2 in the fourth place is the method, so the resampler in these tests is asked for method 2
// throughout. Width and lines describe the output; the scan size follows from the scale, as 800 x
// 3.0 = 2400 for kDirect.
ScanRequest Request(uint16_t s, uint16_t r, uint16_t o, uint32_t width, uint32_t lines, uint16_t pixelType = 11) {
    return ScanRequest{s, r, o, 2, pixelType, width, lines};
}

// Direct path, scale 3.0: scan 2400 x 3000, bands of 32 lines, output band 12.
const ScanRequest kDirect = Request(600, 150, 100, 800, 1000);
// Direct path, scale 2.0: scan 16 x 100, bands of 32 lines.
const ScanRequest kDirectSmall = Request(200, 100, 100, 8, 50);
// Blur path, scale 2.0: scan 1600 x 2000.
const ScanRequest kBlur = Request(600, 85, 150, 800, 1000);
// Blur path, scale 2.0: scan 16 x 100.
const ScanRequest kBlurSmall = Request(600, 85, 150, 8, 50);

// The arguments run top, bottom, right, while the record itself runs top, left, bottom, right. The
// left edge is 0 in every band made here, so right is also the width in pixels.
BandRect Band(int32_t top, int32_t bottom, int32_t right) { return BandRect{top, 0, bottom, right}; }

// Compares the raw bytes of both records, so the same test shows that a band has the expected
// edges or that a call left a Sentinel() untouched.
bool Same(BandRect a, BandRect b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Show(BandRect b) {
    return std::to_string(b.top) + "," + std::to_string(b.left) + "," + std::to_string(b.bottom) + "," +
           std::to_string(b.right);
}

// A band record filled with a pattern the filter never writes.
BandRect Sentinel() {
    // Every edge becomes 0xA5A5A5A5, a negative 32-bit number, while the bands agreed in these
    // tests have edges of 0 or more.
    BandRect band;
    std::memset(&band, 0xA5, sizeof band);
    return band;
}

// The fixture plays the host. A test calls Plan, Start and Continue in that order, and the same
// src and dst go from call to call: Continue finds in src the band it is to take and leaves there
// the next one to send. The job itself lives in the global filterState, so a test has to leave it
// finished for the next one.
class BandFlowTest : public ::testing::Test {
protected:
    // The resampler double and the platform counters are reached through free functions and
    // outlive a test, so both are cleared here. The sink swallows the text of failure messages,
    // but pt::Messages() still records them, which the buffer failure test relies on.
    void SetUp() override {
        flow::ResetScaler();
        pt::Reset();
        pt::SetMessageSink([](const char*) {});
    }
    // The finish comes first because many tests end with a job still started, and a blur job holds
    // a locked block until then; without it the two counts below would not be zero. Its result is
    // not checked, since a test may have finished its job already or never planned one.
    void TearDown() override {
        HTONE_Finish();
        pt::SetMessageSink(nullptr);
        pt::Reset();
        EXPECT_EQ(pt::OutstandingBlocks(), 0);
        EXPECT_EQ(pt::LockedBlocks(), 0);
    }

    // Fills plan, src and dst with the planned values, so src starts out as the first band. The
    // ASSERT_EQ leaves just this helper when it fails, and the test body carries on; the same goes
    // for Start.
    void Plan(const ScanRequest& request) {
        ASSERT_EQ(HTONE_Parameter(&request, &plan, &src, &dst), 1);
    }
    // Strides are in bytes and are the host's own choice. Both records are written by the call:
    // they come back as the pair last agreed.
    void Start(uint32_t srcStride, uint32_t dstStride) {
        ASSERT_EQ(HTONE_Start(&src, &dst, srcStride, dstStride), 1);
    }
    // One band through HTONE_Continue, with a host buffer of any content.
    int32_t Continue() { return HTONE_Continue(&src, &dst, rows.data(), out.data()); }

    // As a member it is built before SetUp and destroyed after TearDown, so the finish in TearDown
    // can still reach it with operation 5.
    fake::FakeBlurScope component;
    ScanPlan plan{};
    BandRect src{};
    BandRect dst{};
    // One mebibyte on each side is far more than the small jobs that call Continue need: a band of
    // 32 lines at the longest stride used, 20 bytes, takes 640.
    std::vector<unsigned char> rows = std::vector<unsigned char>(1 << 20);
    std::vector<unsigned char> out = std::vector<unsigned char>(1 << 20);
};

// The planned height is 32 lines, giving 32 / 3 + 1 / 3 = 11, plus 1 = 12 output lines. A proposal
// above 32 becomes the height in force whatever was agreed before; 32 itself is accepted only
// while it is still in force.
TEST_F(BandFlowTest, DirectNegotiationComparesWithThePlannedAndTheHeightInForce) {
    Plan(kDirect);
    BandRect proposal = Band(0, 64, 2400);
    BandRect output = Sentinel();
    ASSERT_EQ(HTONE_Negotiate(&proposal, &output), 1);
    EXPECT_TRUE(Same(output, Band(0, 22, 800))) << Show(output);  // 64 / 3 + 1 / 3 = 21.67, cut, plus 1
    EXPECT_TRUE(Same(proposal, Band(0, 64, 2400)));
    EXPECT_EQ(filterState.bandLines, 64u);
    EXPECT_EQ(filterState.outBandLines, 22u);

    proposal = Band(0, 32, 2400);
    output = Sentinel();
    EXPECT_EQ(HTONE_Negotiate(&proposal, &output), 0) << "no higher than planned, not the height in force";
    EXPECT_TRUE(Same(proposal, Band(0, 32, 2400)));
    EXPECT_TRUE(Same(output, Sentinel()));

    // Going down from 64 is allowed as long as the height stays above the planned one. The output
    // band is worked out afresh: 48 / 3 + 1 / 3 = 16.33, cut to 16, plus 1 = 17.
    proposal = Band(0, 48, 2400);
    ASSERT_EQ(HTONE_Negotiate(&proposal, &output), 1) << "48 is above the planned 32";
    EXPECT_TRUE(Same(output, Band(0, 17, 800))) << Show(output);
    EXPECT_EQ(filterState.bandLines, 48u);

    proposal = Band(0, 48, 2400);
    output = Sentinel();
    ASSERT_EQ(HTONE_Negotiate(&proposal, &output), 1);
    EXPECT_TRUE(Same(output, Band(0, 17, 800))) << "above the planned height: a new height again";

    // Spoiling both records first proves that Start takes the pair from what the negotiation
    // stored, not from what the host passes in.
    src = Sentinel();
    dst = Sentinel();
    Start(2400, 800);
    EXPECT_TRUE(Same(src, Band(0, 48, 2400)));
    EXPECT_TRUE(Same(dst, Band(0, 17, 800))) << "the last agreed pair comes back at the start";
}

TEST_F(BandFlowTest, DirectNegotiationRefusals) {
    Plan(kDirect);
    struct Case {
        const char* name;
        BandRect proposal;
    };
    // 5 to 37 has the planned height and 5 to 69 a valid raised one, so only the top edge can be
    // the reason there. In the last two the difference does not fit 32 bits: it would wrap to -1
    // and to 1, so the heights must be compared in a wider type or the edges checked first.
    const Case cases[] = {
        {"lower than planned", Band(0, 16, 2400)},
        {"not at line 0", Band(5, 37, 2400)},
        {"raised, not at line 0", Band(5, 69, 2400)},
        {"taller than the scan", Band(0, 3001, 2400)},
        {"bottom above top", Band(0, -4, 2400)},
        {"edges 2^32 - 1 apart", BandRect{INT32_MIN, 0, INT32_MAX, 2400}},
        {"edges 2^32 - 1 apart, bottom above top", BandRect{INT32_MAX, 0, INT32_MIN, 2400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BandRect proposal = c.proposal;
        BandRect output = Sentinel();
        EXPECT_EQ(HTONE_Negotiate(&proposal, &output), 0);
        EXPECT_TRUE(Same(proposal, c.proposal));
        EXPECT_TRUE(Same(output, Sentinel()));
        EXPECT_EQ(filterState.bandLines, 32u);
    }
    // None of the refusals changed the job, so the planned height is still in force and is
    // accepted. The output record stays unwritten in that case, because the host already has the
    // matching band from planning.
    BandRect proposal = Band(0, 32, 2400);
    BandRect output = Sentinel();
    EXPECT_EQ(HTONE_Negotiate(&proposal, &output), 1) << "the planned height is accepted unchanged";
    EXPECT_TRUE(Same(output, Sentinel()));
    EXPECT_EQ(HTONE_Negotiate(nullptr, &output), 0);
    EXPECT_EQ(HTONE_Negotiate(&proposal, nullptr), 0);
    // The scan length is an inclusive limit: 3000 lines pass where 3001 were refused above.
    proposal = Band(0, 3000, 2400);
    EXPECT_EQ(HTONE_Negotiate(&proposal, &output), 1) << "the whole scan in one band";
}

TEST_F(BandFlowTest, NoBandMayYieldMoreThan32767Lines) {
    // Scale 0.005: a band of h lines yields about 200 (h + 1) output lines.
    Plan(Request(1, 200, 200, 800, 40000));
    // 40000 output lines at scale 0.005 need 200 scan lines, and 800 pixels need 4, hence the
    // right edge of 4 below. The limit of 32767 is the largest count that the int16_t result of
    // the resampler can carry.
    ASSERT_EQ(fake::Val(plan.scanLines), 200u);
    // 200 lines would give 200 / 0.005 + 1 / 0.005 = 40200 output lines, over the limit. The 150
    // proposed next give about 30000 + 200, which fits.
    BandRect proposal = Band(0, 200, 4);
    BandRect output = Sentinel();
    EXPECT_EQ(HTONE_Negotiate(&proposal, &output), 0);
    EXPECT_TRUE(Same(output, Sentinel()));
    EXPECT_EQ(filterState.bandLines, 32u) << "the refused height is not kept";
    proposal = Band(0, 150, 4);
    ASSERT_EQ(HTONE_Negotiate(&proposal, &output), 1);
    EXPECT_LE(output.bottom, 32767);
    EXPECT_GT(output.bottom, 30000);
}

// The output band is the capacity of the host's buffer: where the resampler
// can make more lines in one band than the estimate from the scale, it holds
// that many; elsewhere the estimate stands.
TEST_F(BandFlowTest, TheOutputBandHoldsTheMostLinesTheResamplerCanMakeInABand) {
    // The double now claims up to 40 lines for a band, against an estimate of 12 for 32 lines and
    // 22 for 64. The larger number wins both times, and the question is asked anew for each
    // height.
    Scaler().mostBandLines = 40;
    Plan(kDirect);
    EXPECT_TRUE(Same(dst, Band(0, 40, 800))) << Show(dst);
    EXPECT_EQ(Scaler().askedMethod, 2);
    EXPECT_EQ(Scaler().askedRows, 32u);
    EXPECT_EQ(Scaler().askedSource.width, 2400);
    EXPECT_EQ(Scaler().askedSource.lines, 3000);
    EXPECT_EQ(Scaler().askedDestination.width, 800);
    EXPECT_EQ(Scaler().askedDestination.lines, 1000);
    EXPECT_EQ(Scaler().askedSource.bitsPerSample, 8);
    EXPECT_EQ(filterState.outBandLines, 40u);
    BandRect proposal = Band(0, 64, 2400);
    ASSERT_EQ(HTONE_Negotiate(&proposal, &dst), 1);
    EXPECT_EQ(Scaler().askedRows, 64u);
    EXPECT_TRUE(Same(dst, Band(0, 40, 800))) << Show(dst);

    // Now the estimate is the larger number: 32 / 3 + 1 / 3 = 11, plus 1 = 12, against 5.
    Scaler().mostBandLines = 5;
    Plan(kDirect);
    EXPECT_TRUE(Same(dst, Band(0, 12, 800))) << "the estimate stands where it is enough";

    Scaler().mostBandLines = 17;
    Plan(kBlurSmall);
    EXPECT_EQ(Scaler().askedRows, 32u);
    EXPECT_TRUE(Same(dst, Band(0, 17, 8))) << Show(dst);

    Scaler().mostBandLines = 40000;
    EXPECT_EQ(HTONE_Parameter(&kDirect, &plan, &src, &dst), 0) << "no band may make more than 32767 lines";
}

// A component that delivers more rows in a later band than in the first
// would make more lines than the output band holds: that band is refused.
TEST_F(BandFlowTest, ABlurBandTallerThanTheFirstIsNotDelivered) {
    // This has to be set before planning, where the component gives its first band: 32 host lines
    // less 4 held back are 28 rows. The next band has the full 32, more than the output band was
    // sized for.
    component.blur().heldBack = 4;
    Plan(kBlurSmall);
    ASSERT_EQ(Height(filterState.blurParams.blurBand), 28);
    Start(16, 8);
    ASSERT_EQ(Continue(), 1);
    EXPECT_EQ(Scaler().bands.back().count, 28u);
    // Emptying the list after the good band makes any later entry a call from the refused one. The
    // refusal must come before operation 4, not after the rows have been written.
    component.blur().calls.clear();
    EXPECT_EQ(Continue(), 0) << "32 rows into an output band sized for 28";
    EXPECT_TRUE(component.blur().calls.empty());
    EXPECT_EQ(Scaler().bands.size(), 1u);
}

// Nor may a later band read more lines from the host's source buffer than
// the first band, which the buffer holds.
TEST_F(BandFlowTest, ABlurBandTakingMoreHostLinesThanTheFirstIsNotDelivered) {
    Plan(kBlurSmall);
    Start(16, 8);
    // Set after the start, so the first band keeps its 32 lines and only the band the component
    // announces next grows to 33, from 32 to 65.
    component.blur().hostExtra = 1;
    ASSERT_EQ(Continue(), 1);
    EXPECT_TRUE(Same(src, Band(32, 65, 16))) << Show(src);
    component.blur().calls.clear();
    EXPECT_EQ(Continue(), 0) << "33 host lines from a buffer of 32";
    EXPECT_TRUE(component.blur().calls.empty());
}

TEST_F(BandFlowTest, BlurNegotiationAsksTheComponentForEveryRaise) {
    Plan(kBlur);
    // Planning already made calls of its own; dropping them leaves only those of the negotiation
    // to count.
    component.blur().calls.clear();
    BandRect proposal = Band(0, 64, 1600);
    BandRect output = Sentinel();
    ASSERT_EQ(HTONE_Negotiate(&proposal, &output), 1);
    ASSERT_EQ(component.blur().Operations(), std::vector<int32_t>{3});
    const fake::BlurCall& asked = component.blur().calls[0];
    // The question goes out in phase 1 and a good answer moves the control on to phase 2. A failed
    // answer leaves it at 1, and then the job cannot be started.
    EXPECT_EQ(asked.phase, 1);
    EXPECT_TRUE(Same(asked.params.hostBand, Band(0, 64, 1600))) << "the proposal goes to the component";
    EXPECT_EQ(filterState.blurControl.phase, 2);
    EXPECT_TRUE(Same(proposal, Band(0, 64, 1600)));
    EXPECT_TRUE(Same(output, Band(0, 33, 800))) << Show(output);  // 64 / 2 + 1 / 2, cut, plus 1

    proposal = Band(0, 32, 1600);
    output = Sentinel();
    EXPECT_EQ(HTONE_Negotiate(&proposal, &output), 0) << "after a raise the planned height is not in force";
    EXPECT_EQ(component.blur().calls.size(), 1u);

    proposal = Band(0, 48, 1600);
    ASSERT_EQ(HTONE_Negotiate(&proposal, &output), 1);
    EXPECT_EQ(component.blur().calls.size(), 2u) << "every raise goes to the component";
    EXPECT_TRUE(Same(output, Band(0, 25, 800))) << Show(output);

    for (const BandRect& refused : {Band(0, 16, 1600), Band(5, 69, 1600), Band(0, 2001, 1600)}) {
        proposal = refused;
        output = Sentinel();
        EXPECT_EQ(HTONE_Negotiate(&proposal, &output), 0) << Show(refused);
        EXPECT_TRUE(Same(proposal, refused));
        EXPECT_TRUE(Same(output, Sentinel()));
    }
    EXPECT_EQ(component.blur().calls.size(), 2u);
}

TEST_F(BandFlowTest, BlurNegotiationAcceptsThePlannedHeightUnchanged) {
    Plan(kBlur);
    BandRect proposal = Band(0, 32, 1600);
    BandRect output = Sentinel();
    ASSERT_EQ(HTONE_Negotiate(&proposal, &output), 1);
    EXPECT_TRUE(Same(output, Sentinel()));
    EXPECT_EQ(component.blur().calls.size(), 3u) << "no operation beyond the planning's";
}

TEST_F(BandFlowTest, AFailedBlurAnswerLeavesTheJobToBePlannedAgain) {
    Plan(kBlur);
    // failAt takes the number of an operation, and 3 is the one a raise asks. Setting it after
    // Plan lets the planning succeed.
    component.blur().failAt = 3;
    BandRect proposal = Band(0, 64, 1600);
    BandRect output = Sentinel();
    EXPECT_EQ(HTONE_Negotiate(&proposal, &output), 0);
    EXPECT_TRUE(Same(proposal, Band(0, 64, 1600)));
    EXPECT_TRUE(Same(output, Sentinel()));
    EXPECT_EQ(filterState.blurControl.phase, 1);
    // src and dst still hold the planned bands, yet the start is refused, because it goes by the
    // state the failed answer left. Only a new Plan makes the job startable again.
    EXPECT_EQ(HTONE_Start(&src, &dst, 1600, 800), 0);
    EXPECT_EQ(Scaler().opens, 0);
    component.blur().failAt = 0;
    Plan(kBlur);
    Start(1600, 800);
}

TEST_F(BandFlowTest, NegotiationEndsAtTheStart) {
    Plan(kDirect);
    Start(2400, 800);
    // The same raise to 64 is agreed in the first test, before a start. Here the height the job
    // was started with has to stay in force.
    BandRect proposal = Band(0, 64, 2400);
    BandRect output = Sentinel();
    EXPECT_EQ(HTONE_Negotiate(&proposal, &output), 0);
    EXPECT_EQ(filterState.bandLines, 32u);
}

TEST_F(BandFlowTest, StartRefusesNullRecordsAndZeroStrides) {
    Plan(kDirect);
    BandRect s = Sentinel();
    BandRect d = Sentinel();
    EXPECT_EQ(HTONE_Start(&s, &d, 2400, 0), 0);
    EXPECT_EQ(HTONE_Start(&s, &d, 0, 800), 0);
    EXPECT_EQ(HTONE_Start(nullptr, &d, 2400, 800), 0);
    EXPECT_EQ(HTONE_Start(&s, nullptr, 2400, 800), 0);
    EXPECT_TRUE(Same(s, Sentinel()));
    EXPECT_TRUE(Same(d, Sentinel()));
    EXPECT_EQ(Scaler().opens, 0);
    // The refused calls wrote nothing and opened nothing, so the planned job can still be started
    // with proper arguments.
    Start(2400, 800);
}

TEST_F(BandFlowTest, DirectStartOpensTheResamplerOnTheHostsStrides) {
    Plan(kDirect);
    src = Sentinel();
    dst = Sentinel();
    // Clears the request counters after planning, so the count of blocks checked below belongs to
    // the start alone.
    pt::Reset();
    // Both strides are 100 bytes longer than a row, 2400 and 800. They must reach the resampler
    // unchanged, while widths and line counts come from the plan.
    Start(2500, 900);
    EXPECT_TRUE(Same(src, Band(0, 32, 2400)));
    EXPECT_TRUE(Same(dst, Band(0, 12, 800)));
    ASSERT_EQ(Scaler().opens, 1);
    EXPECT_EQ(Scaler().method, 2);
    const ImageFormat& in = Scaler().source;
    const ImageFormat& outFormat = Scaler().destination;
    EXPECT_EQ(in.bitsPerSample, 8);
    EXPECT_EQ(in.pixelKind, 0);
    EXPECT_EQ(in.stride, 2500u);
    EXPECT_EQ(in.width, 2400);
    EXPECT_EQ(in.lines, 3000);
    EXPECT_EQ(outFormat.stride, 900u);
    EXPECT_EQ(outFormat.width, 800);
    EXPECT_EQ(outFormat.lines, 1000);
    EXPECT_EQ(pt::Requests(pt::Resource::Block), 0) << "the direct path takes no memory of its own";
    EXPECT_TRUE(pt::Messages().empty());
    EXPECT_EQ(HTONE_Start(&src, &dst, 2500, 900), 0) << "a started job is not started again";
    EXPECT_EQ(Scaler().opens, 1);
}

TEST_F(BandFlowTest, BlurStartTakesOneHostBandOfBlurredRows) {
    // The component now plans bands of 16 lines, so the buffer must hold 16 packed rows of 1600
    // bytes, 25600 in all. The host stride of 2000 plays no part in that size.
    component.blur().planningLines = 16;
    Plan(kBlur);
    Start(2000, 900);
    const filter::FilterState& state = filterState;
    ASSERT_NE(state.blurBuffer, nullptr);
    EXPECT_EQ(pt::OutstandingBlocks(), 1);
    EXPECT_EQ(pt::LockedBlocks(), 1);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__sanitizer_get_allocated_size(state.blurBuffer), 25600u) << "16 lines of 1600 bytes";
#endif
    // The filter's own record of the buffer is checked in every build; the real size of the
    // allocation only where the sanitizer can tell it.
    EXPECT_EQ(state.blurBufferLines * state.blurStride, 25600u);
    EXPECT_EQ(fake::Val(state.blurParams.hostStride), 2000u);
    EXPECT_EQ(fake::Val(state.blurParams.blurDataStride), 1600u);
    EXPECT_EQ(Scaler().source.stride, 1600u) << "the resampler reads the blurred rows";
    EXPECT_EQ(Scaler().destination.stride, 900u);
    EXPECT_TRUE(pt::Messages().empty());
}

TEST_F(BandFlowTest, BlurStartRefusesAHostStrideShorterThanARow) {
    Plan(kBlur);
    // One byte short of a row of 1600. The refusal comes with no block left behind, and the job
    // can still be started with a proper stride.
    EXPECT_EQ(HTONE_Start(&src, &dst, 1599, 800), 0);
    EXPECT_EQ(pt::OutstandingBlocks(), 0);
    Start(1600, 800);
}

TEST_F(BandFlowTest, BlurBufferFailuresShowTheirMessages) {
    Plan(kBlur);
    pt::FailNth(pt::Resource::Block, 1);
    EXPECT_EQ(HTONE_Start(&src, &dst, 1600, 800), 0);
    ASSERT_EQ(pt::Messages().size(), 1u);
    EXPECT_EQ(pt::Messages()[0], "Memory Allocation Failure");
    EXPECT_EQ(Scaler().opens, 0);
    component.blur().calls.clear();
    EXPECT_EQ(HTONE_Finish(), 1);
    EXPECT_TRUE(component.blur().calls.empty()) << "no buffer, no operation 5";

    Plan(kBlur);
    // Drops the message of the first half, so that the list holds just the one from the failed
    // lock.
    pt::Reset();
    pt::FailNth(pt::Resource::Lock, 1);
    EXPECT_EQ(HTONE_Start(&src, &dst, 1600, 800), 0);
    ASSERT_EQ(pt::Messages().size(), 1u);
    EXPECT_EQ(pt::Messages()[0], "Memory Lock Failure");
    // A block was taken but could not be locked. Since the handle is kept, the finish still calls
    // operation 5 and frees the block; dropping the handle here would leak it.
    EXPECT_NE(filterState.blurBufferHandle, nullptr) << "the handle stays for the finish";
    EXPECT_EQ(pt::OutstandingBlocks(), 1);
    component.blur().calls.clear();
    EXPECT_EQ(HTONE_Finish(), 1);
    ASSERT_EQ(component.blur().Operations(), std::vector<int32_t>{5});
    EXPECT_EQ(component.blur().calls[0].phase, 4);
    EXPECT_EQ(pt::OutstandingBlocks(), 0);
    EXPECT_EQ(filterState.blurBufferHandle, nullptr);
}

TEST_F(BandFlowTest, CallsOutOfOrderAreRefused) {
    EXPECT_EQ(HTONE_Start(&src, &dst, 16, 8), 0) << "nothing planned";
    EXPECT_EQ(Continue(), 0) << "nothing planned";
    Plan(kDirectSmall);
    EXPECT_EQ(Continue(), 0) << "planned, not started";
    // Lets the start get as far as opening the resampler and fail there. The finish must then
    // still close it, which the count of one close below checks.
    Scaler().openStatus = ScalerBadDepth;
    EXPECT_EQ(HTONE_Start(&src, &dst, 16, 8), 0);
    EXPECT_EQ(Continue(), 0) << "after a refused start";
    EXPECT_TRUE(Scaler().bands.empty());
    EXPECT_EQ(HTONE_Finish(), 1);
    EXPECT_EQ(Scaler().closes, 1) << "a refused start still leaves the resampler to close";
    EXPECT_EQ(HTONE_Start(&src, &dst, 16, 8), 0) << "a finished job is not started again";
}

TEST_F(BandFlowTest, DirectBandsRunToTheEndOfTheScanAndTheOutput) {
    Plan(kDirectSmall);
    Start(16, 8);
    // 16 lines from each full band, 1 from the short one, and the last line
    // from a band after the end of the scan.
    Scaler().results = {16, 16, 16, 1, 1};
    // The scan ends after 32 + 32 + 32 + 4 = 100 lines, but only 49 of the 50 output lines exist
    // by then. The host therefore gets the empty band 100 to 100, which asks for one more call;
    // four zeros alone mean that the job is over.
    const std::vector<BandRect> sources = {Band(32, 64, 16), Band(64, 96, 16), Band(96, 100, 16),
                                           Band(100, 100, 16), BandRect{}};
    const std::vector<BandRect> outputs = {Band(0, 16, 8), Band(16, 32, 8), Band(32, 48, 8), Band(48, 49, 8),
                                           Band(49, 50, 8)};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Continue(), 1);
        EXPECT_TRUE(Same(src, sources[i])) << Show(src);
        EXPECT_TRUE(Same(dst, outputs[i])) << Show(dst);
    }
    const std::vector<uint32_t> counts = {32, 32, 32, 4, 0};
    ASSERT_EQ(Scaler().bands.size(), counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        EXPECT_EQ(Scaler().bands[i].count, counts[i]);
        // Every band starts at the head of both host buffers; its place in the scan or the output
        // shows only in the band records.
        EXPECT_EQ(Scaler().bands[i].src, rows.data());
        EXPECT_EQ(Scaler().bands[i].dst, out.data());
    }
    EXPECT_EQ(Continue(), 0) << "the job has made its last line";
    EXPECT_TRUE(component.blur().calls.empty()) << "the direct path never calls the component";
    EXPECT_EQ(HTONE_Finish(), 1);
    EXPECT_TRUE(component.blur().calls.empty());
}

TEST_F(BandFlowTest, TheOutputSideEndsTheJob) {
    Plan(kDirectSmall);
    Start(16, 8);
    // 25 + 25 makes all 50 output lines after just 64 of the 100 scan lines.
    Scaler().results = {25, 25};
    ASSERT_EQ(Continue(), 1);
    EXPECT_TRUE(Same(src, Band(32, 64, 16)));
    ASSERT_EQ(Continue(), 1);
    EXPECT_TRUE(Same(src, BandRect{})) << "zeros, though lines 64 to 100 were still to come";
    EXPECT_TRUE(Same(dst, Band(25, 50, 8)));
}

TEST_F(BandFlowTest, AFailedBandStopsTheJob) {
    Plan(kDirectSmall);
    Start(16, 8);
    Scaler().results = {16, ScalerNoMemory};
    ASSERT_EQ(Continue(), 1);
    EXPECT_EQ(Continue(), 0);
    EXPECT_TRUE(Same(dst, Band(0, 16, 8))) << "the output band stays as it was";
    EXPECT_TRUE(Same(src, BandRect{})) << "the host stops sending";
    // Putting a valid band back by hand shows that the refusal comes from the state of the job,
    // not from the zeros in src. The resampler's list stays at two bands, the good one and the
    // failed one.
    src = Band(64, 96, 16);
    EXPECT_EQ(Continue(), 0);
    EXPECT_EQ(Scaler().bands.size(), 2u);
    EXPECT_EQ(HTONE_Finish(), 1);
    EXPECT_EQ(Scaler().closes, 1);

    Plan(kDirectSmall);
    Start(16, 8);
    EXPECT_EQ(Continue(), 1) << "the next job runs";
}

TEST_F(BandFlowTest, AJobThatCanMakeNoMoreLinesStops) {
    Plan(kDirectSmall);
    Start(16, 8);
    // 49 lines come from the whole scan, then the empty band yields 0 with one line still owed.
    // Going on would repeat the same empty band without end, so no progress on it ends the job.
    Scaler().results = {16, 16, 16, 1, 0};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Continue(), 1);
    EXPECT_TRUE(Same(src, Band(100, 100, 16)));
    EXPECT_EQ(Continue(), 0) << "an empty band made nothing: nothing more can come";
    EXPECT_TRUE(Same(src, BandRect{}));
    EXPECT_TRUE(Same(dst, Band(48, 49, 8)));
}

TEST_F(BandFlowTest, ABandWithoutBuffersOrTallerThanAgreedIsRefused) {
    Plan(kDirectSmall);
    Start(16, 8);
    EXPECT_EQ(HTONE_Continue(&src, &dst, rows.data(), nullptr), 0);
    EXPECT_EQ(HTONE_Continue(&src, &dst, nullptr, out.data()), 0);
    EXPECT_EQ(HTONE_Continue(nullptr, &dst, rows.data(), out.data()), 0);
    EXPECT_EQ(HTONE_Continue(&src, nullptr, rows.data(), out.data()), 0);
    EXPECT_TRUE(Scaler().bands.empty());
    ASSERT_EQ(Continue(), 1) << "refused calls leave the job as it was";
    // One line above the agreed 32: 33 / 2 + 1 / 2 = 17, plus 1 = 18 output lines, where the
    // output band holds 17. Unlike the calls with a null pointer, this one also clears src.
    src = Band(32, 65, 16);
    EXPECT_EQ(Continue(), 0) << "33 lines would make more output lines than the buffer holds";
    EXPECT_EQ(Scaler().bands.size(), 1u);
    EXPECT_TRUE(Same(src, BandRect{}));
}

TEST_F(BandFlowTest, ABandWhoseEdgesLieFurtherApartThan32BitsHoldIsRefused) {
    Plan(kDirectSmall);
    Start(16, 8);
    // Taken in 32 bits, bottom minus top would wrap to 11, which is under the agreed 32 and would
    // pass for a short band.
    src = BandRect{INT32_MAX, 0, INT32_MIN + 10, 16};
    EXPECT_EQ(Continue(), 0) << "edges 2^32 - 11 apart are no band of 11 lines";
    EXPECT_TRUE(Scaler().bands.empty());
}

TEST_F(BandFlowTest, BlurBandsGoThroughTheComponentFirst) {
    Plan(kBlurSmall);
    // A host stride of 20 on rows of 16 bytes tells the two strides apart in the checks below: the
    // component reads at 20 and writes packed rows at 16.
    Start(20, 8);
    component.blur().calls.clear();
    // 16 + 16 + 16 + 2 = 50, so the short last band completes the output and src comes back as
    // zeros, with no empty band in between.
    Scaler().results = {16, 16, 16, 2};
    const std::vector<BandRect> sources = {Band(32, 64, 16), Band(64, 96, 16), Band(96, 100, 16), BandRect{}};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Continue(), 1);
        EXPECT_TRUE(Same(src, sources[i])) << Show(src);
    }
    EXPECT_TRUE(Same(dst, Band(48, 50, 8)));
    const std::vector<uint32_t> counts = {32, 32, 32, 4};  // the blurBand before operation 4
    ASSERT_EQ(Scaler().bands.size(), counts.size());
    ASSERT_EQ(component.blur().calls.size(), counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Scaler().bands[i].count, counts[i]);
        EXPECT_EQ(Scaler().bands[i].src, filterState.blurBuffer) << "the resampler reads the blurred rows";
        const fake::BlurCall& call = component.blur().calls[i];
        EXPECT_EQ(call.operation, 4);
        EXPECT_EQ(call.phase, 2);
        EXPECT_EQ(fake::Val(call.params.hostData), rows.data());
        EXPECT_EQ(fake::Val(call.params.blurData), filterState.blurBuffer);
        EXPECT_EQ(fake::Val(call.params.hostStride), 20u);
        EXPECT_EQ(fake::Val(call.params.blurDataStride), 16u);
    }
    component.blur().calls.clear();
    EXPECT_EQ(HTONE_Finish(), 1);
    ASSERT_EQ(component.blur().Operations(), std::vector<int32_t>{5});
    EXPECT_EQ(component.blur().calls[0].phase, 4);
}

TEST_F(BandFlowTest, AFailedBlurBandStopsTheJob) {
    Plan(kBlurSmall);
    Start(16, 8);
    ASSERT_EQ(Continue(), 1);
    // Operation 4 delivers the rows of a band. The first band has already gone through, so the
    // second is the one that fails.
    component.blur().failAt = 4;
    EXPECT_EQ(Continue(), 0);
    EXPECT_EQ(Scaler().bands.size(), 1u) << "rows the component did not deliver are not resampled";
    EXPECT_TRUE(Same(src, BandRect{}));
    // With no results set, the double made 32 lines from the first band; the failed one must leave
    // that output record alone.
    EXPECT_TRUE(Same(dst, Band(0, 32, 8)));
}

TEST_F(BandFlowTest, ABlurBandTallerThanTheBufferIsNotDelivered) {
    Plan(kBlurSmall);
    Start(16, 8);
    // The first band was fixed at planning and still has 32 lines. The component then announces 32
    // to 72, 40 rows for a buffer of 32.
    component.blur().bandLines = 40;  // from the next band on
    ASSERT_EQ(Continue(), 1);
    EXPECT_TRUE(Same(src, Band(32, 72, 16)));
    component.blur().calls.clear();
    EXPECT_EQ(Continue(), 0);
    EXPECT_TRUE(component.blur().calls.empty()) << "the component is not asked to overrun the buffer";
}

TEST_F(BandFlowTest, PlanningAgainEndsAStartedJob) {
    Plan(kBlurSmall);
    Start(16, 8);
    ASSERT_EQ(Continue(), 1);
    component.blur().calls.clear();
    Plan(kDirectSmall);
    ASSERT_GE(component.blur().calls.size(), 1u);
    // Operation 5 comes first in the list, so the old job is wound up before the new one is
    // planned. Its block is freed and its resampler closed without the host calling HTONE_Finish.
    EXPECT_EQ(component.blur().calls[0].operation, 5);
    EXPECT_EQ(pt::OutstandingBlocks(), 0);
    EXPECT_EQ(Scaler().closes, 1);
    Start(16, 8);
    EXPECT_EQ(Continue(), 1);
}

}  // namespace
