# The fuzz build's instrumentation, for every target of the tree: libFuzzer's
# coverage, AddressSanitizer and UndefinedBehaviorSanitizer. Included from the
# top CMakeLists.txt before any target is made, so the filter library, the
# blur component and the command's readers are all instrumented; the fuzz
# targets themselves link libFuzzer (fuzz/CMakeLists.txt).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "DESCREEN_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++")
endif()
if(DESCREEN_SANITIZE)
  message(FATAL_ERROR "DESCREEN_FUZZ brings its own sanitizers; leave DESCREEN_SANITIZE off")
endif()

option(DESCREEN_FUZZ_UBSAN_TRAP
       "UndefinedBehaviorSanitizer checks end in a trap instead of the runtime's report (as AFL++ builds them)" OFF)

set(DESCREEN_FUZZ_SANITIZERS address,undefined)
add_compile_options(-fsanitize=fuzzer-no-link -fsanitize=${DESCREEN_FUZZ_SANITIZERS} -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=${DESCREEN_FUZZ_SANITIZERS})

if(DESCREEN_FUZZ_UBSAN_TRAP)
  # -fsanitize=function checks each call through a function pointer against
  # the callee's type: clang 14 puts the address of the function type's
  # type_info before every function and compares the caller's with it. The
  # filter library calls the blur component's ENTRYPOINT1 through the address
  # it looked up, and each of the two libraries has its own, hidden copy of
  # that type_info (our symbols are hidden by default), so the addresses
  # differ for the very same type. With the runtime, the mismatch handler
  # compares the two types by name and lets the call pass; in trap mode
  # there is no handler, and every blur-path job dies of SIGILL in
  # BlurSetup's first call. The check is left out here, and kept in the
  # runtime-reporting build, where it does work across the libraries.
  #
  # AFL++'s AFL_USE_UBSAN=1 appends its own -fsanitize=undefined with
  # -fsanitize-undefined-trap-on-error after the project's flags and so
  # turns the check back on; give the sanitizers through this option
  # instead (AFL_USE_ASAN=1 alone is fine).
  add_compile_options(-fsanitize-undefined-trap-on-error -fno-sanitize=function)
endif()
