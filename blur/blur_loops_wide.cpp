// AVX2, on x86-64 builds only (blur/CMakeLists.txt compiles this file with
// -mavx2): the passes along a gray line in eight lanes, two 256-bit vectors
// of running sums; a colour line in four, three vectors; every other loop
// four 64-bit or eight 32-bit words at a time. Taken only when the
// processor has AVX2.
#if defined(__AVX2__)
#include "blur/blur_loops_body.h"

namespace blur {

namespace {
constexpr LoopTable kWide = MakeLoopTable<8, 4>(Loops::kWide);
}  // namespace

const LoopTable* WideLoopTable() { return &kWide; }

}  // namespace blur
#else
#include "blur/blur_loops.h"

namespace blur {

const LoopTable* WideLoopTable() { return nullptr; }

}  // namespace blur
#endif
