// Finding and loading the blur component beside the filter library.
#include "filter/library_load.h"

#include <cstring>

#include "filter/filter_state.h"
#include "platform/platform.h"

namespace filter {

int BlurLibraryPath(const char* ownPath, char* buffer, std::size_t capacity) {
    if (ownPath == nullptr || buffer == nullptr) return 0;
    std::size_t length = 0;
    while (length < kMaxLibraryPath && ownPath[length] != '\0') ++length;
    // The scan stops after 256 characters even if no terminator was met, so a length of 256 means
    // too long; 255 is the longest path that passes.
    if (length >= kMaxLibraryPath) return 0;
    std::size_t folder = length;  // characters up to and including the last separator
    while (folder > 0 && ownPath[folder - 1] != '/' && ownPath[folder - 1] != '\\') --folder;
    if (folder == 0) return 0;
    const std::size_t name = sizeof kBlurLibraryName;  // terminator included
    // For "/opt/a/x.so" the folder is 7 characters; with the 16 bytes of the Linux name,
    // terminator included, the result needs a capacity of 23.
    if (folder + name > capacity) return 0;
    std::memcpy(buffer, ownPath, folder);
    std::memcpy(buffer + folder, kBlurLibraryName, name);
    return 1;
}

int FilterAttach(const char* ownPath) {
    // The folder part is at most 255 characters, so the capacity check cannot fail for this
    // buffer.
    char path[kMaxLibraryPath + sizeof kBlurLibraryName];
    if (BlurLibraryPath(ownPath, path, sizeof path) == 0) return 0;
    platform::LibraryHandle library = platform::LibraryLoad(path);
    if (library == nullptr) return 0;
    // Stored only once the load has succeeded; a failed attach leaves both fields as they were.
    filterState.blurLibrary = library;
    filterState.blurEntry = reinterpret_cast<BlurEntryFn>(platform::LibraryEntry(library, "ENTRYPOINT1"));
    return 1;
}

void FilterDetach(void) {
    platform::LibraryFree(filterState.blurLibrary);
    // Both fields are cleared together, since the entry points into the library just released.
    filterState.blurLibrary = nullptr;
    filterState.blurEntry = nullptr;
}

}  // namespace filter
