// A page as the scanner sends it, read as the rows of a scan file: each
// sane_read gives what the device has (a part of a line, several lines, or
// nothing yet on reads that do not wait), and the rows are put together
// from those pieces, the padding at the end of each line dropped. Only one
// line and one piece are held, whatever the page's length.
#pragma once

#include <sane/sane.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/raster.h"
#include "cli/sane/device.h"

namespace cli::sane {

// Thrown when an interruption stopped the scan: the device is cancelled and
// the command unwinds before it dies of the signal.
struct Interrupted {
    int signal;
};

// The page's parameters checked for what the command takes: gray or RGB in
// one frame, 8 or 16 bits, a known length. Fails with the reason otherwise.
void CheckFrame(const Device& device, const SANE_Parameters& frame);

class FrameReader final : public RasterReader {
public:
    // `info` describes the rows (the frame's pixels, samples and bits); `chunk`
    // is the most bytes asked of one sane_read.
    FrameReader(Device& device, const SANE_Parameters& frame, RasterInfo info, size_t chunk = size_t(1) << 16);

    const RasterInfo& Info() const override { return info_; }
    void ReadRow(void* row) override;

    // Reads the rest of the page, which the job did not need, up to the device's end of it.
    void Finish();
    uint32_t RowsRead() const { return rowsRead_; }

private:
    // One sane_read into the piece; false at the end of the page.
    bool ReadPiece();

    Device& device_;
    SANE_Parameters frame_;
    RasterInfo info_;
    std::vector<uint8_t> piece_;
    size_t pieceAt_ = 0, pieceEnd_ = 0;
    std::vector<uint8_t> line_;
    bool waitless_ = false;
    int ready_ = -1;
    bool ended_ = false;
    uint32_t rowsRead_ = 0;
};

}  // namespace cli::sane
