/* The reduction engine: makes an image smaller by decimation, linear blending
 * or block means, band by band. Usable from C and C++. */
#ifndef DESCREEN_REDUCE_H
#define DESCREEN_REDUCE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ReducerContext ReducerContext;

/* Sets up a reduction. Strides are in bytes. Returns 1 and stores the new
 * context through contextOut, or 0 (nothing allocated, nothing stored). */
int16_t ReducerOpen(uint8_t method, int32_t bitsPerSample, int16_t pixelKind, int32_t srcWidth,
                    int32_t srcLines, int32_t dstWidth, int32_t dstLines, int32_t srcStride,
                    int32_t dstStride, ReducerContext** contextOut);

/* Reduces one band of `count` source rows into destination rows; returns the
 * destination lines written, or -1. */
int16_t ReducerBand(ReducerContext* context, const void* src, void* dst, uint32_t count);

/* Releases the context and everything it owns; accepts null. Returns 1. */
int16_t ReducerClose(ReducerContext* context);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DESCREEN_REDUCE_H */
