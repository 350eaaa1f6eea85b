// AVX-512, on x86-64 builds only (blur/CMakeLists.txt compiles this file
// with the foundation, byte and word, doubleword and quadword, vector length
// and conflict-detection extensions, and 512-bit vectors preferred): the
// passes along a gray line in sixteen lanes, two 512-bit vectors of running
// sums; a colour line in eight, three vectors; 64-bit products, shifts and
// comparisons in one instruction each, leading zeros counted in vectors.
// Taken only when the processor has all five.
#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && defined(__AVX512VL__) && \
    defined(__AVX512CD__)
#include "blur/blur_loops_body.h"

namespace blur {

namespace {
constexpr LoopTable kWider = MakeLoopTable<16, 8>(Loops::kWider);
}  // namespace

const LoopTable* WiderLoopTable() { return &kWider; }

}  // namespace blur
#else
#include "blur/blur_loops.h"

namespace blur {

const LoopTable* WiderLoopTable() { return nullptr; }

}  // namespace blur
#endif
