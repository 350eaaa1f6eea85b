// The reference level: compiled without the vectorisers (blur/CMakeLists.txt),
// the passes along a line in one lane.
#include "blur/blur_loops_body.h"

namespace blur {

namespace {
constexpr LoopTable kPlain = MakeLoopTable<1, 1>(Loops::kPlain);
}  // namespace

const LoopTable* PlainLoopTable() { return &kPlain; }

}  // namespace blur
