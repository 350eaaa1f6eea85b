/* What the filter and the blur component exchange: the parameter block
 * BlurParams, the control words BlurControl, the three callbacks whose
 * addresses travel in the block, and the component's one entry ENTRYPOINT1.
 * Shared by the filter (the caller) and the component (the callee).
 */
#ifndef DESCREEN_BLUR_INTERFACE_H
#define DESCREEN_BLUR_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#include "filter/htone32.h"

#if defined(_WIN32) && !defined(_WIN64)
#  define BLUR_CALL __stdcall   /* the callee removes the arguments */
#  define BLUR_CDECL __cdecl
#else
#  define BLUR_CALL
#  define BLUR_CDECL
#endif

#if defined(_WIN32)
#  define BLUR_EXPORT __declspec(dllexport)
#else
#  define BLUR_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Operations of ENTRYPOINT1. */
enum BlurOperation {
    BlurOpValidate = 1, /* check the block */
    BlurOpPrepare = 2,  /* prepare the filter */
    BlurOpBands = 3,    /* negotiate the bands */
    BlurOpFilter = 4,   /* filter one band */
    BlurOpRelease = 5   /* release everything */
};

/* Values of BlurControl.phase as the filter sets them. */
enum BlurPhase { BlurPhaseSetup = 0, BlurPhaseBands = 1, BlurPhaseRun = 2, BlurPhaseEnd = 4 };

/* The four-character code the component expects in formatTag: "DSBL". */
#define BLUR_FORMAT_TAG 0x4C425344u

/* Control words: the screen period in scan pixels along and across lines,
 * the filter mode and the phase. Modes: 0 hands the rows through unchanged,
 * 1 blurs with a box of the period twice in each direction, 2 with three
 * boxes of two thirds of the period (close to a Gaussian), 3 (what the
 * filter sends) with the descreening kernel that the component chooses for
 * the samples per pixel. The component refuses any other mode and periods
 * outside 2 to 64. */
typedef struct BlurControl {
    int16_t periodX;
    int16_t periodY;
    int16_t mode;
    int16_t phase;
} BlurControl;

typedef int32_t(BLUR_CDECL* BlurCallbackAFn)(void);
typedef void(BLUR_CALL* BlurCallbackBFn)(uint32_t, uint32_t);

#pragma pack(push, 1)

/* The parameter block: 483 packed bytes on the 32-bit build, where every
 * address takes four bytes. Elsewhere addresses are pointer-sized and the
 * fields keep their order. Bytes the filter never writes are reserved. */
typedef struct BlurParams {
    uint8_t reserved0[4];
    BlurCallbackAFn callbackA;      /* 4 */
    BlurCallbackBFn callbackB;      /* 8 */
    uint8_t reserved12[4];
    uint32_t scanLines;             /* 16 */
    uint32_t scanWidth;             /* 20 */
    uint16_t samplesPerPixel;       /* 24 */
    uint32_t zero26;                /* 26 */
    uint32_t zero30;                /* 30 */
    uint32_t scanLines2;            /* 34 */
    uint32_t scanWidth2;            /* 38 */
    int16_t minusOne[3];            /* 42, 44, 46 */
    int16_t zero48[3];              /* 48, 50, 52 */
    uint8_t reserved54[8];
    BandRect hostBand;              /* 62 */
    uint8_t reserved78[4];
    BandRect blurBand;              /* 82 */
    uint8_t reserved98[4];
    const void* hostData;           /* 102 */
    uint32_t hostStride;            /* 106 */
    void* blurData;                 /* 110 */
    uint32_t blurDataStride;        /* 114 */
    uint8_t reserved118[27];
    uint8_t ones145[3];             /* 145 to 147: 255 */
    uint8_t zero148[5];             /* 148 to 152: 0 */
    uint32_t formatTag;             /* 153 */
    BlurCallbackBFn callbackC;      /* 157 */
    uint16_t blurPixelCode;         /* 161 */
    uint32_t resolutionX;           /* 163 */
    uint32_t resolutionY;           /* 167 */
    uint8_t reserved171[308];
    BlurControl* control;           /* 479 */
} BlurParams;

#pragma pack(pop)

/* The component's entry: operation, block, reply word, status (0 success). */
typedef void(BLUR_CALL* BlurEntryFn)(int32_t operation, BlurParams* params, uint32_t* reply,
                                     int16_t* status);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(BlurControl) == 8, "BlurControl is four 16-bit words");
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(BlurParams) == 483, "BlurParams is 483 packed bytes");
static_assert(offsetof(BlurParams, callbackA) == 4, "callbackA at 4");
static_assert(offsetof(BlurParams, callbackB) == 8, "callbackB at 8");
static_assert(offsetof(BlurParams, scanLines) == 16, "scanLines at 16");
static_assert(offsetof(BlurParams, scanWidth) == 20, "scanWidth at 20");
static_assert(offsetof(BlurParams, samplesPerPixel) == 24, "samplesPerPixel at 24");
static_assert(offsetof(BlurParams, zero26) == 26 && offsetof(BlurParams, zero30) == 30, "zeros at 26, 30");
static_assert(offsetof(BlurParams, scanLines2) == 34, "scanLines at 34");
static_assert(offsetof(BlurParams, scanWidth2) == 38, "scanWidth at 38");
static_assert(offsetof(BlurParams, minusOne) == 42, "-1 words at 42");
static_assert(offsetof(BlurParams, zero48) == 48, "zero words at 48");
static_assert(offsetof(BlurParams, hostBand) == 62, "hostBand at 62");
static_assert(offsetof(BlurParams, blurBand) == 82, "blurBand at 82");
static_assert(offsetof(BlurParams, hostData) == 102, "hostData at 102");
static_assert(offsetof(BlurParams, hostStride) == 106, "hostStride at 106");
static_assert(offsetof(BlurParams, blurData) == 110, "blurData at 110");
static_assert(offsetof(BlurParams, blurDataStride) == 114, "blurDataStride at 114");
static_assert(offsetof(BlurParams, ones145) == 145, "255 bytes at 145");
static_assert(offsetof(BlurParams, zero148) == 148, "zero bytes at 148");
static_assert(offsetof(BlurParams, formatTag) == 153, "formatTag at 153");
static_assert(offsetof(BlurParams, callbackC) == 157, "callbackC at 157");
static_assert(offsetof(BlurParams, blurPixelCode) == 161, "blurPixelCode at 161");
static_assert(offsetof(BlurParams, resolutionX) == 163 && offsetof(BlurParams, resolutionY) == 167,
              "resolutions at 163, 167");
static_assert(offsetof(BlurParams, control) == 479, "BlurControl address at 479");
#endif
#endif

#endif /* DESCREEN_BLUR_INTERFACE_H */
