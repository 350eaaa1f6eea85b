// The level of the blur's loops that the whole suite runs at. ctest runs the
// suite once per level (tests/blur/CMakeLists.txt), naming the level in
// BLUR_TEST_LOOPS (plain, base, wide or wider); without it the suite runs at the
// processor's widest (so it does when BLUR_TEST_LOOPS is set but empty).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "blur/blur_loops.h"

namespace {

class LoopLevel : public ::testing::Environment {
public:
    void SetUp() override {
        const char* level = std::getenv("BLUR_TEST_LOOPS");
        if (level == nullptr || *level == '\0') return;  // set but empty: as unset
        if (std::strcmp(level, "plain") == 0) {
            blur::LimitLoops(blur::Loops::kPlain);
        } else if (std::strcmp(level, "base") == 0) {
            blur::LimitLoops(blur::Loops::kBase);
        } else if (std::strcmp(level, "wide") == 0) {
            blur::LimitLoops(blur::Loops::kWide);
        } else {
            ASSERT_STREQ(level, "wider") << "BLUR_TEST_LOOPS names no level";
            blur::LimitLoops(blur::Loops::kWider);
        }
    }
};

const ::testing::Environment* const kLevel = ::testing::AddGlobalTestEnvironment(new LoopLevel);

}  // namespace
