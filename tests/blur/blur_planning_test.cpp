// The shipped component as the filter's planning meets it: a job whose
// screen period the component cannot serve is refused at planning, and the
// host's records stay as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "blur/blur_kernel.h"
#include "filter/htone32.h"
#include "filter/library_load.h"

namespace {

TEST(BlurPlanning, AJobTheComponentRefusesIsNotPlanned) {
    const std::string own = std::string(BLUR_LIBRARY_FILE) + ".filter";  // any name in the component's folder
    ASSERT_EQ(filter::FilterAttach(own.c_str()), 1);
    struct Case {
        uint16_t ruling;
        int32_t planned;
    };
    // 600 dpi scans for 300 dpi: the period is 600 / ruling rounded up.
    for (const Case c : {Case{9, 0}, Case{10, 1}, Case{150, 1}}) {
        SCOPED_TRACE(c.ruling);
        const ScanRequest request{600, c.ruling, 300, 2, 21, 100, 80};
        ScanPlan plan;
        BandRect src, dst;
        std::memset(&plan, 0xa5, sizeof plan);
        std::memset(&src, 0xa5, sizeof src);
        std::memset(&dst, 0xa5, sizeof dst);
        ScanPlan untouchedPlan = plan;
        BandRect untouchedBand = src;
        EXPECT_EQ(HTONE_Parameter(&request, &plan, &src, &dst), c.planned);
        if (c.planned == 0) {
            EXPECT_EQ(std::memcmp(&plan, &untouchedPlan, sizeof plan), 0);
            EXPECT_EQ(std::memcmp(&src, &untouchedBand, sizeof src), 0);
            EXPECT_EQ(std::memcmp(&dst, &untouchedBand, sizeof dst), 0);
        }
        HTONE_Finish();
    }
    static_assert(600 / 10 <= blur::kMaxPeriod && (600 + 8) / 9 > blur::kMaxPeriod, "the cases straddle the limit");
    filter::FilterDetach();
}

}  // namespace
