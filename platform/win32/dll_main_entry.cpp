// The filter library's entry routine on Windows. At process attach it finds
// its own file and loads the blur component from the same folder; when the
// component cannot be loaded it returns FALSE, so that the host's attempt to
// load the filter fails. At process detach it frees the component.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "filter/library_load.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    switch (reason) {
        case DLL_PROCESS_ATTACH: {
            char path[filter::kMaxLibraryPath];
            const DWORD length = GetModuleFileNameA(instance, path, sizeof path);
            // A path that does not fit is cut short: the folder taken from it
            // would be wrong, so the load is refused as for a missing component.
            if (length == 0 || length >= sizeof path) return FALSE;
            return filter::FilterAttach(path) ? TRUE : FALSE;
        }
        case DLL_PROCESS_DETACH:
            filter::FilterDetach();
            return TRUE;
        default:
            return TRUE;
    }
}
