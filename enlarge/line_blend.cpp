// The line blends, once for the baseline processor and once compiled for
// wider vectors, and the choice between the loops at load.
#include "enlarge/line_blend.h"

#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define DESCREEN_WIDE_LOOPS 1
#endif

namespace {

RowLoops ProcessorRowLoops() {
#ifdef DESCREEN_WIDE_LOOPS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return RowLoops::Wide;
    if (__builtin_cpu_supports("ssse3")) return RowLoops::Shuffles;
#endif
    return RowLoops::Reference;
}

const RowLoops processorRowLoops = ProcessorRowLoops();
RowLoops rowLoopLimit = RowLoops::Wide;

inline void Blend8(const std::uint8_t* __restrict upper, const std::uint8_t* __restrict lower, std::int16_t f,
                   std::uint8_t* __restrict line, std::size_t samples) {
    for (std::size_t i = 0; i < samples; ++i) line[i] = Lerp(upper[i], lower[i], f);
}

inline void Blend16(const std::uint16_t* __restrict upper, const std::uint16_t* __restrict lower, std::uint32_t f,
                    std::uint16_t* __restrict line, std::size_t samples) {
    const auto w0 = static_cast<std::uint16_t>(4 * (16384 - f));
    const auto w1 = static_cast<std::uint16_t>(4 * f);
    for (std::size_t i = 0; i < samples; ++i)
        line[i] = static_cast<std::uint16_t>(
            (static_cast<std::uint32_t>(upper[i]) * w0 + static_cast<std::uint32_t>(lower[i]) * w1) >> 16);
}

#ifdef DESCREEN_WIDE_LOOPS
__attribute__((target("avx2"))) void Blend8Wide(const std::uint8_t* upper, const std::uint8_t* lower,
                                                std::int16_t f, std::uint8_t* line, std::size_t samples) {
    Blend8(upper, lower, f, line, samples);
}
__attribute__((target("avx2"))) void Blend16Wide(const std::uint16_t* upper, const std::uint16_t* lower,
                                                 std::uint32_t f, std::uint16_t* line, std::size_t samples) {
    Blend16(upper, lower, f, line, samples);
}
#endif

bool Wide() {
#ifdef DESCREEN_WIDE_LOOPS
    return ActiveRowLoops() == RowLoops::Wide;
#else
    return false;
#endif
}

}  // namespace

RowLoops ActiveRowLoops() { return processorRowLoops < rowLoopLimit ? processorRowLoops : rowLoopLimit; }

namespace enlarge_testing {
void LimitRowLoops(RowLoops most) { rowLoopLimit = most; }
}  // namespace enlarge_testing

void BlendLine(const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t f, std::uint8_t* line,
               std::size_t samples) {
    if (f == 0) {
        std::memcpy(line, upper, samples);
        return;
    }
#ifdef DESCREEN_WIDE_LOOPS
    if (Wide()) return Blend8Wide(upper, lower, static_cast<std::int16_t>(f), line, samples);
#endif
    Blend8(upper, lower, static_cast<std::int16_t>(f), line, samples);
}

void BlendLine(const std::uint16_t* upper, const std::uint16_t* lower, std::uint32_t f, std::uint16_t* line,
               std::size_t samples) {
    // The weights of the word form fit 16 bits only strictly between the
    // rows; on a row the line is that row.
    if (f == 0 || f == 16384) {
        std::memcpy(line, f == 0 ? upper : lower, samples * sizeof(std::uint16_t));
        return;
    }
#ifdef DESCREEN_WIDE_LOOPS
    if (Wide()) return Blend16Wide(upper, lower, f, line, samples);
#endif
    Blend16(upper, lower, f, line, samples);
}
