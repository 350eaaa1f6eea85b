// The band loop of a job library job: start the job on its planned bands,
// feed it the scan band by band and hand its output lines on as they come.
// The command's file job and the Python package's array job both run it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli/failure.h"
#include "filter/htone_job.h"

namespace cli {

// The band the filter names when it wants nothing more.
inline bool IsEmptyBand(const BandRect& band) {
    return band.top == 0 && band.left == 0 && band.bottom == 0 && band.right == 0;
}

// Runs the job from its planned bands to its last output line. `scan` gives
// rows on demand (RowBytes(), Band(top, bottom)); `out` takes them
// (Write(rows, stride, count)); `told(written)` hears of each band's lines.
// The job is finished however the loop leaves.
template <typename Scan, typename Out, typename Told>
void FeedBands(HtoneJob* job, BandRect src, BandRect dst, Scan& scan, Out& out, size_t dstStride, uint32_t total,
               Told told) {
    struct Finish {
        HtoneJob* job;
        ~Finish() { HTONE_JobFinish(job); }
    } finish{job};
    if (HTONE_JobStart(job, &src, &dst, uint32_t(scan.RowBytes()), uint32_t(dstStride)) != 1)
        Fail("the filter could not start the job (it may be short of memory)");

    // The output band before the first band names the most lines one band yields.
    const int32_t capacity = dst.bottom - dst.top;
    if (capacity <= 0) Fail("the filter planned an empty output band");
    std::vector<uint8_t> lines(size_t(capacity) * dstStride);

    uint32_t written = 0;
    int stalled = 0;
    while (!IsEmptyBand(src)) {
        const BandRect asked = src;
        const uint8_t* data = scan.Band(src.top, src.bottom);
        // A scan that can make its next lines beside the band does so.
        if constexpr (requires { scan.MakeAhead(); }) scan.MakeAhead();
        HTONE_JobContinue(job, &src, &dst, data, lines.data());
        // The output band now names the lines that this band made, from the buffer's first row.
        const int32_t made = dst.bottom - dst.top;
        if (made < 0 || made > capacity || uint32_t(dst.top) != written)
            Fail("the filter failed at output line " + std::to_string(written) + " of " + std::to_string(total));
        const uint32_t keep = std::min<uint32_t>(uint32_t(made), total - written);
        // An output that takes the buffer itself spares the copy.
        if constexpr (requires { out.Hand(lines, keep); }) {
            if (out.RowBytes() == dstStride) out.Hand(lines, keep);
            else out.Write(lines.data(), dstStride, keep);
        } else {
            out.Write(lines.data(), dstStride, keep);
        }
        written += keep;
        told(written);
        // A band that neither moves the scan on nor makes a line means the filter is stuck.
        const bool moved = made > 0 || std::memcmp(&asked, &src, sizeof src) != 0;
        stalled = moved ? 0 : stalled + 1;
        if (stalled > 2) Fail("the filter stopped at output line " + std::to_string(written) + " of " + std::to_string(total));
    }
    if (written != total)
        Fail("the filter ended the job after " + std::to_string(written) + " of " + std::to_string(total) + " output lines");
}

}  // namespace cli
