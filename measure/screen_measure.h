/* Finding the halftone screen of a scanned print: whether the scan carries
 * one, its ruling and the angle of each distinct screen. A C interface for
 * scanning hosts and language bindings; it belongs to the measuring library
 * (libdescreen_measure), not to the filter library's exports.
 *
 * The function is pure computation: it allocates what it needs, never
 * throws, and returns a status. */
#ifndef DESCREEN_SCREEN_MEASURE_H
#define DESCREEN_SCREEN_MEASURE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DESCREEN_MEASURE_API __attribute__((visibility("default")))
#else
#define DESCREEN_MEASURE_API
#endif

/* A scan in memory: `height` rows of `width` pixels, `samples` per pixel
 * (1 gray, 3 RGB), each an unsigned byte (bits 8) or a native-order 16-bit
 * word (bits 16); row r starts at pixels + r * stride bytes. */
typedef struct DescreenScanImage {
    const void* pixels;
    ptrdiff_t stride;
    uint32_t width;
    uint32_t height;
    uint32_t samples;
    uint32_t bits;
    double x_dpi; /* scan resolution across the rows */
    double y_dpi; /* and down the page */
} DescreenScanImage;

/* What a finding says (DescreenScreenFinding.kind). */
enum {
    DESCREEN_SCREEN_NONE = 0,       /* measured: no halftone screen */
    DESCREEN_SCREEN_FOUND = 1,      /* measured: ruling and angles below */
    DESCREEN_SCREEN_STOCHASTIC = 2, /* measured: a stochastic (FM) screen, which has no ruling */
    DESCREEN_SCREEN_TOO_COARSE = 3, /* not measured: under 400 dpi a screen cannot be told from its alias */
    DESCREEN_SCREEN_TOO_SMALL = 4   /* not measured: under 64 pixels a side */
};

#define DESCREEN_MAX_SCREENS 4
#define DESCREEN_MIN_MEASURE_DPI 400

typedef struct DescreenScreenFinding {
    int32_t kind;
    uint32_t screens;       /* distinct screens found (angles_deg) */
    double ruling_lpi;      /* lines per inch; 0 unless kind is FOUND */
    /* Angle of each screen in degrees, counter-clockwise from the rows as
     * the print is seen, folded into [0, 90), ascending. */
    double angles_deg[DESCREEN_MAX_SCREENS];
    double confidence;      /* 0 to 1: how sure the finding is */
    uint32_t tiles_measured; /* tiles of the scan with something printed */
    uint32_t tiles_agreeing; /* of those, tiles that show the screen */
} DescreenScreenFinding;

/* Status of DescreenMeasureScreen. */
enum {
    DESCREEN_MEASURE_DONE = 0,
    DESCREEN_MEASURE_BAD_IMAGE = -1, /* null pointers, no pixels, unknown layout, resolution not positive */
    DESCREEN_MEASURE_NO_MEMORY = -2
};

/* Measures `image` and fills `finding`. A scan under DESCREEN_MIN_MEASURE_DPI
 * (on either axis) or under 64 pixels a side is not measured; its finding
 * says so. */
DESCREEN_MEASURE_API int32_t DescreenMeasureScreen(const DescreenScanImage* image, DescreenScreenFinding* finding);

#ifdef __cplusplus
}
#endif

#endif
