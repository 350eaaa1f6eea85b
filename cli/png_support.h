// What the PNG reader and writer share. libpng reports errors by a long jump
// out of the failing call: every libpng call of the command runs inside a
// guard function that holds no object with a destructor, and the message is
// kept here until the C++ side throws it.
#pragma once

#include <png.h>

#include <cstdio>
#include <string>

namespace cli {

struct PngMessage {
    char text[256] = {};
};

// Error and warning handlers to give png_create_*_struct with a PngMessage.
void PngKeepError(png_structp png, png_const_charp message);
void PngDropWarning(png_structp png, png_const_charp message);

// The file and libpng's two records, released together, also when a
// constructor gives up half-way.
struct PngHandles {
    explicit PngHandles(bool writing) : writing(writing) {}
    ~PngHandles();
    PngHandles(const PngHandles&) = delete;
    PngHandles& operator=(const PngHandles&) = delete;

    bool writing;
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

inline std::string PngErrorSuffix(const PngMessage& message) {
    return message.text[0] == '\0' ? std::string() : " (" + std::string(message.text) + ")";
}

}  // namespace cli
