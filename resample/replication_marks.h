// The characters of a ReplicationMap, one at a time: the set-up writes them
// into the map, and the resampler's line count reads them without one.
#pragma once

#include <cstdint>

// Insertions fall at successive multiples of `ratio` (counted from 1): each
// goes after the element whose 1-based number is the integer part of its
// position. With no insertions the ratio is infinite and no position falls on
// an element. An element that takes several insertions gives a '1' and then
// a '2' for each further one; an element that takes none gives a '0'.
class ReplicationMarks {
public:
    ReplicationMarks(std::int32_t sourceCount, std::int32_t destinationCount)
        : sourceCount_(sourceCount),
          budget_(static_cast<std::int64_t>(destinationCount) - sourceCount),
          ratio_(static_cast<double>(sourceCount) / static_cast<double>(destinationCount - sourceCount)),
          nextPos_(ratio_ >= 1.0 ? ratio_ : ratio_ + 1.0) {}

    // The next character, or 0 once every element has had its own (the rest
    // of a map is zero).
    char Next() {
        if (pos_ > sourceCount_) return 0;
        const double here = static_cast<double>(pos_);
        char mark = '0';
        bool hold = false;
        if (here <= nextPos_ && nextPos_ < here + 1.0 && budget_ > 0) {
            --budget_;
            mark = again_ ? '1' : '2';
            ++k_;
            nextPos_ = static_cast<double>(k_) * ratio_;
            if (nextPos_ < 1.0) {
                // A multiple below the first element moves up by one, and the
                // multiple after it is skipped.
                nextPos_ += 1.0;
                ++k_;
            }
            again_ = !(here <= nextPos_ && nextPos_ < here + 1.0);
            hold = !again_;  // the element stays: its next copy is a "2"
        }
        if (!hold) ++pos_;
        return mark;
    }

private:
    // The counters are 64-bit so that no size an int32 can hold wraps them.
    std::int64_t sourceCount_;
    std::int64_t budget_;
    double ratio_;
    double nextPos_;
    std::int64_t pos_ = 1;
    std::int64_t k_ = 1;
    bool again_ = true;
};
