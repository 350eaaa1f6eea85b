// The filter library's load routine on POSIX systems: the shared object's
// constructor loads the blur component from the library's own folder and the
// destructor frees it. The dynamic loader has already refused to load the
// library when the component is missing from that folder (the library names
// it as a needed library with a runpath of its own folder), so a failure here
// leaves the blur entry unset and the blur path is refused at planning.
#include "filter/library_load.h"
#include "platform/platform.h"

namespace {

__attribute__((constructor)) void LoadFilterLibrary() {
    // Room beyond the accepted length, so that a long path reaches
    // FilterAttach whole and is refused there instead of being cut.
    char ownPath[filter::kMaxLibraryPath * 4];
    const std::size_t length =
        platform::ModuleFileName(reinterpret_cast<const void*>(&LoadFilterLibrary), ownPath, sizeof ownPath);
    if (length == 0 || length >= sizeof ownPath) return;
    filter::FilterAttach(ownPath);
}

__attribute__((destructor)) void UnloadFilterLibrary() { filter::FilterDetach(); }

}  // namespace
