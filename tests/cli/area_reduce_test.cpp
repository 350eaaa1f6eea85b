// The command's scan-resolution step: the scan at the planned resolution made
// from a file at a higher one, against a model written out here in plain
// integers (block sums, the file's edge repeated), for every band of rows
// the reducer may feed its engine and at every level of row loops (the
// reference loops are the engine's); the vector loops against the engine on
// every block sum; and the whole command on such a file against the command
// on the model's scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/area_reduce.h"
#include "cli/samples.h"
#include "cli/scan_source.h"
#include "enlarge/line_blend.h"
#include "tests/cli/run_command.h"
#include "tests/cli/test_images.h"

namespace {

using cli::ScanReduction;

// File samples of a gray or RGB page: bytes, or 16-bit words holding bytes'
// worth of noise in every bit.
std::vector<uint16_t> FileSamples(const ScanReduction& g, uint32_t seed) {
    std::vector<uint16_t> samples(size_t(g.fileWidth) * g.fileLines * g.samples);
    uint32_t state = seed;
    for (uint16_t& s : samples) {
        state = state * 1664525u + 1013904223u;
        s = uint16_t(g.bits == 8 ? state >> 24 : state >> 16);
    }
    return samples;
}

// The exclusive ends of `dst` blocks over `src`: a running sum of the ratio,
// the last block ending at `src`.
std::vector<uint32_t> Ends(uint32_t src, uint32_t dst) {
    std::vector<uint32_t> ends;
    double sum = 0;
    for (uint32_t m = 0; m < dst; ++m) {
        sum += double(src) / dst;
        ends.push_back(m + 1 == dst ? src : uint32_t(sum));
    }
    return ends;
}

// The scan the model makes, in the filter's samples: 8-bit means rounded to
// nearest (halves up), 16-bit files as the truncated means of their 12-bit
// values.
std::vector<uint16_t> ModelScan(const ScanReduction& g, const std::vector<uint16_t>& file) {
    uint32_t sourceWidth, sourceLines;
    if (g.fileDpi % g.scanDpi == 0) {
        sourceWidth = g.fileDpi / g.scanDpi * g.scanWidth;
        sourceLines = g.fileDpi / g.scanDpi * g.scanLines;
    } else {
        sourceWidth = std::max(g.fileWidth, 2 * g.scanWidth);
        sourceLines = std::max(g.fileLines, 2 * g.scanLines);
    }
    const std::vector<uint32_t> columns = Ends(sourceWidth, g.scanWidth), lines = Ends(sourceLines, g.scanLines);
    std::vector<uint16_t> scan;
    for (uint32_t j = 0; j < g.scanLines; ++j) {
        for (uint32_t i = 0; i < g.scanWidth; ++i) {
            for (int s = 0; s < g.samples; ++s) {
                uint64_t sum = 0, count = 0;
                for (uint32_t y = j ? lines[j - 1] : 0; y < lines[j]; ++y) {
                    for (uint32_t x = i ? columns[i - 1] : 0; x < columns[i]; ++x, ++count) {
                        const uint16_t v = file[(size_t(std::min(y, g.fileLines - 1)) * g.fileWidth +
                                                 std::min(x, g.fileWidth - 1)) * g.samples + s];
                        sum += g.bits == 8 ? v : cli::To12(v);
                    }
                }
                scan.push_back(uint16_t(g.bits == 8 ? (2 * sum + count) / (2 * count) : sum / count));
            }
        }
    }
    return scan;
}

struct Reduced {
    std::vector<uint16_t> scan;
    uint32_t rowsRead = 0;
};

Reduced Reduce(const ScanReduction& g, const std::vector<uint16_t>& file, uint32_t bandRows) {
    const size_t fileRow = size_t(g.fileWidth) * g.samples;
    std::vector<uint8_t> bytes;
    if (g.bits == 8) bytes.assign(file.begin(), file.end());
    Reduced reduced;
    cli::AreaReducer reducer(g, [&]() -> const void* {
        EXPECT_LT(reduced.rowsRead, g.fileLines) << "reads past the file";
        const size_t at = fileRow * std::min(reduced.rowsRead++, g.fileLines - 1);
        return g.bits == 8 ? static_cast<const void*>(bytes.data() + at) : static_cast<const void*>(file.data() + at);
    }, bandRows);
    std::vector<uint8_t> row(reducer.RowBytes());
    for (uint32_t y = 0; y < g.scanLines; ++y) {
        reducer.NextRow(row.data());
        if (g.bits == 8) {
            reduced.scan.insert(reduced.scan.end(), row.begin(), row.end());
        } else {
            const auto* words = reinterpret_cast<const uint16_t*>(row.data());
            reduced.scan.insert(reduced.scan.end(), words, words + row.size() / 2);
        }
    }
    return reduced;
}

// Each test runs once at each level of row loops.
class AreaReduceTest : public testing::TestWithParam<RowLoops> {
protected:
    void SetUp() override { enlarge_testing::LimitRowLoops(GetParam()); }
    void TearDown() override { enlarge_testing::LimitRowLoops(RowLoops::Wide); }
};

TEST_P(AreaReduceTest, MatchesTheModelForEveryBandOfRows) {
    struct Case {
        const char* name;
        ScanReduction g;
    };
    const Case cases[] = {
        // Whole multiples: k x k blocks, the file cut or its edge repeated to k times the scan.
        {"half, exact", {64, 40, 32, 20, 1200, 600, 1, 8}},
        {"half, file wider and taller", {67, 43, 32, 20, 1200, 600, 3, 8}},
        {"half, file narrower and shorter", {61, 37, 32, 20, 1200, 600, 3, 16}},
        {"third", {97, 59, 32, 20, 1800, 600, 1, 16}},
        {"third, file short", {95, 58, 32, 20, 1200, 400, 3, 8}},
        {"quarter of a tall page", {20, 803, 5, 200, 2400, 600, 1, 8}},
        {"half, 8-bit file narrower and shorter", {61, 37, 32, 20, 1200, 600, 3, 8}},
        {"third, 8-bit gray, file wider", {100, 60, 32, 20, 1800, 600, 1, 8}},
        {"quarter, 8-bit RGB, file narrower and taller", {126, 90, 33, 20, 2400, 600, 3, 8}},
        {"quarter, one column", {3, 9, 1, 2, 2400, 600, 1, 8}},
        // Other ratios: the file over the whole scan in blocks of whole pixels.
        {"odd half", {77, 51, 38, 25, 1201, 600, 3, 8}},
        {"odd third", {101, 70, 33, 23, 1000, 333, 1, 16}},
        {"odd half, scan over half the file", {75, 49, 38, 25, 1201, 600, 1, 8}},
        {"one column, one line", {3, 2, 1, 1, 1200, 600, 3, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint16_t> file = FileSamples(c.g, 7);
        const std::vector<uint16_t> model = ModelScan(c.g, file);
        for (uint32_t band : {1u, 2u, 3u, 5u, 32u, 1000u}) {
            SCOPED_TRACE(testing::Message() << "bands of " << band << " rows");
            const Reduced reduced = Reduce(c.g, file, band);
            ASSERT_EQ(reduced.scan, model);
            const uint32_t used = c.g.fileDpi % c.g.scanDpi == 0 ? c.g.fileDpi / c.g.scanDpi * c.g.scanLines : c.g.fileLines;
            EXPECT_EQ(reduced.rowsRead, std::min(used, c.g.fileLines)) << "reads each row it uses once";
        }
    }
}

// File rows in blocks, the scan rows made side by side in groups (each on
// a thread of its own, started last first), taken a few rows at a time:
// the model's scan, from every file row it uses, read once; and the same
// with each group reading its file rows where they lie, none past those
// the scan uses.
TEST_P(AreaReduceTest, InBlocksMatchesTheModel) {
    const ScanReduction cases[] = {
        {64, 40, 32, 20, 1200, 600, 1, 8},   {61, 37, 32, 20, 1200, 600, 3, 8},  {67, 43, 32, 20, 1200, 600, 3, 8},
        {100, 60, 32, 20, 1800, 600, 1, 8},  {95, 58, 32, 20, 1800, 600, 3, 8},  {126, 90, 33, 20, 2400, 600, 3, 8},
        {20, 803, 5, 200, 2400, 600, 1, 8},  {3, 9, 1, 2, 2400, 600, 1, 8},      {1, 1, 1, 1, 2400, 600, 3, 8},
    };
    const auto run = [](uint32_t count, const std::function<void(uint32_t)>& task) {
        std::vector<std::thread> threads;
        for (uint32_t i = count; i-- > 0;) threads.emplace_back([&task, i] { task(i); });
        for (std::thread& thread : threads) thread.join();
    };
    for (const ScanReduction& g : cases) {
        SCOPED_TRACE(testing::Message() << g.fileWidth << " x " << g.fileLines << " at " << g.fileDpi << " dpi, "
                                        << g.samples << " samples");
        if (!cli::AreaReducer::ReducesInBlocks(g)) GTEST_SKIP() << "no vector loops at this level";
        const std::vector<uint16_t> file = FileSamples(g, 5);
        const std::vector<uint8_t> bytes(file.begin(), file.end());
        const std::vector<uint16_t> model = ModelScan(g, file);
        const size_t fileRow = size_t(g.fileWidth) * g.samples;
        const uint32_t blockRows = cli::AreaReducer::BlockFileRows(g), rows = cli::AreaReducer::FileRowsRead(g);
        for (const uint32_t groups : {1u, 3u, 7u}) {
            SCOPED_TRACE(testing::Message() << groups << " groups");
            uint32_t served = 0;
            std::deque<std::vector<uint8_t>> held;  // each block a copy of its own, gone once given back
            const cli::FileBlocks::Feed feed{[&](uint32_t& count) -> const uint8_t* {
                                                 count = std::min(blockRows, rows - served);
                                                 EXPECT_GT(count, 0u) << "reads past the rows it uses";
                                                 held.emplace_back(bytes.begin() + fileRow * served,
                                                                   bytes.begin() + fileRow * (served + count));
                                                 served += count;
                                                 return held.back().data();
                                             },
                                             [&] {
                                                 ASSERT_FALSE(held.empty()) << "gives back a block it never had";
                                                 std::fill(held.front().begin(), held.front().end(), 0xA5);
                                                 held.pop_front();
                                             }};
            cli::AreaReducer reducer(g, feed, run, groups);
            std::vector<uint16_t> scan;
            std::vector<uint8_t> rowsOut;
            for (uint32_t y = 0, step = 1; y < g.scanLines; y += step, step = step % 9 + 4) {
                const uint32_t count = std::min(step, g.scanLines - y);
                rowsOut.assign(size_t(count) * reducer.RowBytes(), 0);
                reducer.NextRows(rowsOut.data(), reducer.RowBytes(), count);
                scan.insert(scan.end(), rowsOut.begin(), rowsOut.end());
            }
            EXPECT_EQ(scan, model);
            EXPECT_EQ(served, rows);
            EXPECT_LE(held.size(), size_t(2 + 12 * (g.fileDpi / g.scanDpi) / blockRows)) << "holds only what it needs";

            std::atomic<bool> pastTheRows{false};
            const cli::ReadRowsAt readAt = [&](uint32_t row, uint32_t count, uint8_t* into) {
                if (count == 0 || row + count > rows) pastTheRows = true;
                else std::memcpy(into, bytes.data() + fileRow * row, fileRow * count);
            };
            cli::AreaReducer where(g, readAt, run, groups);
            scan.clear();
            for (uint32_t y = 0, step = 1; y < g.scanLines; y += step, step = step % 9 + 4) {
                const uint32_t count = std::min(step, g.scanLines - y);
                rowsOut.assign(size_t(count) * where.RowBytes(), 0);
                where.NextRows(rowsOut.data(), where.RowBytes(), count);
                scan.insert(scan.end(), rowsOut.begin(), rowsOut.end());
            }
            EXPECT_EQ(scan, model) << "rows read where they lie";
            EXPECT_FALSE(pastTheRows) << "reads past the rows it uses";
        }
    }
}

// Scan lines made ahead, beside the next band (their tasks run, last first,
// only when the next band is asked for): every band the same bytes as
// without, whether the bands keep lines of the one before or none, skip lines,
// ask for more or fewer new lines than were made ahead, or pass the scan's
// end; at the file's resolution and below it.
TEST_P(AreaReduceTest, LinesMadeAheadAreTheSameLines) {
    const ScanReduction reduced{61, 203, 30, 101, 1200, 600, 3, 8};
    if (!cli::AreaReducer::ReducesInBlocks(reduced)) GTEST_SKIP() << "no vector loops at this level";
    struct Band {
        int32_t top, bottom;
    };
    const std::vector<Band> bands = {{0, 20}, {14, 34}, {28, 48}, {42, 62}, {56, 70}, {60, 90}, {90, 95}, {95, 100}, {103, 106}};
    for (const bool atFileResolution : {false, true}) {
        SCOPED_TRACE(atFileResolution ? "at the file's resolution" : "reduced");
        const std::optional<ScanReduction> reduction = atFileResolution ? std::nullopt : std::optional(reduced);
        cli::RasterInfo info;
        info.width = reduced.fileWidth;
        info.height = atFileResolution ? 101 : reduced.fileLines;
        info.samples = reduced.samples;
        const uint32_t scanWidth = atFileResolution ? 64 : reduced.scanWidth, scanLines = reduced.scanLines;
        const std::vector<uint16_t> file = FileSamples(reduced, 9);
        const std::vector<uint8_t> bytes(file.begin(), file.end());
        const size_t fileRow = size_t(info.width) * info.samples;
        const uint32_t blockRows = cli::ScanSource::BlockFileRows(reduction);
        const uint32_t rows = cli::ScanSource::FileRowsRead(info, scanLines, reduction);
        struct Feed {
            const std::vector<uint8_t>& bytes;
            size_t fileRow;
            uint32_t blockRows, rows, served = 0;
            std::deque<std::vector<uint8_t>> held;
            cli::FileBlocks::Feed Make() {
                return {[this](uint32_t& count) -> const uint8_t* {
                            count = std::min(blockRows, rows - served);
                            held.emplace_back(bytes.begin() + fileRow * served, bytes.begin() + fileRow * (served + count));
                            served += count;
                            return held.back().data();
                        },
                        [this] {
                            std::fill(held.front().begin(), held.front().end(), 0xA5);
                            held.pop_front();
                        }};
            }
        };
        const auto now = [](uint32_t count, const std::function<void(uint32_t)>& task) {
            for (uint32_t i = 0; i < count; ++i) task(i);
        };
        std::vector<std::pair<uint32_t, const std::function<void(uint32_t)>*>> later;
        const auto beside = [&later](uint32_t count, const std::function<void(uint32_t)>& task) {
            later.emplace_back(count, &task);
        };
        const auto runLater = [&later] {
            for (auto& [count, task] : later) {
                std::vector<std::thread> threads;
                for (uint32_t i = count; i-- > 0;) threads.emplace_back([task = task, i] { (*task)(i); });
                for (std::thread& thread : threads) thread.join();
            }
            later.clear();
        };
        Feed plainRows{bytes, fileRow, blockRows, rows, 0, {}}, aheadRows{bytes, fileRow, blockRows, rows, 0, {}};
        cli::ScanSource plain(info, scanWidth, scanLines, reduction, plainRows.Make(), now, 3);
        cli::ScanSource ahead(info, scanWidth, scanLines, reduction, aheadRows.Make(), now, 3, beside);
        // The same ahead from rows that each group reads where they lie.
        const cli::ReadRowsAt readAt = [&](uint32_t row, uint32_t count, uint8_t* into) {
            ASSERT_LE(row + count, rows) << "reads past the rows it uses";
            std::memcpy(into, bytes.data() + fileRow * row, fileRow * count);
        };
        cli::ScanSource where(info, scanWidth, scanLines, reduction, readAt, now, 3, beside);
        for (const Band& band : bands) {
            SCOPED_TRACE(testing::Message() << "band " << band.top << " to " << band.bottom);
            const uint8_t* expected = plain.Band(band.top, band.bottom);
            runLater();
            const uint8_t* got = ahead.Band(band.top, band.bottom);
            const size_t size = size_t(band.bottom - band.top) * plain.RowBytes();
            ASSERT_EQ(std::vector<uint8_t>(got, got + size), std::vector<uint8_t>(expected, expected + size));
            const uint8_t* read = where.Band(band.top, band.bottom);
            ASSERT_EQ(std::vector<uint8_t>(read, read + size), std::vector<uint8_t>(expected, expected + size))
                << "rows read where they lie";
            ahead.MakeAhead();
            where.MakeAhead();
        }
        runLater();
    }
}

TEST_P(AreaReduceTest, RoundsMeansToNearest) {
    // Two by two blocks of sums 24, 2 (a half: up), 1 (a quarter: down) and 1018 (254.5: up).
    const ScanReduction g{8, 2, 4, 1, 1200, 600, 1, 8};
    const std::vector<uint16_t> file = {0, 10, 1, 0, 1, 0, 255, 254,  //
                                        2, 12, 0, 1, 0, 0, 255, 254};
    EXPECT_EQ(Reduce(g, file, 1).scan, (std::vector<uint16_t>{6, 1, 0, 255}));
}

// The vector loops give the engine's bytes for every sum a block of 8-bit
// samples can have: one scan row whose pixel m (each sample of it) is a
// k x k block of sum m, from 0 to 255 k^2, the sum spread over the block.
TEST_P(AreaReduceTest, GivesTheEnginesMeanForEveryBlockSum) {
    for (const uint32_t k : {2u, 3u, 4u}) {
        for (const int samples : {1, 3}) {
            SCOPED_TRACE(testing::Message() << k << " x " << k << " blocks of " << samples << " samples");
            const uint32_t n = k * k, sums = 255 * n + 1;
            const ScanReduction g{k * sums, k, sums, 1, 600 * k, 600, samples, 8};
            std::vector<uint16_t> file(size_t(g.fileWidth) * g.fileLines * samples);
            for (uint32_t m = 0; m < sums; ++m) {
                for (uint32_t b = 0; b < n; ++b) {
                    // m / n in every place, the remainder's ones in the first ones, in a shuffled order.
                    const uint32_t place = (b * 5 + m) % n;
                    const auto v = uint16_t(m / n + (place < m % n ? 1 : 0));
                    const uint32_t x = m * k + b % k, y = b / k;
                    for (int s = 0; s < samples; ++s) file[(size_t(y) * g.fileWidth + x) * samples + s] = v;
                }
            }
            std::vector<uint16_t> expected;
            for (uint32_t m = 0; m < sums; ++m) expected.insert(expected.end(), samples, uint16_t((2 * m + n) / (2 * n)));
            EXPECT_EQ(Reduce(g, file, 16).scan, expected);
        }
    }
}

// The vector loops and the engine (the reference loops) on the same random
// pages, of every shape the vector loops take.
TEST_P(AreaReduceTest, GivesTheReferenceLoopsBytes) {
    const ScanReduction cases[] = {
        {64, 40, 32, 20, 1200, 600, 1, 8},   {67, 43, 32, 20, 1200, 600, 3, 8},  {61, 37, 32, 20, 1200, 600, 3, 8},
        {97, 59, 32, 20, 1800, 600, 1, 8},   {95, 58, 32, 20, 1800, 600, 3, 8},  {131, 83, 33, 21, 2400, 600, 1, 8},
        {126, 90, 33, 20, 2400, 600, 3, 8},  {1, 1, 1, 1, 2400, 600, 3, 8},      {1000, 7, 500, 3, 1200, 600, 3, 8},
    };
    for (const ScanReduction& g : cases) {
        SCOPED_TRACE(testing::Message() << g.fileWidth << " x " << g.fileLines << " at " << g.fileDpi << " dpi, "
                                        << g.samples << " samples");
        const std::vector<uint16_t> file = FileSamples(g, 11);
        const std::vector<uint16_t> ours = Reduce(g, file, 16).scan;
        enlarge_testing::LimitRowLoops(RowLoops::Reference);
        EXPECT_EQ(ours, Reduce(g, file, 16).scan);
        enlarge_testing::LimitRowLoops(GetParam());
    }
}

// Halving 8-bit rows: the shuffles make whole groups of scan pixels from
// the start of a row and the loop the rest, so every width from none of a
// group to several groups and a tail, the file as wide as the two rows'
// pixels (its rows end where the loads must stop: each block its own
// allocation, its last row at the end) or wider, must give the model's
// bytes, from rows copied (one at a time) and from rows used where they are
// (in blocks).
TEST_P(AreaReduceTest, HalvesEveryWidth) {
    const auto now = [](uint32_t count, const std::function<void(uint32_t)>& task) {
        for (uint32_t i = 0; i < count; ++i) task(i);
    };
    for (const int samples : {1, 3}) {
        for (uint32_t width = 1; width <= 70; ++width) {
            for (const uint32_t extra : {0u, 1u}) {
                const ScanReduction g{2 * width + extra, 4, width, 2, 1200, 600, samples, 8};
                SCOPED_TRACE(testing::Message() << g.fileWidth << " x 4 to " << width << " x 2, " << samples << " samples");
                const std::vector<uint16_t> file = FileSamples(g, width);
                const std::vector<uint16_t> model = ModelScan(g, file);
                ASSERT_EQ(Reduce(g, file, 16).scan, model) << "rows one at a time";
                if (!cli::AreaReducer::ReducesInBlocks(g)) continue;
                std::vector<uint8_t> block;
                const cli::FileBlocks::Feed feed{[&](uint32_t& count) -> const uint8_t* {
                                                     count = g.fileLines;
                                                     block.assign(file.begin(), file.end());
                                                     block.shrink_to_fit();
                                                     return block.data();
                                                 },
                                                 [] {}};
                cli::AreaReducer reducer(g, feed, now, 1);
                std::vector<uint8_t> scan(reducer.RowBytes() * g.scanLines);
                reducer.NextRows(scan.data(), reducer.RowBytes(), g.scanLines);
                ASSERT_EQ(std::vector<uint16_t>(scan.begin(), scan.end()), model) << "rows where they are";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RowLoops, AreaReduceTest,
                         testing::Values(RowLoops::Reference, RowLoops::Shuffles, RowLoops::Wide),
                         [](const testing::TestParamInfo<RowLoops>& info) {
                             return std::string(info.param == RowLoops::Reference  ? "Reference"
                                                : info.param == RowLoops::Shuffles ? "Shuffles"
                                                                                   : "Wide");
                         });

}  // namespace

namespace clitest {
namespace {

// The command on a 1200 dpi file plans its scan at 600 dpi and reduces the
// file to it; the same job on the model's 600 dpi scan of the file, which
// the command uses as it is, must give the same bytes, at every band height.
class ScanReductionCommandTest : public CommandTest {};

TEST_F(ScanReductionCommandTest, GivesTheResultOfTheModelsScan) {
    struct Kind {
        int samples, bits;
    };
    for (const Kind kind : {Kind{1, 8}, Kind{3, 8}, Kind{1, 16}, Kind{3, 16}}) {
        SCOPED_TRACE(testing::Message() << kind.samples << " samples of " << kind.bits << " bits");
        // 150 lpi to 300 dpi: the blur path at 600 dpi either way; the scan is 472 x 354.
        const ScanReduction g{945, 709, 472, 354, 1200, 600, kind.samples, kind.bits};
        const std::vector<uint16_t> samples = FileSamples(g, 3);
        Image file = MakeImage(g.fileWidth, g.fileLines, kind.samples, kind.bits, [&](uint32_t x, uint32_t y, int s) {
            return samples[(size_t(y) * g.fileWidth + x) * kind.samples + s];
        });
        file.dpi = 1200;
        WriteTiff(Path("file.tif"), file);
        const std::vector<uint16_t> model = ModelScan(g, samples);
        Image scan = MakeImage(g.scanWidth, g.scanLines, kind.samples, kind.bits, [&](uint32_t x, uint32_t y, int s) {
            const uint16_t v = model[(size_t(y) * g.scanWidth + x) * kind.samples + s];
            return kind.bits == 8 ? v : cli::From12(v);
        });
        scan.dpi = 600;
        WriteTiff(Path("scan.tif"), scan);

        const std::vector<std::string> job{"--screen", "150", "--dpi", "300", "--quiet"};
        auto descreen = [&](const std::string& input, const std::string& output, const char* bandLines) {
            std::vector<std::string> args{Path(input), Path(output)};
            args.insert(args.end(), job.begin(), job.end());
            if (bandLines != nullptr) args.insert(args.end(), {"--band-lines", bandLines});
            const RunResult run = Descreen(args);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            return ReadImage(Path(output)).pixels;
        };
        const std::vector<uint16_t> expected = descreen("scan.tif", "expected.tif", nullptr);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(descreen("file.tif", "own.tif", nullptr), expected);
        for (const char* bandLines : {"61", "200", "354"}) {
            SCOPED_TRACE(testing::Message() << "bands of " << bandLines << " lines");
            EXPECT_EQ(descreen("file.tif", "banded.tif", bandLines), expected);
        }
    }
}

}  // namespace
}  // namespace clitest
