#include "cli/sane/frame_reader.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

#include "cli/failure.h"
#include "cli/sane/library.h"
#include "cli/signals.h"

namespace cli::sane {
namespace {

std::string FrameLines(uint32_t line, const SANE_Parameters& frame) {
    return "line " + std::to_string(line) + " of " + std::to_string(frame.lines);
}

}  // namespace

void CheckFrame(const Device& device, const SANE_Parameters& frame) {
    const std::string& name = device.Name();
    if (frame.format == SANE_FRAME_RED || frame.format == SANE_FRAME_GREEN || frame.format == SANE_FRAME_BLUE)
        Fail(name + ": the scanner sends colour in three passes, one per colour, which descreen does not take; scan in gray, "
                    "or turn the three-pass mode off");
    if (frame.format != SANE_FRAME_GRAY && frame.format != SANE_FRAME_RGB)
        Fail(name + ": the scanner sends frames of a kind descreen does not know (" + std::to_string(int(frame.format)) + ")");
    if (!frame.last_frame) Fail(name + ": the scanner sends the page in several frames, which descreen does not take");
    if (frame.depth != 8 && frame.depth != 16)
        Fail(name + ": the scanner sends " + std::to_string(frame.depth) + "-bit samples; descreen takes 8 or 16 (--depth, --mode gray)");
    if (frame.lines < 0)
        Fail(name + ": the scanner does not tell the page's length (a hand scanner, or a feeder that measures the page as it "
                    "goes), which descreen needs to plan the job; set a fixed scan area");
    if (frame.lines == 0 || frame.pixels_per_line <= 0) Fail(name + ": the scanner reports an empty page");
    if (uint32_t(frame.lines) > kMaxSide || uint32_t(frame.pixels_per_line) > kMaxSide)
        Fail(name + ": the page is " + std::to_string(frame.pixels_per_line) + "x" + std::to_string(frame.lines) +
             " pixels, more than descreen takes (" + std::to_string(kMaxSide) + " a side)");
    const int samples = frame.format == SANE_FRAME_RGB ? 3 : 1;
    const int64_t pixelBytes = int64_t(frame.pixels_per_line) * samples * (frame.depth / 8);
    if (frame.bytes_per_line < pixelBytes)
        Fail(name + ": the scanner reports lines of " + std::to_string(frame.bytes_per_line) + " bytes, too few for " +
             std::to_string(frame.pixels_per_line) + " pixels");
}

FrameReader::FrameReader(Device& device, const SANE_Parameters& frame, RasterInfo info, size_t chunk)
    : device_(device), frame_(frame), info_(std::move(info)), piece_(std::max<size_t>(chunk, 1)), line_(size_t(frame.bytes_per_line)) {
    // Reads that do not wait only where the device tells when data waits: the
    // command waits on that, and an interruption is seen at once. Without it,
    // reads that wait are the better choice (some drivers take a read that
    // finds nothing yet for the end of the page).
    ready_ = device_.ReadyDescriptor();
    waitless_ = ready_ >= 0 && device_.ReadWithoutWaiting();
}

bool FrameReader::ReadPiece() {
    while (!ended_) {
        if (const int signal = PendingInterruption()) throw Interrupted{signal};
        if (waitless_) {
            pollfd ready{ready_, POLLIN, 0};
            if (poll(&ready, 1, 100) == 0) continue;
        }
        SANE_Int length = 0;
        const SANE_Status status = Sane().read(device_.Handle(), piece_.data(), SANE_Int(piece_.size()), &length);
        // An interruption may have broken the read off: that, not the device, ended it.
        if (const int signal = PendingInterruption()) throw Interrupted{signal};
        if (status == SANE_STATUS_EOF) {
            ended_ = true;
            return false;
        }
        if (status != SANE_STATUS_GOOD)
            Fail(device_.Name() + ": " + StatusText(status) + " (at " + FrameLines(rowsRead_, frame_) + ")");
        // A read that does not wait may leave the length at -1 when the device has nothing yet.
        if (waitless_ && length < 0) length = 0;
        if (length < 0 || size_t(length) > piece_.size())
            Fail(device_.Name() + ": the scanner's driver returned " + std::to_string(length) + " bytes for a read of " +
                 std::to_string(piece_.size()));
        if (length > 0) {
            pieceAt_ = 0;
            pieceEnd_ = size_t(length);
            return true;
        }
        // Nothing yet, on a read that does not wait: the next turn waits for the device.
    }
    return false;
}

void FrameReader::ReadRow(void* row) {
    size_t filled = 0;
    while (filled < line_.size()) {
        if (pieceAt_ == pieceEnd_ && !ReadPiece())
            Fail(device_.Name() + ": the scanner ended the page at " + FrameLines(rowsRead_, frame_));
        const size_t take = std::min(line_.size() - filled, pieceEnd_ - pieceAt_);
        std::memcpy(line_.data() + filled, piece_.data() + pieceAt_, take);
        filled += take;
        pieceAt_ += take;
    }
    // The line's pixels; what follows them is the device's padding.
    std::memcpy(row, line_.data(), info_.RowBytes());
    ++rowsRead_;
}

void FrameReader::Finish() {
    // A driver that goes on sending past the page is broken: a page's worth more is the most waited for.
    uint64_t extra = 0;
    const uint64_t limit = uint64_t(frame_.bytes_per_line) * uint64_t(frame_.lines) + piece_.size();
    pieceAt_ = pieceEnd_ = 0;
    while (ReadPiece()) {
        extra += pieceEnd_;
        if (extra > limit) Fail(device_.Name() + ": the scanner sends more than the page it described");
    }
}

}  // namespace cli::sane
