/* The reduction engine: makes an image smaller by decimation, linear blending
 * or block means, band by band. Usable from C and C++. */
#ifndef DESCREEN_REDUCE_H
#define DESCREEN_REDUCE_H

#include <stddef.h>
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

/* Reduces the next band of `count` source rows, in order from the top of the
 * image, into the destination lines it completes, written dstStride bytes
 * apart; lines past the end of the image are ignored. Returns the lines
 * written, or -1: the work rows could not be had (and no later band can line
 * up, so every later band is refused too), no context, or a band so tall
 * that its line count might not fit the result (nothing consumed). */
int16_t ReducerBand(ReducerContext* context, const void* src, void* dst, uint32_t count);

/* Releases the context and everything it owns; accepts null. Returns 1. */
int16_t ReducerClose(ReducerContext* context);

#ifdef __cplusplus
} /* extern "C" */

namespace platform {
class Workers;
}

/* Lets every later band of the area and linear variants spread over
 * `workers` (null: the calling thread alone): the area variant's block
 * means, the linear variant's rows and lines. The lines are the same bytes
 * either way. Returns 1, or 0 when the area threads' sums cannot be had (the
 * bands then run on the calling thread); a linear band short of memory for
 * its threads' rows runs on the calling thread. Decimation accepts and
 * ignores the workers. */
int16_t ReducerSetWorkers(ReducerContext* context, platform::Workers* workers);

/* A band reduced in ranges of columns, each range on the thread that holds
 * its rows: the area variant's block means sum every column down on its own
 * and every block across within its own columns, so ranges of whole blocks
 * can be reduced apart and at once, to the same lines as ReducerBand's.
 *
 * ReducerSplitsColumns: whether the context can (the area variant only).
 * ReducerBlockEnd: the end of the last column block that ends at or before
 * `column` (0 when none does), a column where a range may start or end.
 * ReducerColumnsBegin: takes the band of `count` rows as ReducerBand would,
 * and returns what ReducerBand would (the lines it writes, or -1, which
 * leaves the context as it was); nothing is summed yet.
 * ReducerColumns: the band's source columns [first, end), from whole block
 * to whole block, from `src` (the band's first row at column `first`, its
 * rows `srcStride` bytes apart) into those blocks' pixels of the lines the
 * band writes at `dst` (the first line's first pixel, lines dstStride
 * apart). Ranges that do not overlap may run at the same time.
 * ReducerColumnsEnd: ends the band once every column has been reduced.
 * ReducerPlanRanges: readies the ranges a caller will reduce, `count` of
 * them, range k from column firstColumns[k] to the next range's first (the
 * last to srcWidth), the first at 0, each of whole blocks: each range gets
 * shuffle loops of its own, which read and write within it, where the line
 * has them. Other ranges take the plain loops, with the same bytes.
 * Returns 1, or 0 when memory is short (every range then takes the plain
 * loops). */
bool ReducerSplitsColumns(const ReducerContext* context);
int32_t ReducerBlockEnd(const ReducerContext* context, int32_t column);
int16_t ReducerColumnsBegin(ReducerContext* context, uint32_t count);
void ReducerColumns(const ReducerContext* context, const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                    int32_t first, int32_t end);
void ReducerColumnsEnd(ReducerContext* context);
int16_t ReducerPlanRanges(ReducerContext* context, const int32_t* firstColumns, int32_t count);
#endif

#endif /* DESCREEN_REDUCE_H */
