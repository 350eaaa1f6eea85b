// Scan planning: the path and scan resolution, the scale, the scan size and
// the first bands for every request of the table, and the refusals, which
// write none of the host's three records.
#include <gtest/gtest.h>

#include <cstring>

#include "filter/blur_bridge.h"
#include "filter/filter_state.h"
#include "filter/htone32.h"
#include "support/fake_blur.h"
#include "support/packed.h"

namespace {

using filter::filterState;

// Takes the values in table order, which is not the record's order: the record holds the method
// before the pixel type, while here the pixel type comes first so that a case can change it alone.
// The defaults give a request that the planner accepts.
ScanRequest Request(uint16_t s, uint16_t r, uint16_t o, uint32_t width, uint32_t lines, uint16_t pixelType = 11,
                    uint16_t method = 2) {
    return ScanRequest{s, r, o, method, pixelType, width, lines};
}

// The host's three output records, filled with a pattern the filter never
// writes, so that a refusal can be seen to leave them alone.
struct alignas(8) HostRecords {
    BandRect src;
    BandRect dst;
    ScanPlan plan;
    // Fills the whole object, including any padding between the records, so that Untouched can
    // compare raw bytes without reading indeterminate ones.
    HostRecords() { std::memset(this, 0xA5, sizeof *this); }
    // Compares against a newly filled object, so a single byte written to any of the three records
    // makes it false. The pattern must therefore stay the same for all instances.
    bool Untouched() const {
        HostRecords fresh;
        return std::memcmp(this, &fresh, sizeof *this) == 0;
    }
};

// One request and the plan expected from it. For the first row, 600 dpi is halved to 300, and 300
// / 100 gives scale 3.0, so 800 by 1000 output pixels need a scan of 2400 by 3000. A band of 32
// scan lines then gives 32 / 3 + 1 / 3 = 11, plus 1, so 12 output lines.
struct PlanCase {
    const char* name;
    uint16_t s, r, o;
    uint32_t width, lines;
    bool blur;
    uint16_t scanResolution;
    // The scan resolution over the output resolution, cut after four decimals: 499 / 133 = 3.75188
    // becomes 3.7518.
    double scale;
    // The requested size times the cut scale, with the fraction dropped: 800 * 3.7518 = 3001.44
    // gives 3001, and 1000 * 3.7518 = 3751.8 gives 3751.
    uint32_t scanWidth, scanLines;
    // 32 unless the scan itself is shorter, as in the short scan row, where 22 scan lines make a
    // band of 22.
    uint32_t bandLines;     // direct path: the band's scan lines; blur path: the component's band
    // Does not go past the requested lines: in the short scan row 22 / 2.2556 + 1 / 2.2556 = 10.2
    // would give 11, but only 10 lines were asked for.
    uint32_t outBandLines;  // the first output band's bottom
    // The scan resolution over the ruling, rounded up and at least 2: 300 / 85 = 3.53 gives 4,
    // while 150 / 150 = 1 gives 2. Direct rows hold 0 here, which is not compared.
    uint16_t screenPeriod;  // blur path only
};

// The component asks for bands of 32 lines at planning.
const PlanCase kPlanCases[] = {
    {"case 2, halved", 600, 150, 100, 800, 1000, false, 300, 3.0, 2400, 3000, 32, 12, 0},
    {"case 2, a third", 1200, 150, 100, 800, 1000, false, 400, 4.0, 3200, 4000, 32, 9, 0},
    {"case 1, halved", 1200, 100, 100, 800, 1000, false, 600, 6.0, 4800, 6000, 32, 6, 0},
    {"case 2, 999 halved", 999, 150, 133, 800, 1000, false, 499, 3.7518, 3001, 3751, 32, 9, 0},
    {"case 2, 1000 a third", 1000, 150, 133, 800, 1000, false, 333, 2.5037, 2002, 2503, 32, 14, 0},
    {"case 1, 1000 halved", 1000, 100, 133, 800, 1000, false, 500, 3.7593, 3007, 3759, 32, 9, 0},
    {"case 3, 600 not halved", 600, 150, 150, 800, 1000, false, 600, 4.0, 3200, 4000, 32, 9, 0},
    {"case 3, 601 halved", 601, 150, 150, 800, 1000, false, 300, 2.0, 1600, 2000, 32, 17, 0},
    {"case 4, blur", 600, 85, 150, 800, 1000, true, 300, 2.0, 1600, 2000, 32, 17, 4},
    {"case 5, S/3 above O", 1200, 85, 300, 800, 1000, true, 600, 2.0, 1600, 2000, 32, 17, 8},
    {"case 5, S/3 equal to O", 1200, 150, 400, 800, 1000, true, 600, 1.5, 1200, 1500, 32, 23, 4},
    {"case 5, S/3 below O", 1199, 150, 400, 800, 1000, true, 1199, 2.9975, 2398, 2997, 32, 12, 8},
    {"case 1, short scan", 300, 133, 133, 100, 10, false, 300, 2.2556, 225, 22, 22, 10, 0},
    {"scale cut, not rounded", 400, 150, 133, 800, 1000, false, 400, 3.0075, 2406, 3007, 32, 11, 0},
    {"O 133, R 133: case 1", 600, 133, 133, 800, 1000, false, 300, 2.2556, 1804, 2255, 32, 15, 0},
    {"O 133, R 150: case 2", 600, 150, 133, 800, 1000, false, 300, 2.2556, 1804, 2255, 32, 15, 0},
    {"O 134, R 134: case 3", 600, 134, 134, 800, 1000, false, 600, 4.4776, 3582, 4477, 32, 8, 0},
    {"O 134, R 133: case 4", 600, 133, 134, 800, 1000, true, 300, 2.2388, 1791, 2238, 32, 15, 3},
    {"O 200, R 200: case 3", 600, 200, 200, 800, 1000, false, 600, 3.0, 2400, 3000, 32, 12, 0},
    {"O 200, R 199: case 4", 600, 199, 200, 800, 1000, true, 300, 1.5, 1200, 1500, 32, 23, 2},
    {"O 201: case 5, 600 not halved", 600, 85, 201, 800, 1000, true, 600, 2.985, 2388, 2985, 32, 12, 8},
    {"O 201: case 5, S/3 below O", 601, 85, 201, 800, 1000, true, 601, 2.99, 2392, 2990, 32, 12, 8},
    {"ruling equal to the scan", 150, 150, 200, 800, 1000, true, 150, 0.75, 600, 750, 32, 45, 2},
    {"ruling above the scan", 300, 400, 300, 800, 1000, true, 300, 1.0, 800, 1000, 32, 34, 2},
};

class PlanningTest : public ::testing::Test {
protected:
    // Googletest builds a new fixture for each test, so calls recorded or failures scripted in one
    // test do not carry over to the next. Loops inside a test have to clear them themselves.
    fake::FakeBlurScope component;
};

// Checks the plan twice for each row: in the records handed back to the host and in filterState,
// which has to agree with them.
TEST_F(PlanningTest, EveryCaseOfTheTable) {
    for (const PlanCase& c : kPlanCases) {
        SCOPED_TRACE(c.name);
        const ScanRequest request = Request(c.s, c.r, c.o, c.width, c.lines);
        HostRecords host;
        ASSERT_EQ(HTONE_Parameter(&request, &host.plan, &host.src, &host.dst), 1);
        const filter::FilterState& state = filterState;
        EXPECT_EQ(fake::Val(host.plan.scanResolution), c.scanResolution);
        EXPECT_EQ(fake::Val(host.plan.scanWidth), c.scanWidth);
        EXPECT_EQ(fake::Val(host.plan.scanLines), c.scanLines);
        EXPECT_EQ(state.scale, c.scale);  // exact: cut to four decimals the same way everywhere
        EXPECT_EQ(state.blurPath, c.blur ? 1 : 0);
        // The members run top, left, bottom, right, so the line count comes before the width.
        // First bands start at 0, 0 and span the full width.
        const BandRect src{0, 0, static_cast<int32_t>(c.bandLines), static_cast<int32_t>(c.scanWidth)};
        const BandRect dst{0, 0, static_cast<int32_t>(c.outBandLines), static_cast<int32_t>(c.width)};
        EXPECT_EQ(std::memcmp(&host.src, &src, sizeof src), 0)
            << host.src.top << " " << host.src.left << " " << host.src.bottom << " " << host.src.right;
        EXPECT_EQ(std::memcmp(&host.dst, &dst, sizeof dst), 0)
            << host.dst.top << " " << host.dst.left << " " << host.dst.bottom << " " << host.dst.right;
        EXPECT_EQ(std::memcmp(&state.srcBand, &src, sizeof src), 0);
        // The planned band is held apart from the current one; right after planning the two are
        // equal.
        EXPECT_EQ(std::memcmp(&state.plannedSrcBand, &src, sizeof src), 0);
        EXPECT_EQ(std::memcmp(&state.dstBand, &dst, sizeof dst), 0);
        if (c.blur) {
            EXPECT_EQ(state.screenPeriod, c.screenPeriod);
            EXPECT_EQ(state.blurControl.periodX, c.screenPeriod);
            EXPECT_EQ(state.blurControl.periodY, c.screenPeriod);
            // This count belongs to the direct path. On the blur path the band height comes from
            // the component, so it stays 0.
            EXPECT_EQ(state.plannedBandLines, 0u);
            EXPECT_EQ(component.blur().Operations(), (std::vector<int32_t>{1, 2, 3}));
        } else {
            EXPECT_EQ(state.bandLines, c.bandLines);
            EXPECT_EQ(state.plannedBandLines, c.bandLines);
            EXPECT_EQ(state.outBandLines, c.outBandLines);
            // The direct path has a fixed period of 3, whatever the ruling: rows with rulings of
            // 100, 133 and 150 all expect it.
            EXPECT_EQ(state.screenPeriod, 3);
            EXPECT_TRUE(component.blur().calls.empty()) << "the direct path never calls the component";
        }
        // The same fake serves all rows. Without this, a blur row would find the operations of
        // earlier rows before its own, and a direct row would find the call list not empty.
        component.blur().calls.clear();
    }
}

// The stride is scan width times samples times bytes per sample, where 8 bits take one byte and 10
// or 12 bits take two. For type 22 that is 1600 * 3 * 2 = 9600.
TEST_F(PlanningTest, PixelTypesSetDepthLayoutAndBlurStride) {
    struct TypeCase {
        uint16_t pixelType, bits, kind, samples, blurCode;
        uint32_t blurStride;  // for a scan 1600 pixels wide
    };
    const TypeCase cases[] = {{11, 8, 0, 1, 1, 1600},   {12, 10, 0, 1, 21, 3200}, {13, 12, 0, 1, 22, 3200},
                              {21, 8, 1, 3, 3, 4800},   {22, 10, 1, 3, 23, 9600}, {23, 12, 1, 3, 24, 9600}};
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.pixelType);
        // This request takes the blur path, which is needed here because a direct plan leaves the
        // blur stride at 0. Its scale of 2.0 gives the 1600 pixels that the strides are based on.
        const ScanRequest request = Request(600, 85, 150, 800, 1000, c.pixelType);
        HostRecords host;
        ASSERT_EQ(HTONE_Parameter(&request, &host.plan, &host.src, &host.dst), 1);
        const filter::FilterState& state = filterState;
        EXPECT_EQ(fake::Val(host.plan.scanWidth), 1600u);
        EXPECT_EQ(state.bitsPerSample, c.bits);
        EXPECT_EQ(state.pixelKind, c.kind);
        EXPECT_EQ(state.samplesPerPixel, c.samples);
        EXPECT_EQ(state.blurStride, c.blurStride);
        EXPECT_EQ(state.srcFormat.bitsPerSample, c.bits);
        EXPECT_EQ(state.srcFormat.pixelKind, c.kind);
        EXPECT_EQ(state.dstFormat.bitsPerSample, c.bits);
        EXPECT_EQ(state.dstFormat.pixelKind, c.kind);
        EXPECT_EQ(fake::Val(state.blurParams.samplesPerPixel), c.samples);
        EXPECT_EQ(fake::Val(state.blurParams.blurPixelCode), c.blurCode);
    }
}

TEST_F(PlanningTest, RequestFieldsAreReadAtTheirPackedOffsets) {
    // Width at byte 10 and line count at byte 14, right after the five words.
    unsigned char bytes[sizeof(ScanRequest)] = {0x58, 0x02, 0x96, 0x00, 0x64, 0x00, 0x02, 0x00, 0x0b, 0x00,
                                                0x20, 0x03, 0x00, 0x00, 0xe8, 0x03, 0x00, 0x00};
    ScanRequest request;
    // Copying raw bytes bypasses the field names, so the test depends on the layout alone. With
    // natural alignment the 32-bit width would move from byte 10 to byte 12, and both sizes would
    // be read wrongly.
    std::memcpy(&request, bytes, sizeof request);
    HostRecords host;
    ASSERT_EQ(HTONE_Parameter(&request, &host.plan, &host.src, &host.dst), 1);
    EXPECT_EQ(fake::Val(host.plan.scanWidth), 2400u);   // 800 at scale 3
    EXPECT_EQ(fake::Val(host.plan.scanLines), 3000u);   // 1000 at scale 3
}

struct RefusalCase {
    const char* name;
    ScanRequest request;
};

TEST_F(PlanningTest, RefusalsWriteNoneOfTheHostRecords) {
    // The scale is cut before it is tested for zero: 1 / 20000 = 0.00005 has nothing left after
    // four decimals. The pixel type cases sit just outside the accepted runs 11 to 13 and 21 to
    // 23, and the method cases just outside 1 to 2.
    const RefusalCase cases[] = {
        {"method 0", Request(600, 150, 100, 800, 1000, 11, 0)},
        {"method 3", Request(600, 150, 100, 800, 1000, 11, 3)},
        {"pixel type 10", Request(600, 150, 100, 800, 1000, 10)},
        {"pixel type 14", Request(600, 150, 100, 800, 1000, 14)},
        {"pixel type 20", Request(600, 150, 100, 800, 1000, 20)},
        {"pixel type 24", Request(600, 150, 100, 800, 1000, 24)},
        {"no output resolution", Request(600, 150, 0, 800, 1000)},
        {"no screen ruling", Request(600, 0, 100, 800, 1000)},
        {"no scanner resolution", Request(0, 150, 100, 800, 1000)},
        // Scale 1.0 on the direct path: the scan is as large as the output.
        {"scan width above 65535", Request(100, 100, 100, 65536, 1000)},
        {"scan lines above 65535", Request(100, 100, 100, 800, 65536)},
        {"scan width far above 65535", Request(100, 100, 100, 0xffffffffu, 1000)},
        {"scale cut to 0", Request(1, 150, 20000, 800, 1000)},
        // Scale 0.0002: a band of 8 scan lines would make 45001 output lines.
        {"output band beyond 32767 lines", Request(4, 1, 20000, 8, 40000)},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that the pattern is fresh for each case and a write is
        // blamed on the request that caused it.
        HostRecords host;
        EXPECT_EQ(HTONE_Parameter(&c.request, &host.plan, &host.src, &host.dst), 0);
        EXPECT_TRUE(host.Untouched());
    }
    // At 100 over 100 the scale is 1.0, so the scan has the requested size and sits exactly on the
    // limit in both directions.
    const ScanRequest largest = Request(100, 100, 100, 65535, 65535);
    HostRecords host;
    EXPECT_EQ(HTONE_Parameter(&largest, &host.plan, &host.src, &host.dst), 1) << "65535 still fits";
}

TEST_F(PlanningTest, ComponentFailuresRefuseTheBlurPath) {
    const ScanRequest request = Request(600, 85, 150, 800, 1000);
    for (int32_t operation : {1, 2, 3}) {
        SCOPED_TRACE(operation);
        // Assigning a new fake drops the calls of the previous round. The size check below relies
        // on that: a failure at operation 2 must leave exactly two calls, the successful first and
        // the failing second.
        component.blur() = fake::FakeBlur{};
        component.blur().failAt = operation;
        HostRecords host;
        EXPECT_EQ(HTONE_Parameter(&request, &host.plan, &host.src, &host.dst), 0);
        EXPECT_TRUE(host.Untouched());
        EXPECT_EQ(component.blur().calls.size(), static_cast<std::size_t>(operation)) << "stops at the failure";
    }
    // The loop ends with operation 3, so this sees the state left by that failure: operation 2 had
    // already moved the phase to 1, and only a successful operation 3 moves it to 2.
    EXPECT_EQ(filterState.blurControl.phase, 1) << "a failed operation 3 leaves phase 1";
    BandRect src{};
    BandRect dst{};
    EXPECT_EQ(HTONE_Start(&src, &dst, 1600, 800), 0) << "a refused plan cannot be started";
}

TEST_F(PlanningTest, NoComponentEntryRefusesTheBlurPathOnly) {
    // The call returns the entry it replaces, which the last line of the test puts back. The
    // checks in between are EXPECT and not ASSERT, since an ASSERT would return early on failure
    // and leave the entry null.
    const BlurEntryFn installed = filter::testing::SetBlurEntry(nullptr);
    HostRecords blur;
    const ScanRequest blurRequest = Request(600, 85, 150, 800, 1000);
    EXPECT_EQ(HTONE_Parameter(&blurRequest, &blur.plan, &blur.src, &blur.dst), 0);
    EXPECT_TRUE(blur.Untouched());
    // The same null entry must not matter here, because the direct path plans without calling the
    // component.
    HostRecords direct;
    const ScanRequest directRequest = Request(600, 150, 100, 800, 1000);
    EXPECT_EQ(HTONE_Parameter(&directRequest, &direct.plan, &direct.src, &direct.dst), 1);
    filter::testing::SetBlurEntry(installed);
}

TEST_F(PlanningTest, TheComponentSeesTheBlockOfItsSetup) {
    const ScanRequest request = Request(600, 85, 150, 800, 1000, 22);
    HostRecords host;
    ASSERT_EQ(HTONE_Parameter(&request, &host.plan, &host.src, &host.dst), 1);
    const std::vector<fake::BlurCall>& calls = component.blur().calls;
    // Must come before the indexing below: it stops the test unless there are exactly three
    // recorded calls.
    ASSERT_EQ(component.blur().Operations(), (std::vector<int32_t>{1, 2, 3}));
    // The recorded phase is the one in force when the call was made. Operation 1 leaves it at 0,
    // operation 2 raises it to 1, and operation 3 raises it to 2, which shows only in filterState
    // afterwards.
    EXPECT_EQ(calls[0].phase, 0);
    EXPECT_EQ(calls[1].phase, 0);
    EXPECT_EQ(calls[2].phase, 1);
    EXPECT_EQ(filterState.blurControl.phase, 2);
    // The setup is complete before operation 1 and does not change between the calls, so one set
    // of expectations holds for all three.
    for (const fake::BlurCall& call : calls) {
        const BlurParams& p = call.params;
        EXPECT_EQ(fake::Val(p.resolutionX), 300u);
        EXPECT_EQ(fake::Val(p.resolutionY), 300u);
        EXPECT_EQ(fake::Val(p.scanLines), 2000u);
        EXPECT_EQ(fake::Val(p.scanLines2), 2000u);
        EXPECT_EQ(fake::Val(p.scanWidth), 1600u);
        EXPECT_EQ(fake::Val(p.scanWidth2), 1600u);
        // Both strides are still 0 while planning.
        EXPECT_EQ(fake::Val(p.hostStride), 0u);
        EXPECT_EQ(fake::Val(p.blurDataStride), 0u);
        EXPECT_EQ(fake::Val(p.samplesPerPixel), 3);
        EXPECT_EQ(fake::Val(p.blurPixelCode), 23);
        EXPECT_EQ(fake::Val(p.zero26), 0u);
        EXPECT_EQ(fake::Val(p.zero30), 0u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(fake::Val(p.minusOne[i]), -1);
            EXPECT_EQ(fake::Val(p.zero48[i]), 0);
            EXPECT_EQ(fake::Val(p.ones145[i]), 255);
        }
        for (int i = 0; i < 5; ++i) EXPECT_EQ(fake::Val(p.zero148[i]), 0);
        EXPECT_EQ(fake::Val(p.formatTag), BLUR_FORMAT_TAG);
        // The block points at the filter's own control record and not at a copy. The values seen
        // at the time of the call are therefore checked through call.control.
        EXPECT_EQ(fake::Val(p.control), &filterState.blurControl);
        EXPECT_EQ(call.control.periodX, 4);
        EXPECT_EQ(call.control.periodY, 4);
        EXPECT_EQ(call.control.mode, 3);
        ASSERT_NE(fake::Val(p.callbackA), nullptr);
        EXPECT_EQ(fake::Val(p.callbackA)(), 0);
        ASSERT_NE(fake::Val(p.callbackB), nullptr);
        ASSERT_NE(fake::Val(p.callbackC), nullptr);
        // Nothing is returned to compare, so the test only shows that both callbacks can be called
        // with plain numbers. The ASSERTs above keep a null one from being called.
        p.callbackB(1, 2);
        p.callbackC(3, 4);
    }
    // Both bands are cleared before the component names the first ones.
    const BandRect zero{};
    const BandRect hostAtStart = calls[0].params.hostBand;
    // Taken from operation 3, the last call of planning: its record still shows an empty blur
    // band, so the first band is not known before that operation.
    const BandRect blurBeforeBands = calls[2].params.blurBand;
    EXPECT_EQ(std::memcmp(&hostAtStart, &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&blurBeforeBands, &zero, sizeof zero), 0);
}

TEST_F(PlanningTest, TheOutputBandFollowsTheComponentsBlurBand) {
    // Replaces the usual 32 lines, so a planner that assumed a fixed band height would fail here.
    component.blur().planningLines = 10;
    const ScanRequest request = Request(600, 85, 150, 800, 1000);  // scale 2.0
    HostRecords host;
    ASSERT_EQ(HTONE_Parameter(&request, &host.plan, &host.src, &host.dst), 1);
    EXPECT_EQ(host.src.bottom, 10);
    EXPECT_EQ(host.src.right, 1600);
    EXPECT_EQ(host.dst.bottom, 6);  // 10 / 2 + 1 / 2 = 5.5, cut to 5, plus 1
    EXPECT_EQ(host.dst.right, 800);
}

TEST_F(PlanningTest, APlanReplacesThePreviousOneWhole) {
    HostRecords first;
    // Chosen to differ from the second request in all the values checked below: type 23 leaves 12
    // bits, 3 samples, a stride of 9600, a period of 4 and a block resolution of 300, any of which
    // would show if it were left over.
    const ScanRequest blurRequest = Request(600, 85, 150, 800, 1000, 23);
    ASSERT_EQ(HTONE_Parameter(&blurRequest, &first.plan, &first.src, &first.dst), 1);
    HostRecords second;
    const ScanRequest directRequest = Request(600, 150, 100, 800, 1000, 11);
    ASSERT_EQ(HTONE_Parameter(&directRequest, &second.plan, &second.src, &second.dst), 1);
    const filter::FilterState& state = filterState;
    EXPECT_EQ(state.blurPath, 0);
    EXPECT_EQ(state.blurStride, 0u);
    EXPECT_EQ(state.screenPeriod, 3);
    EXPECT_EQ(state.bitsPerSample, 8);
    EXPECT_EQ(fake::Val(state.blurParams.samplesPerPixel), 1);
    EXPECT_EQ(fake::Val(state.blurParams.resolutionX), 65536u) << "the block is reset";
    // The control record is refreshed too, although the direct path makes no call to the
    // component.
    EXPECT_EQ(state.blurControl.periodX, 3);
}

}  // namespace
