// Setting up a reduction: the choice of variant, the tables and steps, the
// refusals, and the release of everything on every path.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/platform.h"
#include "reduce/reducer_context.h"
#include "reduce_support.h"

namespace pt = platform::testing;

namespace {

ReducerContext* OpenOrNull(uint8_t method, int32_t srcWidth, int32_t srcLines, int32_t dstWidth, int32_t dstLines,
                           int32_t bits = 8, int16_t kind = 0) {
    ReducerContext* context = nullptr;
    const int32_t stride = srcWidth * 4 * 2;
    if (ReducerOpen(method, bits, kind, srcWidth, srcLines, dstWidth, dstLines, stride, stride, &context) != 1)
        return nullptr;
    return context;
}

std::vector<int32_t> Entries(const int32_t* table, int32_t count) { return {table, table + count}; }

using ReducerOpenTest = reducetest::HeapCheckedTest;

struct TableCase {
    const char* job;
    uint8_t method;
    int32_t srcWidth, srcLines, dstWidth, dstLines;
    int16_t linear;  // -1: decimation
    std::vector<int32_t> columnTable, lineTable, columnCounts, lineCounts;
    uint32_t xStep, yStep;
};

TEST_F(ReducerOpenTest, WorkedTablesAndSteps) {
    const std::vector<TableCase> cases = {
        {"5>3 columns, 7>4 lines, decimation", 1, 5, 7, 3, 4, -1, {2, 4, 5}, {2, 4, 6, 7}, {}, {}, 0, 0},
        {"10>7 columns, decimation", 1, 10, 1, 7, 1, -1, {3, 6, 9, 10}, {1}, {}, {}, 0, 0},
        {"equal sizes, decimation", 1, 6, 4, 6, 4, -1, {6}, {4}, {}, {}, 0, 0},
        {"5>3 linear", 2, 5, 5, 3, 3, 1, {}, {}, {}, {}, 21845, 21845},
        {"15>10 linear", 2, 15, 15, 10, 10, 1, {}, {}, {}, {}, 22937, 22937},
        {"equal widths linear", 2, 9, 9, 9, 9, 1, {}, {}, {}, {}, 8 * 16384 / 9, 8 * 16384 / 9},
        {"2 * dst = src + 1 linear", 2, 7, 7, 4, 4, 1, {}, {}, {}, {}, 6 * 16384 / 4, 6 * 16384 / 4},
        {"7>3 area", 2, 7, 7, 3, 3, 0, {2, 4, 7, 8}, {2, 4, 7, 8}, {2, 2, 3}, {2, 2, 3}, 0, 0},
        {"6>3 area, ratio exactly 2", 2, 6, 6, 3, 3, 0, {2, 4, 6, 7}, {2, 4, 6, 7}, {2, 2, 2}, {2, 2, 2}, 0, 0},
        {"2x7 > 1x3 area", 2, 2, 7, 1, 3, 0, {2, 3}, {2, 4, 7, 8}, {2}, {2, 2, 3}, 0, 0},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.job);
        ReducerContext* context = OpenOrNull(c.method, c.srcWidth, c.srcLines, c.dstWidth, c.dstLines);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->dropColumns, c.srcWidth - c.dstWidth);
        EXPECT_EQ(context->dropLines, c.srcLines - c.dstLines);
        EXPECT_EQ(context->linesDone, 0);
        EXPECT_EQ(context->firstEntry, -1);
        EXPECT_EQ(context->lastEntry, -1);
        EXPECT_NE(context->carryRow, nullptr);
        if (c.linear < 0) {
            EXPECT_EQ(Entries(context->columnTable, context->dropColumns + 1), c.columnTable);
            EXPECT_EQ(Entries(context->lineTable, context->dropLines + 1), c.lineTable);
            EXPECT_EQ(context->columnCounts, nullptr);
        } else if (c.linear == 1) {
            EXPECT_EQ(context->linear, 1);
            EXPECT_EQ(context->xStep, c.xStep);
            EXPECT_EQ(context->yStep, c.yStep);
            EXPECT_EQ(context->yPos, 0u);
            EXPECT_EQ(context->columnTable, nullptr);
            EXPECT_EQ(context->lineTable, nullptr);
        } else {
            EXPECT_EQ(context->linear, 0);
            EXPECT_EQ(Entries(context->columnTable, c.dstWidth + 1), c.columnTable);
            EXPECT_EQ(Entries(context->lineTable, c.dstLines + 1), c.lineTable);
            EXPECT_EQ(Entries(context->columnCounts, c.dstWidth), c.columnCounts);
            EXPECT_EQ(Entries(context->lineCounts, c.dstLines), c.lineCounts);
        }
        EXPECT_EQ(ReducerClose(context), 1);
    }
}

// Over many sizes: decimation leaves out strictly increasing positions with
// the last one of the image among them, and area blocks strictly increase,
// cover the whole size and end exactly at it.
TEST_F(ReducerOpenTest, TablesKeepTheirInvariantsOverManySizes) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 400; ++trial) {
        const int32_t src = std::uniform_int_distribution<int32_t>(2, 5000)(rng);
        const int32_t dst = std::uniform_int_distribution<int32_t>(1, src)(rng);
        SCOPED_TRACE(::testing::Message() << src << " > " << dst);
        ReducerContext* decimation = OpenOrNull(1, src, src, dst, dst);
        ASSERT_NE(decimation, nullptr);
        const int32_t drop = src - dst;
        for (int32_t k = 0; k < drop; ++k) {
            ASSERT_LT(decimation->columnTable[k], src);
            if (k > 0) {
                ASSERT_LT(decimation->columnTable[k - 1], decimation->columnTable[k]);
            }
        }
        if (drop > 0) {
            EXPECT_EQ(decimation->columnTable[drop - 1], src - 1);
        }
        EXPECT_EQ(decimation->columnTable[drop], src);
        ReducerClose(decimation);

        ReducerContext* method2 = OpenOrNull(2, src, src, dst, dst);
        ASSERT_NE(method2, nullptr);
        EXPECT_EQ(method2->linear, src < 2 * dst ? 1 : 0);
        if (!method2->linear) {
            int32_t total = 0;
            for (int32_t m = 0; m < dst; ++m) {
                ASSERT_GE(method2->columnCounts[m], 2);
                total += method2->columnCounts[m];
                ASSERT_EQ(method2->columnTable[m], total);
            }
            EXPECT_EQ(total, src);
            EXPECT_EQ(method2->columnTable[dst], src + 1);
        }
        ReducerClose(method2);
    }
}

struct Refusal {
    const char* what;
    int method, bits, kind, srcWidth, srcLines, dstWidth, dstLines;
};

TEST_F(ReducerOpenTest, RefusedArgumentsAllocateAndStoreNothing) {
    const std::vector<Refusal> refusals = {
        {"wider destination", 2, 8, 0, 10, 10, 11, 10},
        {"taller destination", 2, 8, 0, 10, 10, 10, 11},
        {"no destination columns", 2, 8, 0, 10, 10, 0, 10},
        {"no destination lines", 2, 8, 0, 10, 10, 10, 0},
        {"negative destination", 1, 8, 0, 10, 10, -3, 10},
        {"method 0", 0, 8, 0, 10, 10, 5, 5},
        {"method 3", 3, 8, 0, 10, 10, 5, 5},
        {"method 256, low byte 0", 0x100, 8, 0, 10, 10, 5, 5},
        {"depth 9", 2, 9, 0, 10, 10, 5, 5},
        {"depth 16", 2, 16, 0, 10, 10, 5, 5},
        {"depth 0", 2, 0, 0, 10, 10, 5, 5},
        {"pixel kind 7", 2, 8, 7, 10, 10, 5, 5},
        {"pixel kind 9", 2, 8, 9, 10, 10, 5, 5},
        {"pixel kind -1", 2, 8, -1, 10, 10, 5, 5},
        {"odd stride with word samples", 2, 12, 0, 10, 10, 5, 5},
        {"linear, Q14 columns past 32 bits", 2, 8, 0, 131073, 10, 131000, 5},
        {"linear, Q14 lines past 32 bits", 2, 8, 0, 10, 131073, 9, 5},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        pt::Reset();
        auto* sentinel = reinterpret_cast<ReducerContext*>(0x1);
        ReducerContext* context = sentinel;
        const int32_t stride = r.bits > 8 ? 2 * r.srcWidth + 1 : r.srcWidth;
        EXPECT_EQ(ReducerOpen(static_cast<uint8_t>(r.method), r.bits, static_cast<int16_t>(r.kind), r.srcWidth,
                              r.srcLines, r.dstWidth, r.dstLines, stride, stride, &context),
                  0);
        EXPECT_EQ(context, sentinel) << "nothing stored";
        EXPECT_EQ(pt::Requests(pt::Resource::Heap), 0) << "nothing allocated";
    }
}

TEST_F(ReducerOpenTest, AcceptedEdgesOfTheRefusals) {
    struct Accepted {
        const char* what;
        int method, bits, kind, srcWidth, srcLines, dstWidth, dstLines;
    };
    const std::vector<Accepted> accepted = {
        {"depth 1", 1, 1, 0, 10, 10, 5, 5},      {"depth 10", 2, 10, 1, 10, 10, 9, 9},
        {"depth 12", 2, 12, 6, 10, 10, 5, 5},    {"kind 6", 1, 8, 6, 4, 4, 3, 3},
        {"method byte 0x101 is 1", 0x101, 8, 0, 10, 10, 5, 5},
        {"linear at 131072 columns", 2, 8, 0, 131072, 4, 131000, 3},
        {"area past the Q14 range", 2, 8, 0, 300000, 200000, 3, 2},
    };
    for (const Accepted& a : accepted) {
        SCOPED_TRACE(a.what);
        ReducerContext* context = nullptr;
        ASSERT_EQ(ReducerOpen(static_cast<uint8_t>(a.method), a.bits, static_cast<int16_t>(a.kind), a.srcWidth,
                              a.srcLines, a.dstWidth, a.dstLines, a.srcWidth * 8, a.dstWidth * 8, &context),
                  1);
        ASSERT_NE(context, nullptr);
        ReducerClose(context);
    }
    EXPECT_EQ(ReducerClose(nullptr), 1);
}

// Every heap request of ReducerOpen, in every variant, can fail: the open
// then returns 0, stores nothing and leaves nothing behind.
TEST_F(ReducerOpenTest, EachAllocationCanFailWithoutLeaking) {
    struct Job {
        const char* what;
        uint8_t method;
        int32_t srcWidth, srcLines, dstWidth, dstLines;
    };
    const std::vector<Job> jobs = {{"decimation", 1, 9, 9, 5, 4}, {"linear", 2, 9, 9, 6, 5}, {"area", 2, 9, 9, 3, 4}};
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.what);
        pt::Reset();
        ReducerContext* context = OpenOrNull(job.method, job.srcWidth, job.srcLines, job.dstWidth, job.dstLines);
        ASSERT_NE(context, nullptr);
        ReducerClose(context);
        const long requests = pt::Requests(pt::Resource::Heap);
        ASSERT_GE(requests, 2);
        for (long n = 1; n <= requests; ++n) {
            SCOPED_TRACE(::testing::Message() << "request " << n << " fails");
            pt::Reset();
            pt::FailNth(pt::Resource::Heap, n);
            ReducerContext* failed = nullptr;
            EXPECT_EQ(ReducerOpen(job.method, 8, 1, job.srcWidth, job.srcLines, job.dstWidth, job.dstLines, 64, 64,
                                  &failed),
                      0);
            EXPECT_EQ(failed, nullptr);
            EXPECT_EQ(pt::OutstandingHeap(), heapBefore);
        }
    }
}

}  // namespace
