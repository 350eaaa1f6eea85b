// The scan that the filter asks for, made from the scan file: the file's
// rows at the plan's scan size, in the filter's samples, handed out band by
// band. When the plan scans at the file's own resolution the file's rows are
// used as they are, cut or extended by repeating the edge to the scan size;
// at a lower resolution they are area-reduced to exactly the scan size.
// Only the band in hand is kept; lines move strictly forward.
#pragma once

#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "cli/area_reduce.h"
#include "cli/raster.h"

namespace cli {

// A pass over scan lines before the filter sees them (a pre-filter): it gets
// each line once, in order, as the line enters the band buffer, and may
// change it in place. Rows are in the filter's samples.
class ScanPass {
public:
    virtual ~ScanPass() = default;
    virtual void Process(uint8_t* rows, size_t stride, uint32_t firstLine, uint32_t lines) = 0;
};

class ScanSource {
public:
    // The scan at `scanDpi` from the file at `fileDpi`: the file's rows as
    // they are at the same resolution, area-reduced below it.
    ScanSource(RasterReader& reader, uint32_t scanWidth, uint32_t scanLines, uint32_t fileDpi, uint32_t scanDpi);
    // The same scan from file rows that come in blocks (BlockFileRows rows
    // a block, the last perhaps fewer, FileRowsRead in all), its lines made
    // side by side, in up to `groups` groups, by `run`; `reduction` is
    // ReductionOf's, and MakesLinesInBlocks must hold for it. `beside`,
    // when given, runs tasks later, beside the filter's next band (see
    // MakeAhead): each task stays alive and throws nothing until then.
    ScanSource(const RasterInfo& info, uint32_t scanWidth, uint32_t scanLines,
               const std::optional<ScanReduction>& reduction, FileBlocks::Feed feed, AreaReducer::RunTasks run,
               uint32_t groups, AreaReducer::RunTasks beside = {});
    // The same scan from file rows that the groups read for themselves,
    // where they lie (RasterReader::ReadRowsAt), on the threads that make
    // the lines from them.
    ScanSource(const RasterInfo& info, uint32_t scanWidth, uint32_t scanLines,
               const std::optional<ScanReduction>& reduction, ReadRowsAt readAt, AreaReducer::RunTasks run,
               uint32_t groups, AreaReducer::RunTasks beside = {});
    // Whether the scan can be made so: at the file's resolution always,
    // reduced when AreaReducer::ReducesInBlocks holds.
    static bool MakesLinesInBlocks(const std::optional<ScanReduction>& reduction);
    static uint32_t BlockFileRows(const std::optional<ScanReduction>& reduction);
    static uint32_t FileRowsRead(const RasterInfo& info, uint32_t scanLines, const std::optional<ScanReduction>& reduction);

    // The reduction from the file at `fileDpi` to the scan at `scanDpi`, or
    // none when the scan is at the file's resolution.
    static std::optional<ScanReduction> ReductionOf(const RasterInfo& info, uint32_t scanWidth, uint32_t scanLines,
                                                    uint32_t fileDpi, uint32_t scanDpi);

    // Runs `pass` on every line from now on.
    void AddPass(std::unique_ptr<ScanPass> pass) { passes_.push_back(std::move(pass)); }

    // Bytes of one scan row in the filter's samples (the filter's source stride).
    size_t RowBytes() const { return rowBytes_; }

    // Makes scan lines [top, bottom) ready, one after the other at RowBytes(),
    // and gives the address of line `top`. Lines past the scan repeat its last
    // line. An empty band gives the buffer without reading anything.
    const uint8_t* Band(int32_t top, int32_t bottom);

    // Sets the lines that the next band will most likely ask for to be
    // made beside the filter's work on the band in hand, so that they are
    // ready when it comes: as many as the last band took new, after those
    // made so far, never the scan's last line. Band takes them from there;
    // lines are the same bytes however they are made. Nothing without
    // `beside`, a pass, or a band before.
    void MakeAhead();

    // Scan lines made so far.
    uint32_t LinesMade() const { return linesMade_; }

private:
    void MakeLine(uint8_t* out);
    void MakeLines(uint8_t* out, uint32_t count);
    void MakeCroppedLine(uint8_t* out);
    void MakeReducedLine(uint8_t* out);
    void SetUpSideBySide(const std::optional<ScanReduction>& reduction);
    void CroppedLinesFromBlocks(uint8_t* out, uint32_t count, const AreaReducer::RunTasks& run);
    // Lines handed on so far: those made less those made ahead and not yet taken.
    uint32_t LinesTaken() const { return linesMade_ - (aheadLines_ - aheadTaken_); }
    // The next `count` lines: those made ahead first, then new ones.
    void TakeLines(uint8_t* out, uint32_t count);
    void RethrowAheadFailure();

    RasterReader* reader_;  // none when the file's rows come in blocks
    RasterInfo info_;
    uint32_t scanWidth_, scanLines_;
    size_t rowBytes_;
    std::vector<uint8_t> fileRow_;
    std::optional<AreaReducer> reducer_;
    std::vector<std::unique_ptr<ScanPass>> passes_;
    uint32_t fileRowsRead_ = 0;
    uint32_t linesMade_ = 0;
    std::vector<uint8_t> lastLine_;  // the scan's last line once made; before that, room for dropped lines
    std::vector<uint8_t> window_;  // lines [windowTop_, windowTop_ + windowLines_)
    // File rows in blocks, at the file's resolution (blocks_ set).
    std::optional<FileBlocks> blocks_;
    // Or file rows read where they lie, by each group into a row of its own.
    ReadRowsAt readAt_;
    Scratch<uint8_t> groupRows_;
    AreaReducer::RunTasks run_;
    uint32_t groups_ = 1;
    uint32_t fileRowsEnd_ = 0;
    std::vector<uint8_t> lastFileRow_;  // the file's last row, once read, when the scan is taller
    uint32_t windowTop_ = 0, windowLines_ = 0;
    // Lines made ahead (MakeAhead): aheadLines_ of them from line
    // aheadFirst_, at row aheadAt_ of ahead_, aheadTaken_ of them taken.
    // The rows before aheadAt_ are left for the lines the next band keeps,
    // so that ahead_ can become the window.
    AreaReducer::RunTasks beside_, runBeside_;
    std::list<std::function<void(uint32_t)>> aheadTasks_;  // alive until the next band
    std::mutex aheadMutex_;
    std::exception_ptr aheadFailure_;
    std::vector<uint8_t> ahead_;
    uint32_t aheadFirst_ = 0, aheadAt_ = 0, aheadLines_ = 0, aheadTaken_ = 0;
    uint32_t lastKept_ = 0, lastFresh_ = 0;  // the last band's lines kept from the one before, and new
};

}  // namespace cli
