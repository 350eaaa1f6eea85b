/*
 * Holds the libpng error and warning handlers and the cleanup that reader and writer share.
 */
#include "cli/png_support.h"

#include <csetjmp>
#include <cstdio>

namespace cli {

void PngKeepError(png_structp png, png_const_charp message) {
    auto* kept = static_cast<PngMessage*>(png_get_error_ptr(png));
    if (kept != nullptr) std::snprintf(kept->text, sizeof kept->text, "%s", message);
    png_longjmp(png, 1);
}

void PngDropWarning(png_structp, png_const_charp) {}

PngHandles::~PngHandles() {
    if (png != nullptr) {
        // libpng's read and write structs each need their own destroy call, which also frees info
        // when there is one.
        if (writing) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        else png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }
    if (file != nullptr) std::fclose(file);
}

}  // namespace cli
