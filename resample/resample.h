/* The resampler: turns a source raster into a destination raster of another
 * size, band by band, through the reduction engine and the enlargement
 * kernels. Usable from C and C++. */
#ifndef DESCREEN_RESAMPLE_H
#define DESCREEN_RESAMPLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The description of one raster. */
typedef struct ImageFormat {
    uint16_t bitsPerSample; /* 8, 10 or 12 */
    int16_t pixelKind;      /* a PixelKind code */
    uint32_t stride;        /* bytes from one row to the next */
    int32_t width;          /* pixels per row */
    int32_t lines;          /* rows of the whole image */
} ImageFormat;

/* Statuses of the resampler's operations (16-bit, negative for errors). */
enum ScalerStatus {
    ScalerOk = 1,
    ScalerUnsupported = -2,
    ScalerBadDepth = -100,
    ScalerBadMethod = -101,
    ScalerNoMemory = -102,
    ScalerBadPixelKind = -103,
    /* a width or line count below 1 or above 262143, or a stride shorter
     * than its row or longer than 2^31 - 1 bytes */
    ScalerBadSize = -104,
    /* a band with no resampler set up for it (none open, or its open
     * failed) */
    ScalerNotOpen = -105
};

/* One resampler: the block of its state while it is open (defined in
 * resample/scaler_state.h; a zero-filled slot holds none). Each job keeps
 * its own slot, so jobs on different threads never share a resampler. */
typedef struct ScalerSlot ScalerSlot;

/* Opens the slot's resampler for a job, first closing one left open. */
int16_t ScalerOpenIn(ScalerSlot* slot, uint16_t method, const ImageFormat* source, const ImageFormat* destination);
/* Runs one band of `count` source rows; returns the destination lines
 * written, or a negative status. */
int16_t ScalerBandIn(ScalerSlot* slot, const void* src, void* dst, uint32_t count);
/* Releases the slot's resampler; a slot with none is left as it is. */
int16_t ScalerCloseIn(ScalerSlot* slot);

/* The same three on the process's own resampler (`scaler`), for a caller
 * that runs one job at a time. */
int16_t ScalerOpen(uint16_t method, const ImageFormat* source, const ImageFormat* destination);
int16_t ScalerBand(const void* src, void* dst, uint32_t count);
int16_t ScalerClose(void);
/* The most destination lines that one band of at most `count` source rows
 * can make, wherever in the image it starts, in the job that ScalerOpen
 * would open with `method` and these two descriptions (their strides are not
 * looked at); 0 for a job that it would refuse. Opens nothing and takes no
 * memory. */
int32_t ScalerMostBandLines(uint16_t method, const ImageFormat* source, const ImageFormat* destination,
                            uint32_t count);

#ifdef __cplusplus
} /* extern "C" */

namespace platform {
class Workers;
}

/* Lets the slot's open resampler spread its bands over `workers` (null:
 * the calling thread alone), its reductions and its enlargements alike,
 * with the same lines either way; a slot with none open, or short of memory
 * for the threads, stays on one thread. */
void ScalerSetWorkersIn(ScalerSlot* slot, platform::Workers* workers);

/* The reduction engine of the slot's open resampler when the resampler is
 * that engine's block means alone (null otherwise): a caller that holds a
 * band's rows in ranges of columns, on several threads, may feed the engine
 * range by range (ReducerColumns, reduce/reduce.h) in place of ScalerBandIn. */
struct ReducerContext* ScalerColumnReducerIn(ScalerSlot* slot);
#endif

#endif /* DESCREEN_RESAMPLE_H */
