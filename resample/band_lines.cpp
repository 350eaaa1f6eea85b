// The resampler's line schedule from the sizes alone. Each stage follows the
// loop of its kernel line for line: a change to a kernel's line accounting
// must be made here too (the resampler's tests compare the two on random
// jobs, band by band).
#include "resample/band_lines.h"

#include <algorithm>

#include "resample/scaler_state.h"

namespace resample {

ReducedLines::ReducedLines(Kind kind, std::int32_t srcLines, std::int32_t dstLines)
    : kind_(kind),
      srcLines_(srcLines),
      dstLines_(dstLines),
      dropped_(srcLines, kind == Kind::Decimate ? srcLines - dstLines : 0),
      ends_(srcLines, dstLines) {
    if (kind == Kind::Blend) yStep_ = reduce::LinearStep(srcLines, dstLines);
    if (kind == Kind::Decimate) next_ = dropped_.Next();
    if (kind == Kind::Average) next_ = ends_.Next();
}

std::uint32_t ReducedLines::Advance() {
    if (kind_ == Kind::None) return ++made_;
    // Lines past the end of the image are ignored.
    if (rows_ >= srcLines_) return made_;
    const std::int64_t line = rows_++;
    switch (kind_) {
        case Kind::Decimate:
            // A left-out line writes nothing.
            if (line == next_) {
                next_ = dropped_.Next();
            } else {
                ++made_;
            }
            break;
        case Kind::Blend:
            // Line m sits at m * yStep and is made by the band whose last
            // line lies beyond it; a single source line makes its one line.
            if (yStep_ == 0) {
                made_ = 1;
            } else {
                const std::int64_t reach = line * 16384;
                made_ = static_cast<std::uint32_t>(std::min(dstLines_, (reach + yStep_ - 1) / yStep_));
            }
            break;
        case Kind::Average:
            // A block is made by the band that brings its last line.
            while (next_ <= rows_) {
                ++made_;
                next_ = ends_.Next();
            }
            break;
        case Kind::None: break;
    }
    return made_;
}

EnlargedLines::EnlargedLines(Kind kind, std::int32_t srcLines, std::int32_t dstLines)
    : kind_(kind),
      srcLines_(srcLines),
      dstLines_(dstLines),
      marks_(srcLines, kind == Kind::Replicate ? dstLines : srcLines),
      owed_(static_cast<std::int64_t>(dstLines) - srcLines) {
    if (kind == Kind::Interpolate) yStep_ = Q14Step(srcLines, dstLines);
    if (kind == Kind::Replicate) peek_ = marks_.Next();
}

std::uint32_t EnlargedLines::Advance() {
    if (kind_ == Kind::Copy) return ++made_;
    // Once the image's last source line has run, nothing is added.
    if (complete_) return made_;
    const std::int64_t rows = ++rows_;
    if (kind_ == Kind::Interpolate) {
        if (rows >= srcLines_) {
            // The last source line: the lines still owed repeat it.
            made_ = static_cast<std::uint32_t>(dstLines_);
            complete_ = true;
        } else if (rows >= 2) {
            // The lines at k * yStep up to the position of the latest line
            // (16384 per line), never more than the destination's.
            const std::int64_t made =
                yStep_ == 0 ? dstLines_ : (rows - 1) * 16384 / static_cast<std::int64_t>(yStep_) + 1;
            made_ = static_cast<std::uint32_t>(std::min(dstLines_, made));
        }
        return made_;
    }
    // Replication: a line goes out when the line after it arrives, once and
    // as often again as the map says; the last one takes every insertion
    // still owed. The first line has none before it.
    if (rows >= 2) {
        ++made_;
        const char mark = peek_;
        peek_ = marks_.Next();
        if (mark == '1' && owed_ > 0) {
            ++made_;
            while (peek_ == '2') {
                ++made_;
                peek_ = marks_.Next();
                --owed_;
            }
            --owed_;
        }
    }
    if (srcLines_ - (rows - 1) < 2) {
        made_ += static_cast<std::uint32_t>(1 + std::max<std::int64_t>(owed_, 0));
        complete_ = true;
    }
    return made_;
}

std::optional<LineCount> LineCount::Of(std::uint16_t method, const ImageFormat& source,
                                       const ImageFormat& destination) {
    constexpr std::int32_t kMaxSize = 262143;  // as ScalerOpen serves
    const std::int32_t ws = source.width, ls = source.lines, wd = destination.width, ld = destination.lines;
    for (const std::int32_t size : {ws, ls, wd, ld})
        if (size < 1 || size > kMaxSize) return std::nullopt;
    if (method != MethodReplicate && method != MethodInterpolate) return std::nullopt;
    using R = ReducedLines::Kind;
    using E = EnlargedLines::Kind;
    const E enlarge = method == MethodReplicate ? E::Replicate : E::Interpolate;
    // The reduction of lines (ls to ld) with the columns of the reduction.
    auto reduction = [&](std::int32_t fromWidth, std::int32_t toWidth, std::int32_t toLines) {
        if (method == MethodReplicate) return ReducedLines(R::Decimate, ls, toLines);
        return ReducedLines(reduce::BlendsLinearly(method, fromWidth, toWidth) ? R::Blend : R::Average, ls, toLines);
    };
    // The linear variant serves sizes up to 131072 only.
    auto served = [&](std::int32_t fromWidth, std::int32_t toWidth) {
        return !reduce::BlendsLinearly(method, fromWidth, toWidth) || (fromWidth <= 131072 && ls <= 131072);
    };

    if (wd >= ws && ld >= ls) {
        if (method == MethodInterpolate && ls == ld)
            return LineCount(ReducedLines(R::None, ls, ls), EnlargedLines(E::Copy, ls, ld), ls, true);
        return LineCount(ReducedLines(R::None, ls, ls), EnlargedLines(enlarge, ls, ld), ls, false);
    }
    if (wd <= ws && ld <= ls) {
        if (!served(ws, wd)) return std::nullopt;
        return LineCount(reduction(ws, wd, ld), EnlargedLines(E::Copy, ld, ld), ls, false);
    }
    if (method != MethodInterpolate) return std::nullopt;
    if (wd > ws) {
        // Lines shrink (the columns kept), then the columns grow with the
        // lines as they are.
        if (!served(ws, ws)) return std::nullopt;
        return LineCount(reduction(ws, ws, ld), EnlargedLines(E::Copy, ld, ld), ls, false);
    }
    // Columns shrink with the lines as they are, then the lines grow.
    if (!served(ws, wd)) return std::nullopt;
    return LineCount(reduction(ws, wd, ls), EnlargedLines(E::Interpolate, ls, ld), ls, false);
}

std::uint32_t LineCount::Advance() {
    const std::uint32_t reduced = reduced_.Advance();
    for (; fed_ < reduced; ++fed_) made_ = enlarged_.Advance();
    return made_;
}

std::uint32_t LineCount::MostInBand(std::uint32_t rows) const {
    if (copiesEveryRow_ || rows == 0) return rows;
    // The count is cumulative and never falls, so the band of `rows` lines
    // that starts at each line in turn is the most that can start there;
    // bands that reach the image's end are shorter.
    LineCount trailing = *this;
    LineCount leading = *this;
    const std::uint32_t height = std::min<std::uint32_t>(rows, static_cast<std::uint32_t>(srcLines_));
    std::uint32_t ahead = 0;
    for (std::uint32_t i = 0; i < height; ++i) ahead = leading.Advance();
    std::uint32_t most = ahead;
    std::uint32_t behind = 0;
    for (std::uint32_t top = 1; top < static_cast<std::uint32_t>(srcLines_); ++top) {
        behind = trailing.Advance();
        if (top + height <= static_cast<std::uint32_t>(srcLines_)) ahead = leading.Advance();
        most = std::max(most, ahead - behind);
    }
    return most;
}

}  // namespace resample

extern "C" std::int32_t ScalerMostBandLines(std::uint16_t method, const ImageFormat* source,
                                            const ImageFormat* destination, std::uint32_t count) {
    if (source == nullptr || destination == nullptr) return 0;
    const std::optional<resample::LineCount> lines = resample::LineCount::Of(method, *source, *destination);
    return lines ? static_cast<std::int32_t>(lines->MostInBand(count)) : 0;
}
