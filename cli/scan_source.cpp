#include "cli/scan_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cli/failure.h"
#include "cli/samples.h"

namespace cli {

std::optional<ScanReduction> ScanSource::ReductionOf(const RasterInfo& info, uint32_t scanWidth, uint32_t scanLines,
                                                     uint32_t fileDpi, uint32_t scanDpi) {
    if (scanDpi >= fileDpi) return std::nullopt;
    return ScanReduction{info.width, info.height, scanWidth, scanLines, fileDpi, scanDpi, info.samples, info.bits};
}

ScanSource::ScanSource(RasterReader& reader, uint32_t scanWidth, uint32_t scanLines, uint32_t fileDpi, uint32_t scanDpi)
    : reader_(&reader), info_(reader.Info()), scanWidth_(scanWidth), scanLines_(scanLines),
      rowBytes_(size_t(scanWidth) * info_.samples * FilterSampleBytes(info_.bits)), fileRow_(info_.RowBytes()),
      lastLine_(rowBytes_) {
    if (const auto reduction = ReductionOf(info_, scanWidth, scanLines, fileDpi, scanDpi)) {
        reducer_.emplace(*reduction, [this]() -> const void* {
            reader_->ReadRow(fileRow_.data());
            ++fileRowsRead_;
            return fileRow_.data();
        });
    }
}

namespace {

// File rows a block holds at the file's resolution.
constexpr uint32_t kCropBlockRows = 64;

// A file row as a scan line: cut or extended by repeating its last pixel to
// the scan's width, in the filter's samples.
void CropRow(const RasterInfo& info, uint32_t scanWidth, const uint8_t* fileRow, uint8_t* out) {
    const uint32_t copied = std::min(scanWidth, info.width);
    const int samples = info.samples;
    if (info.bits == 8) {
        std::memcpy(out, fileRow, size_t(copied) * samples);
        for (uint32_t x = copied; x < scanWidth; ++x) std::memcpy(out + size_t(x) * samples, out + size_t(copied - 1) * samples, samples);
        return;
    }
    const auto* in = reinterpret_cast<const uint16_t*>(fileRow);
    auto* words = reinterpret_cast<uint16_t*>(out);
    for (uint32_t x = 0; x < scanWidth; ++x) {
        const uint32_t from = std::min(x, info.width - 1);
        for (int s = 0; s < samples; ++s) words[size_t(x) * samples + s] = To12(in[size_t(from) * samples + s]);
    }
}

}  // namespace

bool ScanSource::MakesLinesInBlocks(const std::optional<ScanReduction>& reduction) {
    return !reduction || AreaReducer::ReducesInBlocks(*reduction);
}

uint32_t ScanSource::BlockFileRows(const std::optional<ScanReduction>& reduction) {
    return reduction ? AreaReducer::BlockFileRows(*reduction) : kCropBlockRows;
}

uint32_t ScanSource::FileRowsRead(const RasterInfo& info, uint32_t scanLines, const std::optional<ScanReduction>& reduction) {
    return reduction ? AreaReducer::FileRowsRead(*reduction) : std::min(info.height, scanLines);
}

ScanSource::ScanSource(const RasterInfo& info, uint32_t scanWidth, uint32_t scanLines,
                       const std::optional<ScanReduction>& reduction, FileBlocks::Feed feed,
                       AreaReducer::RunTasks run, uint32_t groups, AreaReducer::RunTasks beside)
    : reader_(nullptr), info_(info), scanWidth_(scanWidth), scanLines_(scanLines),
      rowBytes_(size_t(scanWidth) * info_.samples * FilterSampleBytes(info_.bits)), lastLine_(rowBytes_),
      beside_(std::move(beside)) {
    SetUpSideBySide(reduction);
    if (reduction) {
        reducer_.emplace(*reduction, std::move(feed), std::move(run), groups);
        return;
    }
    run_ = std::move(run);
    groups_ = std::max<uint32_t>(groups, 1);
    fileRowsEnd_ = FileRowsRead(info_, scanLines_, reduction);
    blocks_.emplace(std::move(feed), info_.RowBytes(), fileRowsEnd_);
}

ScanSource::ScanSource(const RasterInfo& info, uint32_t scanWidth, uint32_t scanLines,
                       const std::optional<ScanReduction>& reduction, ReadRowsAt readAt, AreaReducer::RunTasks run,
                       uint32_t groups, AreaReducer::RunTasks beside)
    : reader_(nullptr), info_(info), scanWidth_(scanWidth), scanLines_(scanLines),
      rowBytes_(size_t(scanWidth) * info_.samples * FilterSampleBytes(info_.bits)), lastLine_(rowBytes_),
      beside_(std::move(beside)) {
    SetUpSideBySide(reduction);
    if (reduction) {
        reducer_.emplace(*reduction, std::move(readAt), std::move(run), groups);
        return;
    }
    run_ = std::move(run);
    groups_ = std::max<uint32_t>(groups, 1);
    fileRowsEnd_ = FileRowsRead(info_, scanLines_, reduction);
    readAt_ = std::move(readAt);
    groupRows_.Resize(info_.RowBytes() * groups_);
    // A scan taller than the file repeats its last row: read now, before any group needs it.
    if (scanLines_ > info_.height && fileRowsEnd_ > 0) {
        lastFileRow_.resize(info_.RowBytes());
        readAt_(fileRowsEnd_ - 1, 1, lastFileRow_.data());
    }
}

void ScanSource::SetUpSideBySide(const std::optional<ScanReduction>& reduction) {
    if (!MakesLinesInBlocks(reduction)) Fail("the scan cannot be made from file rows in blocks");
    if (beside_) {
        // The tasks made ahead keep their failure for the next band to raise.
        runBeside_ = [this](uint32_t count, const std::function<void(uint32_t)>& task) {
            aheadTasks_.emplace_back([this, task](uint32_t index) {
                try {
                    task(index);
                } catch (...) {
                    std::lock_guard<std::mutex> lock(aheadMutex_);
                    if (!aheadFailure_) aheadFailure_ = std::current_exception();
                }
            });
            beside_(count, aheadTasks_.back());
        };
    }
}

// The next `count` lines of the scan at the file's resolution, from the
// blocks or read by the groups where they lie, side by side in one go;
// below the file, its last row again.
void ScanSource::CroppedLinesFromBlocks(uint8_t* out, uint32_t count, const AreaReducer::RunTasks& run) {
    if (count == 0) return;
    const uint32_t first = fileRowsRead_, end = std::min(first + count, fileRowsEnd_);
    if (first < fileRowsEnd_ && blocks_) {
        blocks_->Hold(first, end);
        if (end == info_.height && scanLines_ > info_.height && lastFileRow_.empty()) {
            const uint8_t* last = blocks_->Row(end - 1);
            lastFileRow_.assign(last, last + info_.RowBytes());
        }
    }
    const uint32_t groups = std::min(groups_, count);
    // By value: the groups may run after this returns.
    run(groups, [=, this](uint32_t group) {
        const uint32_t begin = uint32_t(uint64_t(count) * group / groups);
        const uint32_t stop = uint32_t(uint64_t(count) * (group + 1) / groups);
        // A row that is the line as it is (8 bits, the scan's width) is read straight into it.
        const bool asItIs = info_.bits == 8 && info_.width == scanWidth_;
        uint8_t* own = readAt_ ? groupRows_.data() + group * info_.RowBytes() : nullptr;
        for (uint32_t i = begin; i < stop; ++i) {
            const uint32_t row = first + i;
            uint8_t* line = out + size_t(i) * rowBytes_;
            const uint8_t* from = lastFileRow_.data();
            if (row < fileRowsEnd_ && own == nullptr) {
                from = blocks_->Row(row);
            } else if (row < fileRowsEnd_ && asItIs) {
                readAt_(row, 1, line);
                continue;
            } else if (row < fileRowsEnd_) {
                readAt_(row, 1, own);
                from = own;
            }
            CropRow(info_, scanWidth_, from, line);
        }
    });
    fileRowsRead_ = std::max(first, end);
}

void ScanSource::RethrowAheadFailure() {
    aheadTasks_.clear();  // the band they ran beside is over
    std::lock_guard<std::mutex> lock(aheadMutex_);
    if (aheadFailure_) std::rethrow_exception(aheadFailure_);
}

void ScanSource::MakeAhead() {
    if (!beside_ || !passes_.empty() || lastFresh_ == 0 || aheadTaken_ < aheadLines_ || linesMade_ + 1 >= scanLines_)
        return;
    const uint32_t count = std::min(lastFresh_, scanLines_ - linesMade_ - 1);
    aheadAt_ = lastKept_;
    if (ahead_.size() < size_t(aheadAt_ + count) * rowBytes_) ahead_.resize(size_t(aheadAt_ + count) * rowBytes_);
    uint8_t* out = ahead_.data() + size_t(aheadAt_) * rowBytes_;
    aheadFirst_ = linesMade_;
    if (reducer_) reducer_->NextRows(out, rowBytes_, count, &runBeside_);
    else CroppedLinesFromBlocks(out, count, runBeside_);
    linesMade_ += count;
    aheadLines_ = count;
    aheadTaken_ = 0;
}

void ScanSource::TakeLines(uint8_t* out, uint32_t count) {
    const uint32_t staged = std::min(count, aheadLines_ - aheadTaken_);
    if (staged > 0) {
        std::memcpy(out, ahead_.data() + size_t(aheadAt_ + aheadTaken_) * rowBytes_, size_t(staged) * rowBytes_);
        aheadTaken_ += staged;
    }
    MakeLines(out + size_t(staged) * rowBytes_, count - staged);
}

const uint8_t* ScanSource::Band(int32_t top, int32_t bottom) {
    RethrowAheadFailure();
    if (bottom <= top) return window_.empty() ? lastLine_.data() : window_.data();
    if (top < int32_t(windowTop_) || top < 0)
        Fail("the filter asked again for scan line " + std::to_string(top) + ", which was already passed");
    const uint32_t first = uint32_t(top), last = uint32_t(bottom);
    const uint32_t windowEnd = windowTop_ + windowLines_;
    // Keep the lines that the new band shares with the old one, at the front.
    const uint32_t kept = first < windowEnd ? windowEnd - first : 0;
    const uint32_t lines = last - first;
    uint32_t ready = kept;  // lines at the window's front already in place
    if (kept == aheadAt_ && first + kept == windowEnd && aheadTaken_ == 0 && aheadLines_ > 0 && aheadFirst_ == windowEnd &&
        lines >= kept + aheadLines_) {
        // The lines made ahead are where the band wants them: the kept
        // lines go before them and that buffer becomes the window.
        std::memcpy(ahead_.data(), window_.data() + size_t(first - windowTop_) * rowBytes_, size_t(kept) * rowBytes_);
        window_.swap(ahead_);
        ready += aheadLines_;
        aheadTaken_ = aheadLines_;
    } else if (kept > 0) {
        std::memmove(window_.data(), window_.data() + size_t(first - windowTop_) * rowBytes_, kept * rowBytes_);
    }
    // Lines that no band asked for are made and dropped: the file is read strictly in order.
    for (uint32_t line = std::max(windowEnd, LinesTaken()); line < first; ++line) TakeLines(lastLine_.data(), 1);
    windowTop_ = first;
    windowLines_ = lines;
    if (window_.size() < size_t(windowLines_) * rowBytes_) window_.resize(size_t(windowLines_) * rowBytes_);
    const uint32_t fresh = kept;
    TakeLines(window_.data() + size_t(ready) * rowBytes_, windowLines_ - ready);
    for (auto& pass : passes_) {
        if (windowLines_ > fresh)
            pass->Process(window_.data() + size_t(fresh) * rowBytes_, rowBytes_, first + fresh, windowLines_ - fresh);
    }
    lastKept_ = kept;
    lastFresh_ = windowLines_ - kept;
    return window_.data();
}

void ScanSource::MakeLine(uint8_t* out) {
    if (linesMade_ >= scanLines_) {
        // Past the end of the scan: the last line again.
        std::memcpy(out, lastLine_.data(), rowBytes_);
        ++linesMade_;
        return;
    }
    if (reducer_) MakeReducedLine(out);
    else MakeCroppedLine(out);
    // Only the scan's last line is needed again, past its end.
    if (linesMade_ + 1 == scanLines_ && out != lastLine_.data()) std::memcpy(lastLine_.data(), out, rowBytes_);
    ++linesMade_;
}

// The next `count` lines, one after the other from `out`: those of the scan
// reduced together where the reducer makes many at once, the rest one by one.
void ScanSource::MakeLines(uint8_t* out, uint32_t count) {
    if ((reducer_ || blocks_ || readAt_) && linesMade_ < scanLines_) {
        const uint32_t lines = std::min(count, scanLines_ - linesMade_);
        if (reducer_) reducer_->NextRows(out, rowBytes_, lines);
        else CroppedLinesFromBlocks(out, lines, run_);
        linesMade_ += lines;
        if (lines > 0 && linesMade_ == scanLines_) {
            const uint8_t* lastMade = out + size_t(lines - 1) * rowBytes_;
            if (lastMade != lastLine_.data()) std::memcpy(lastLine_.data(), lastMade, rowBytes_);
        }
        out += size_t(lines) * rowBytes_;
        count -= lines;
    }
    for (uint32_t i = 0; i < count; ++i) MakeLine(out + size_t(i) * rowBytes_);
}

void ScanSource::MakeCroppedLine(uint8_t* out) {
    // A scan taller than the file repeats the file's last row.
    if (fileRowsRead_ < info_.height) {
        reader_->ReadRow(fileRow_.data());
        ++fileRowsRead_;
    }
    CropRow(info_, scanWidth_, fileRow_.data(), out);
}

void ScanSource::MakeReducedLine(uint8_t* out) { reducer_->NextRow(out); }

}  // namespace cli
