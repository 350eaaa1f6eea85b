#include "cli/tiff_messages.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>

namespace cli {
namespace {

// libtiff's handler is one for the process, but it runs on the thread that
// called libtiff: each thread keeps the error of its own files (a host may
// read several files at once).
thread_local std::string lastError;

void KeepError(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = text;
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    // The module is a libtiff function or the file's name: neither helps the user.
    (void)module;
    lastError = line;
}

void DropWarning(const char*, const char*, va_list) {}

}  // namespace

void ResetTiffMessages() {
    TIFFSetErrorHandler(KeepError);
    TIFFSetWarningHandler(DropWarning);
    lastError.clear();
}

std::string LastTiffError() { return lastError; }

std::string TiffErrorSuffix() { return lastError.empty() ? std::string() : " (" + lastError + ")"; }

}  // namespace cli
