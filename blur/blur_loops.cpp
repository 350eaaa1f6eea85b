#include "blur/blur_loops.h"

namespace blur {

namespace {

Loops gLimit = Loops::kWide;

}  // namespace

Loops ProcessorLoops() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    static const Loops level = WideLoopTable() != nullptr && __builtin_cpu_supports("avx2") ? Loops::kWide : Loops::kBase;
    return level;
#else
    return Loops::kBase;
#endif
}

Loops ActiveLoops() {
    const Loops processor = ProcessorLoops();
    return processor < gLimit ? processor : gLimit;
}

void LimitLoops(Loops most) { gLimit = most; }

const LoopTable& LoopTableOf(Loops level) {
    const Loops runnable = level < ProcessorLoops() ? level : ProcessorLoops();
    switch (runnable) {
        case Loops::kWide:
            return *WideLoopTable();
        case Loops::kBase:
            return *BaseLoopTable();
        case Loops::kPlain:
            break;
    }
    return *PlainLoopTable();
}

}  // namespace blur
