#include "blur/blur_loops.h"

namespace blur {

namespace {

Loops gLimit = Loops::kWider;

}  // namespace

Loops ProcessorLoops() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    static const Loops level = [] {
        if (WiderLoopTable() != nullptr && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
            __builtin_cpu_supports("avx512cd")) {
            return Loops::kWider;
        }
        return WideLoopTable() != nullptr && __builtin_cpu_supports("avx2") ? Loops::kWide : Loops::kBase;
    }();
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
    const LoopTable* const tables[] = {PlainLoopTable(), BaseLoopTable(), WideLoopTable(), WiderLoopTable()};
    int index = static_cast<int>(level < ProcessorLoops() ? level : ProcessorLoops());
    while (tables[index] == nullptr) --index;  // the plain and base tables are always there
    return *tables[index];
}

}  // namespace blur
