#include "cli/sane/library.h"

#include <dlfcn.h>

#include <string>

#include "cli/failure.h"

namespace cli::sane {

#define DESCREEN_STRINGIFY_(x) #x
#define DESCREEN_STRINGIFY(x) DESCREEN_STRINGIFY_(x)
// The interface's major version is the library's: the version its header
// declares is the one whose library is asked for.
const char* const kLibraryName = "libsane.so." DESCREEN_STRINGIFY(SANE_CURRENT_MAJOR);

namespace {

// Why the loader failed, on one line.
std::string LoaderError() {
    const char* error = dlerror();
    std::string text = error != nullptr ? error : "unknown error";
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

template <typename Call>
void Find(void* library, const char* library_name, const char* name, Call& call) {
    dlerror();
    void* found = dlsym(library, name);
    if (found == nullptr)
        Fail(std::string("the scanner library ") + library_name + " has no " + name + ": " + LoaderError());
    call = reinterpret_cast<Call>(found);
}

}  // namespace

Library LoadScannerLibrary(const char* name) {
    // Never unloaded: its drivers may leave threads behind (see Session::End).
    // Its symbols are global, as those of a library the command linked
    // would be, since the drivers it loads in turn expect them so: loaded
    // apart, a driver's memory was lost when the library unloaded it.
    void* library = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr)
        Fail(std::string("scanning needs the scanner library ") + name +
             " (the Debian package libsane1), which cannot be loaded: " + LoaderError());
    Library calls{};
    Find(library, name, "sane_init", calls.init);
    Find(library, name, "sane_exit", calls.exit);
    Find(library, name, "sane_get_devices", calls.get_devices);
    Find(library, name, "sane_open", calls.open);
    Find(library, name, "sane_close", calls.close);
    Find(library, name, "sane_get_option_descriptor", calls.get_option_descriptor);
    Find(library, name, "sane_control_option", calls.control_option);
    Find(library, name, "sane_get_parameters", calls.get_parameters);
    Find(library, name, "sane_start", calls.start);
    Find(library, name, "sane_read", calls.read);
    Find(library, name, "sane_cancel", calls.cancel);
    Find(library, name, "sane_set_io_mode", calls.set_io_mode);
    Find(library, name, "sane_get_select_fd", calls.get_select_fd);
    Find(library, name, "sane_strstatus", calls.strstatus);
    return calls;
}

const Library& Sane() {
    // A failed load throws out of the initialisation, and the next call tries again.
    static const Library calls = LoadScannerLibrary(kLibraryName);
    return calls;
}

}  // namespace cli::sane
