// The build's own instruction set (SSE2 on x86): the passes along a gray
// line in four lanes, two 128-bit vectors of running sums; a colour line in
// two, three vectors.
#include "blur/blur_loops_body.h"

namespace blur {

namespace {
constexpr LoopTable kBase = MakeLoopTable<4, 2>(Loops::kBase);
}  // namespace

const LoopTable* BaseLoopTable() { return &kBase; }

}  // namespace blur
