// Replication maps and Q14 steps: the worked maps and steps, and the
// invariants of a map on random sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "resample/locked_block.h"
#include "resample/scaler_state.h"
#include "scaler_support/scaler_job.h"

namespace {

using scaler_test::LeakCheck;

struct Map {
    std::int16_t status = 0;
    std::int32_t insertions = 0;
    std::string text;  // the characters, up to the first zero byte
    std::vector<char> block;
};

// Copies the map out of the locked block before releasing it, so the returned Map holds no pointer
// into the block. When the builder is refused, the address stays null, both copies stay empty and
// only the status tells what happened.
Map Build(std::int32_t n, std::int32_t m) {
    Map map;
    platform::BlockHandle handle = nullptr;
    char* address = nullptr;
    map.status = BuildReplicationMap(n, m, map.insertions, handle, address);
    if (address != nullptr) {
        map.block.assign(address, address + m);
        // The length is capped at m because a map can fill its block completely: 4 -> 4 gives four
        // characters and leaves no room for a closing zero byte.
        map.text.assign(address, strnlen(address, static_cast<std::size_t>(m)));
    }
    ReleaseLockedBlock(handle, address);
    return map;
}

// Outputs per source element when one character is read per element.
std::vector<int> Outputs(const std::string& map, int n) {
    std::vector<int> outputs;
    std::size_t at = 0;
    for (int e = 0; e < n; ++e) {
        int copies = 1;
        // A '1' gives its element a second copy and each '2' after it one more. The inner loop
        // stops on the next element's character. With "1210" and two elements, the first takes '1'
        // and '2' for 3 copies, the second takes '1' for 2, and the last '0' is left unread.
        if (at < map.size() && map[at] == '1') {
            ++copies;
            while (++at < map.size() && map[at] == '2') ++copies;
        } else {
            // A '0', or a position past the end of the map, means a single copy and uses up one
            // position.
            ++at;
        }
        outputs.push_back(copies);
    }
    return outputs;
}

struct MapCase {
    int n, m;
    const char* map;
    std::vector<int> outputs;
};

class MapTest : public LeakCheck {};

TEST_F(MapTest, WorkedMaps) {
    const std::vector<MapCase> cases = {
        {2, 7, "122120", {4, 3}},
        {5, 8, "10101", {2, 1, 2, 1, 2}},
        {5, 9, "11101", {2, 2, 2, 1, 2}},
        {5, 10, "11111", {2, 2, 2, 2, 2}},
        {7, 12, "1101101", {2, 2, 1, 2, 2, 1, 2}},
        {4, 6, "0101", {1, 2, 1, 2}},
        {3, 4, "001", {1, 1, 2}},
        {10, 13, "0010010001", {1, 1, 2, 1, 1, 2, 1, 1, 1, 2}},
        {4, 4, "0000", {1, 1, 1, 1}},
        {1, 2, "1", {2}},
        {1, 3, "120", {3}},
        {1, 4, "1220", {4}},
        {2, 5, "1210", {3, 2}},
        {3, 7, "12110", {3, 2, 2}},
        {5, 12, "12121110", {3, 3, 2, 2, 2}},
        {3, 10, "12212120", {4, 3, 3}},
        {10, 25, "1212112112112110", {3, 3, 2, 3, 2, 3, 2, 3, 2, 2}},
        {10, 16, "1010110101", {2, 1, 2, 1, 2, 2, 1, 2, 1, 2}},
        {0, 0, "", {}},
        {0, 3, "", {}},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " -> " + std::to_string(c.m));
        const Map map = Build(c.n, c.m);
        EXPECT_EQ(map.status, ScalerOk);
        // The count is m - n even when there are no elements to copy: 0 -> 3 expects 3 insertions
        // beside an empty map.
        EXPECT_EQ(map.insertions, c.m - c.n);
        EXPECT_EQ(map.text, c.map);
        EXPECT_EQ(Outputs(map.text, c.n), c.outputs);
    }
    // Beyond three times the source the first element gets the most copies.
    EXPECT_EQ(Outputs(Build(3, 30).text, 3), (std::vector<int>{14, 10, 6}));
}

TEST_F(MapTest, InvariantsOnRandomSizes) {
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> size(1, 3000);
    for (int i = 0; i < 400; ++i) {
        const int n = size(rng);
        // Every fourth round may grow up to nine times the source, which needs '2' characters. The
        // other rounds stop at twice the source, where one extra copy per element is enough.
        const int m = n + std::uniform_int_distribution<int>(0, i % 4 == 0 ? 8 * n : n)(rng);
        SCOPED_TRACE(std::to_string(n) + " -> " + std::to_string(m));
        const Map map = Build(n, m);
        ASSERT_EQ(map.status, ScalerOk);
        const auto inserted = std::count_if(map.text.begin(), map.text.end(), [](char ch) { return ch != '0'; });
        const auto twos = std::count(map.text.begin(), map.text.end(), '2');
        EXPECT_EQ(inserted, m - n);
        EXPECT_LE(map.text.size(), static_cast<std::size_t>(m));
        // Each element has one '0' or '1', and each '2' adds a character. One closing '0' may
        // follow: 2 -> 7 gives "122120", six characters for n = 2 and three '2's.
        EXPECT_GE(map.text.size(), static_cast<std::size_t>(n + twos));
        EXPECT_LE(map.text.size(), static_cast<std::size_t>(n + twos + 1));
        for (std::size_t k = 0; k < map.text.size(); ++k) {
            ASSERT_TRUE(map.text[k] == '0' || map.text[k] == '1' || map.text[k] == '2');
            if (map.text[k] == '2') {
                // A '2' prolongs the run of the element before it, so it can neither open the map
                // nor follow a '0'. Testing k first keeps the index from going below zero.
                ASSERT_TRUE(k > 0 && map.text[k - 1] != '0');
            }
        }
        if (map.text.size() == static_cast<std::size_t>(n + twos + 1)) {
            EXPECT_EQ(map.text.back(), '0');
        }
        const auto outputs = Outputs(map.text, n);
        int total = 0;
        for (int o : outputs) total += o;
        EXPECT_EQ(total, m);
        if (m <= 2 * n) {
            EXPECT_EQ(twos, 0);
            EXPECT_EQ(map.text.size(), static_cast<std::size_t>(n));
        } else {
            // Other elements may tie with the first but not exceed it, as in 5 -> 12 with copies
            // 3, 3, 2, 2, 2.
            EXPECT_EQ(*std::max_element(outputs.begin(), outputs.end()), outputs.front());
        }
    }
}

TEST_F(MapTest, LargeSizesNeitherWrapNorLoop) {
    // The sizes lie around and above the 16-bit limit: 65600 and 70000 do not fit in 16 bits. The
    // last pair asks for 2000 copies per element on average.
    for (const auto& [n, m] : {std::pair{65535, 65600}, std::pair{70000, 150000}, std::pair{100, 200000}}) {
        SCOPED_TRACE(std::to_string(n) + " -> " + std::to_string(m));
        const Map map = Build(n, m);
        ASSERT_EQ(map.status, ScalerOk);
        EXPECT_EQ(std::count_if(map.text.begin(), map.text.end(), [](char ch) { return ch != '0'; }), m - n);
        int total = 0;
        for (int o : Outputs(map.text, n)) total += o;
        EXPECT_EQ(total, m);
    }
}

TEST_F(MapTest, RefusedBlockReportsNoMemory) {
    // The block can be refused when it is requested or when it is locked, and both must give the
    // same status.
    platform::testing::FailNth(platform::testing::Resource::Block, 1);
    EXPECT_EQ(Build(5, 8).status, ScalerNoMemory);
    platform::testing::FailNth(platform::testing::Resource::Lock, 1);
    EXPECT_EQ(Build(5, 8).status, ScalerNoMemory);
}

// A step is source / destination times 16384, rounded down: 100 / 133 gives 12318.8, stored as
// 12318, and equal lengths give exactly 16384.
TEST(Q14StepTest, WorkedSteps) {
    struct Case {
        int source, destination;
        std::uint32_t step;
    };
    for (const Case& c : std::vector<Case>{{5, 8, 10240}, {100, 133, 12318}, {80, 120, 10922}, {10, 12, 13653},
                                          {3, 4, 12288}, {7, 7, 16384}, {4, 7, 9362}, {5, 9, 9102}}) {
        EXPECT_EQ(Q14Step(c.source, c.destination), c.step) << c.source << " -> " << c.destination;
        // The open passes row lengths in samples: three samples a pixel give
        // the same step.
        EXPECT_EQ(Q14Step(3 * c.source, 3 * c.destination), c.step);
    }
}

}  // namespace
