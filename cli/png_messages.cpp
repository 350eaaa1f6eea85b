/*
 * Keeps libpng's error text in the caller's PngMessage, then jumps back to the active setjmp;
 * warnings vanish.
 */
#include "cli/png_messages.h"

#include <csetjmp>
#include <cstdio>

namespace cli {

void PngKeepError(png_structp png, png_const_charp message) {
    auto* kept = static_cast<PngMessage*>(png_get_error_ptr(png));
    if (kept != nullptr) std::snprintf(kept->text, sizeof kept->text, "%s", message);
    png_longjmp(png, 1);
}

void PngDropWarning(png_structp, png_const_charp) {}

}  // namespace cli
