// The choice of resolutions from what a device offers: a list or a range.
#include <gtest/gtest.h>

#include "cli/sane/resolutions.h"

namespace cli::sane {
namespace {

TEST(Resolutions, FromAList) {
    const Resolutions offer{{75, 150, 300, 600, 1200, 2400}};
    EXPECT_EQ(offer.Best(), 2400);
    EXPECT_EQ(offer.AtOrAbove(600), 600);
    EXPECT_EQ(offer.AtOrAbove(800), 1200);
    EXPECT_EQ(offer.AtOrAbove(10), 75);
    EXPECT_FALSE(offer.AtOrAbove(2401));
    // A list in any order.
    const Resolutions unordered{{1200, 300, 600}};
    EXPECT_EQ(unordered.Best(), 1200);
    EXPECT_EQ(unordered.AtOrAbove(400), 600);
    EXPECT_EQ(offer.Describe(), "75, 150, 300, 600, 1200, 2400 dpi");
}

TEST(Resolutions, FromARange) {
    const Resolutions stepped{{}, 200, 1200, 250};
    EXPECT_EQ(stepped.Best(), 1200);
    EXPECT_EQ(stepped.AtOrAbove(600), 700);
    EXPECT_EQ(stepped.AtOrAbove(700), 700);
    EXPECT_EQ(stepped.AtOrAbove(100), 200);
    EXPECT_FALSE(stepped.AtOrAbove(1201));
    // A range that does not end on a step offers its last step, not its top.
    const Resolutions ragged{{}, 100, 900, 300};
    EXPECT_EQ(ragged.Best(), 700);
    EXPECT_EQ(ragged.AtOrAbove(500), 700);
    EXPECT_EQ(ragged.AtOrAbove(800), std::nullopt);
    // Any value, and fixed-point steps that land only nearly on a value.
    EXPECT_EQ((Resolutions{{}, 1, 1200, 0}).AtOrAbove(437), 437);
    EXPECT_EQ((Resolutions{{}, 0.999985, 1200, 1.0000153}).AtOrAbove(600).value_or(0), 0.999985 + 599 * 1.0000153);
    EXPECT_EQ(stepped.Describe(), "200 to 1200 dpi in steps of 250");
}

}  // namespace
}  // namespace cli::sane
