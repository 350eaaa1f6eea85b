// The processor's vector instruction sets, as every family of kernels asks
// for them: one guard for the code written for x86, and one look at the
// processor, taken once. Each kernel family maps the level to the loops it
// has (the blur's LoopTable, the row loops of the enlargement and the
// reducer) when a job or a table opens; nothing asks inside a pixel loop.
// Header-only, so that the blur component, which links nothing of the
// filter's, reads the processor the same way.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Kernels for x86 are compiled (for their own instruction sets, by target
// attributes or per-file options) and chosen at run time.
#define DESCREEN_X86_VECTORS 1
#endif

namespace platform {

// From least to most; each level has every instruction of the ones below.
enum class VectorIsa : int {
    kBaseline = 0,  // what the build targets: SSE2 on x86, the architecture's own elsewhere
    kSsse3 = 1,     // byte shuffles
    kAvx2 = 2,      // 256-bit integer vectors
    kAvx512 = 3,    // 512-bit: foundation, byte and word, doubleword and quadword, vector length, conflict detection
};

// The widest level this processor runs, found on the first call.
inline VectorIsa ProcessorVectorIsa() {
#ifdef DESCREEN_X86_VECTORS
    static const VectorIsa isa = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
            __builtin_cpu_supports("avx512cd")) {
            return VectorIsa::kAvx512;
        }
        if (__builtin_cpu_supports("avx2")) return VectorIsa::kAvx2;
        if (__builtin_cpu_supports("ssse3")) return VectorIsa::kSsse3;
        return VectorIsa::kBaseline;
    }();
    return isa;
#else
    return VectorIsa::kBaseline;
#endif
}

}  // namespace platform
