/*
 * Picks the table of loops: the processor's widest built level, which ActiveLoops lowers to a
 * process-wide cap and LoopTableOf does not.
 */
#include "blur/blur_loops.h"

#include "platform/vector_isa.h"

namespace blur {

namespace {

Loops gLimit = Loops::kWider;

}  // namespace

Loops ProcessorLoops() {
    const platform::VectorIsa isa = platform::ProcessorVectorIsa();
    if (isa >= platform::VectorIsa::kAvx512 && WiderLoopTable() != nullptr) return Loops::kWider;
    if (isa >= platform::VectorIsa::kAvx2 && WideLoopTable() != nullptr) return Loops::kWide;
    return Loops::kBase;
}

Loops ActiveLoops() {
    const Loops processor = ProcessorLoops();
    return processor < gLimit ? processor : gLimit;
}

void LimitLoops(Loops most) { gLimit = most; }

const LoopTable& LoopTableOf(Loops level) {
    // In the order of the Loops values, which index it.
    const LoopTable* const tables[] = {PlainLoopTable(), BaseLoopTable(), WideLoopTable(), WiderLoopTable()};
    // Asking for kWider where the processor stops at kWide starts at 2; the walk only goes down.
    int index = static_cast<int>(level < ProcessorLoops() ? level : ProcessorLoops());
    while (tables[index] == nullptr) --index;  // the plain and base tables are always there
    return *tables[index];
}

}  // namespace blur
