// Preloaded into the descreen command (LD_PRELOAD), makes the n-th C++
// allocation counted throw std::bad_alloc, n from DESCREEN_FAIL_NEW (0 or
// unset: none), and writes the count of allocations to the file
// DESCREEN_NEW_COUNT names when the command exits. Counting starts with main,
// or, when DESCREEN_NEW_FROM is "planning", with the job (the first
// HTONE_JobCreate, which the planning follows), after the command line is
// read. The command's own allocations go through operator new, and so do the
// job library's (its job, its threads); those of the TIFF and PNG libraries
// do not. The command reads and writes on threads of its own: the count is
// atomic, and the n-th allocation is whichever thread makes it.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

#include "filter/htone_job.h"

namespace {

std::atomic<long> made{0};
long failAt = 0;
std::atomic<bool> armed{false};

void* Take(std::size_t bytes) {
    if (armed && ++made == failAt) throw std::bad_alloc();
    if (void* block = std::malloc(bytes != 0 ? bytes : 1)) return block;
    throw std::bad_alloc();
}

void WriteCount() {
    const char* path = std::getenv("DESCREEN_NEW_COUNT");
    if (path == nullptr) return;
    if (FILE* file = std::fopen(path, "w")) {
        std::fprintf(file, "%ld\n", made.load());
        std::fclose(file);
    }
}

using MainFn = int (*)(int, char**, char**);
MainFn realMain = nullptr;

// Static constructors allocate before main, where a failure cannot be
// handled by any program: counting starts with main.
bool FromPlanning() {
    const char* from = std::getenv("DESCREEN_NEW_FROM");
    return from != nullptr && std::string_view(from) == "planning";
}

int CountedMain(int argc, char** argv, char** environment) {
    const char* at = std::getenv("DESCREEN_FAIL_NEW");
    failAt = at != nullptr ? std::atol(at) : 0;
    armed = !FromPlanning();
    std::atexit(WriteCount);
    return realMain(argc, argv, environment);
}

}  // namespace

void* operator new(std::size_t bytes) { return Take(bytes); }
void* operator new[](std::size_t bytes) { return Take(bytes); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

using CreateFn = HtoneJob* (*)();

extern "C" HtoneJob* HTONE_JobCreate(void) {
    armed = true;
    const auto next = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "HTONE_JobCreate"));
    return next();
}

using StartMainFn = int (*)(MainFn, int, char**, void (*)(), void (*)(), void (*)(), void*);

extern "C" int __libc_start_main(MainFn main, int argc, char** argv, void (*init)(), void (*fini)(),
                                 void (*rtldFini)(), void* stackEnd) {
    realMain = main;
    const auto next = reinterpret_cast<StartMainFn>(dlsym(RTLD_NEXT, "__libc_start_main"));
    return next(CountedMain, argc, argv, init, fini, rtldFini, stackEnd);
}
