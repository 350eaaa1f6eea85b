// What the JPEG reader and writer share. libjpeg reports errors by calling
// error_exit, which must not return: it long-jumps back to the guard
// around the failing call (guards hold no object with a destructor), with
// the message kept for the C++ side to throw. Warnings are dropped.
#pragma once

#include <cstdio>  // before jpeglib.h, which uses FILE
#include <jpeglib.h>

#include <csetjmp>
#include <string>

namespace cli {

struct JpegError {
    jpeg_error_mgr manager;  // first: libjpeg's pointer to it is a pointer to this
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX] = {};
};

// Sets `error` up as the error manager of a libjpeg object.
jpeg_error_mgr* UseJpegError(JpegError& error);

inline std::string JpegErrorSuffix(const JpegError& error) {
    return error.text[0] == '\0' ? std::string() : " (" + std::string(error.text) + ")";
}

// APP1 segments that carry EXIF and XMP start with these names.
constexpr char kExifName[] = "Exif\0";  // with the terminating zero, six bytes
constexpr size_t kExifNameBytes = 6;
constexpr char kXmpName[] = "http://ns.adobe.com/xap/1.0/";  // and a zero, 29 bytes
constexpr size_t kXmpNameBytes = sizeof kXmpName;

}  // namespace cli
