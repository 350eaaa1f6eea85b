// A blur component for the tests, installed in place of the loaded one. It
// logs every operation with the phase and the parameter block it sees, can be
// told to fail at an operation, and hands the rows of each band through
// unchanged, asking for bands of a chosen height.
#pragma once

#include <cstdint>
#include <vector>

#include "filter/blur_interface.h"

namespace fake {

struct BlurCall {
    int32_t operation;
    int16_t phase;
    BlurParams params;    // the block as the operation found it
    BlurControl control;  // the control words as the operation found them
};

struct FakeBlur {
    std::vector<BlurCall> calls;
    int32_t failAt = 0;         // operation that reports a failure; 0 never
    int32_t planningLines = 32; // band height asked for at planning
    int32_t bandLines = 0;      // band height in force
    int32_t heldBack = 0;       // rows fewer that the band named at operation 3 delivers than it takes
    int32_t hostExtra = 0;      // lines more that the bands named at operation 4 take than they deliver
    int32_t scanLines = 0;
    int32_t rowBytes = 0;

    std::vector<int32_t> Operations() const;
};

// Installs the fake as the blur entry for the lifetime of the object, with an
// empty log, and puts the previous entry back afterwards.
class FakeBlurScope {
public:
    FakeBlurScope();
    ~FakeBlurScope();
    FakeBlurScope(const FakeBlurScope&) = delete;
    FakeBlurScope& operator=(const FakeBlurScope&) = delete;
    FakeBlur& blur();

private:
    BlurEntryFn previous_;
};

}  // namespace fake
