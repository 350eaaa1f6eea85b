/* The reduction engine's context record and its internal operations: the
 * band steps and the row operations. Usable from C and C++; reduce/reduce.h
 * holds the three operations the resampler calls. */
#ifndef DESCREEN_REDUCER_CONTEXT_H
#define DESCREEN_REDUCER_CONTEXT_H

#include <stdint.h>

#include "reduce/reduce.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The row operations chosen for the job's sample type and samples per pixel
 * (defined by the engine's row code). */
struct ReducerRowOps;

/* Largest distinct column-block widths the area variant can divide by
 * reciprocal for; beyond that span it divides sample by sample. */
enum { ReducerDivisorClasses = 8 };

/* Area, a line cut into ranges of whole column blocks (ReducerPlanRanges):
 * a range's first column and block, and its own shuffle plan, which reads
 * and writes within the range alone: its first entry in the ranges' plan,
 * its entries, and the blocks they complete from the range's first. */
typedef struct ReducerRange {
    int32_t firstColumn;
    int32_t endColumn;
    int32_t firstBlock;
    int32_t firstEntry;
    int32_t entries;
    int32_t plannedBlocks;
} ReducerRange;

/* One reduction job. Made by ReducerOpen, fed by ReducerBand, released by
 * ReducerClose. It owns every table and row its pointer fields name. */
struct ReducerContext {
    int32_t method;          /* 1 decimation, 2 linear or area */
    int32_t bitsPerSample;   /* 1, 8, 10 or 12 */
    int32_t pixelKind;       /* 0 to 6; descriptive only */
    int32_t samplesPerPixel; /* 1, 3 or 4 */
    int32_t srcWidth;
    int32_t srcLines;
    int32_t dstWidth;
    int32_t dstLines;
    int32_t srcStride; /* bytes */
    int32_t dstStride; /* bytes */
    int32_t dropColumns;
    int32_t dropLines;

    int32_t linesDone;     /* source lines consumed by earlier bands */
    int32_t firstEntry;    /* first lineTable entry the band settles, or -1 */
    int32_t lastEntry;     /* last lineTable entry settled so far, or -1 */
    int32_t entriesInBand; /* lineTable entries the band settles */
    int32_t bandLines;     /* source lines of the band in hand */

    /* Decimation: the columns (lines) left out, then srcWidth (srcLines).
     * Area: the exclusive end of each destination column's (line's) block,
     * then srcWidth + 1 (srcLines + 1). */
    int32_t* columnTable;
    int32_t* lineTable;
    int32_t* columnCounts; /* area: source columns per destination column */
    int32_t* lineCounts;   /* area: source lines per destination line */

    /* Linear: the band's rows reduced along the line, only while a band runs. */
    void* workRows;
    /* Linear: the previous band's last row, reduced along the line.
     * Area: the per-sample sums, one per source sample, of the carryLines
     * lines of the block that earlier bands left unfinished. */
    void* carryRow;

    uint32_t xStep; /* Q14, linear: source columns between destination columns */
    uint32_t yStep; /* Q14, linear: source lines between destination lines */
    uint32_t yPos;  /* Q14, linear: position of the next destination line */
    int16_t linear; /* method 2: 1 linear, 0 area */

    int16_t halted;     /* a band failed: later bands cannot line up */
    int32_t carryLines; /* area: source lines summed into carryRow */
    /* Area: the narrowest column block; the span of block widths from it
     * (0 when too many to divide by one reciprocal per width); the width of
     * every block but the last when they are all equal, else 0; and how
     * many leading blocks can read one column past their narrowest width
     * without leaving the row. */
    int32_t minColumnCount;
    int32_t columnClasses;
    int32_t uniformColumns;
    int32_t maskedBlocks;

    const struct ReducerRowOps* rowOps;

    /* Linear and area: the shuffle plan of a row along the line (null when
     * the processor has no shuffles or the row does not suit one), its
     * entries, and the destination pixels they complete; the reference
     * loops do the pixels from there on. Area: the narrowest planned block,
     * and the columns of the widest. */
    void* columnPlan;
    int32_t planBlocks;
    int32_t plannedPixels;
    int32_t planNarrow;
    int32_t planTaps;

    /* Area and linear: the threads a band spreads over (a
     * platform::Workers; null: the calling thread alone). Area: a row of
     * per-sample sums for each of them but the first, which works in
     * carryRow; taskRows rows one after the other. */
    void* workers;
    void* taskSums;
    int32_t taskRows;

    /* Area: the ranges a line is reduced in (ReducerPlanRanges), rangeCount
     * of them, and their shuffle plans' entries one after another. */
    ReducerRange* ranges;
    void* rangePlan;
    int32_t rangeCount;
};

/* Area: the count of column blocks that end at or before `column`. */
int32_t BlocksEndingBy(const ReducerContext* context, int32_t column);

/* Band steps (one band, after ReducerBand has set bandLines). */
void LocateLineEntries(ReducerContext* context);
int16_t DecimateBand(ReducerContext* context, const uint8_t* source, uint8_t* destination);
int16_t BlendBand(ReducerContext* context, const uint8_t* source, uint8_t* destination);
int16_t AverageBand(ReducerContext* context, const uint8_t* source, uint8_t* destination);

/* Row operations, in the form chosen at set-up for the job's samples. */
/* One source row to one destination row of dstWidth pixels. */
void DecimateRow(const ReducerContext* context, const uint8_t* source, uint8_t* destination);
/* The band's bandLines rows (srcStride apart) along the line, each into one
 * packed work row of dstWidth pixels. */
void BlendRows(const ReducerContext* context, const uint8_t* source, uint8_t* workRows);
/* Adds rowCount source rows to the unfinished block carried in carryRow. */
void AccumulateRows(ReducerContext* context, const uint8_t* source, int32_t rowCount);
/* Writes one destination row: the truncated mean of every block of rowCount
 * (at least 1) source rows, together with the carried lines when withCarry
 * is nonzero. Leaves no carry behind. */
void AverageRows(ReducerContext* context, const uint8_t* source, uint8_t* destination, int32_t rowCount,
                 int withCarry);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DESCREEN_REDUCER_CONTEXT_H */
