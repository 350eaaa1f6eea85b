// Loading and unloading the filter library: the blur component is found in
// the filter library's own folder and its entry ENTRYPOINT1 looked up. The
// library's entry routine (the shared object's constructor and destructor, or
// the Windows process attach and detach) calls these two functions.
#pragma once

#include <cstddef>

namespace filter {

// The longest own path accepted, terminator included. A longer path is
// refused rather than cut, since a cut path names another folder.
inline constexpr std::size_t kMaxLibraryPath = 256;

// The blur component's file name in the filter library's folder. On Linux it
// is the component's SONAME, the name the dynamic loader resolves the filter
// library's needed entry by: an installed library always has that name
// beside it, while the plain libkvzblur.so is only a link for developers
// (blur/CMakeLists.txt sets the version).
#if defined(_WIN32)
inline constexpr char kBlurLibraryName[] = "KVZBlur.dll";
#else
inline constexpr char kBlurLibraryName[] = "libkvzblur.so.0";
#endif

// Builds the blur component's path from the filter library's own path: the
// folder up to and including the last separator ('/' or '\\'), then the
// component's file name. Writes a terminated path into `buffer` and returns 1,
// or returns 0 when the own path has no separator, is kMaxLibraryPath
// characters or longer, or the result does not fit in `capacity`.
int BlurLibraryPath(const char* ownPath, char* buffer, std::size_t capacity);

// Loads the blur component beside the library whose file is `ownPath` and
// looks up ENTRYPOINT1. Returns 1 when the component is loaded (the entry may
// still be missing: the blur path is then refused at planning), 0 when it is
// not (the filter library must then refuse to load).
int FilterAttach(const char* ownPath);

// Frees the blur component.
void FilterDetach(void);

}  // namespace filter
