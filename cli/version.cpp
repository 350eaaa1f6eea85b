#include "cli/version.h"

#include <cstdio>  // before jpeglib.h, which uses FILE
#include <jpeglib.h>
#include <link.h>
#include <png.h>
#include <stdlib.h>
#include <tiffio.h>

#include <memory>

namespace cli {
namespace {

// The file behind a loaded library whose name starts with `stem`, links
// followed: a versioned library shows its version in the name.
std::string LoadedFile(const char* stem) {
    struct Search {
        std::string stem, found;
    } search{stem, ""};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const std::string path = info->dlpi_name == nullptr ? "" : info->dlpi_name;
            const std::string base = path.substr(path.find_last_of('/') + 1);
            if (base.rfind(s->stem, 0) != 0) return 0;
            std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), free);
            s->found = real ? std::string(real.get()) : path;
            return 1;
        },
        &search);
    if (search.found.empty()) return "not loaded";
    return search.found.substr(search.found.find_last_of('/') + 1);
}

// "4.5.0" out of libtiff's "LIBTIFF, Version 4.5.0\nCopyright ...".
std::string TiffVersion() {
    const std::string text = TIFFGetVersion();
    const size_t at = text.find("Version ");
    if (at == std::string::npos) return text.substr(0, text.find('\n'));
    const size_t from = at + 8;
    return text.substr(from, text.find_first_of(" \n", from) - from);
}

#define DESCREEN_TEXT(x) #x
#define DESCREEN_STRING(x) DESCREEN_TEXT(x)

}  // namespace

std::string VersionText() {
    std::string text = "descreen " DESCREEN_VERSION "\n";
    // The job library holds the blur component's code: it loads no component.
    text += "filter library: " + LoadedFile("libhtonejob.so") + "\n";
    text += "blur component: inside the filter library\n";
    text += "libtiff " + TiffVersion() + ", libpng " + png_get_libpng_ver(nullptr) +
            ", libjpeg-turbo " DESCREEN_STRING(LIBJPEG_TURBO_VERSION) "\n";
    return text;
}

}  // namespace cli
