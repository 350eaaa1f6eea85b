/* The descreening filter's public interface: the records a scanning host
 * exchanges with the filter and the five exported functions. Usable from C
 * and C++.
 *
 * Calling order for one job: HTONE_Parameter; HTONE_Negotiate any number of
 * times (or not at all); HTONE_Start; HTONE_Continue once per band until the
 * source band comes back as four zeros; HTONE_Finish.
 */
#ifndef HTONE32_H
#define HTONE32_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(HTONE_BUILDING_LIBRARY)
#    define HTONE_API __declspec(dllexport)
#  else
#    define HTONE_API __declspec(dllimport)
#  endif
#  define HTONE_CALL __cdecl
#else
#  define HTONE_API __attribute__((visibility("default")))
#  define HTONE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Records crossing the library boundary are packed and little-endian. */
#pragma pack(push, 1)

/* The job a host asks for (18 bytes). */
typedef struct ScanRequest {
    uint16_t scannerResolution; /* dots per inch the scanner offers */
    uint16_t screenRuling;      /* halftone screen of the print, lines per inch */
    uint16_t outputResolution;  /* dots per inch the user wants */
    uint16_t method;            /* 1 replication/decimation, 2 interpolation */
    uint16_t pixelType;         /* 11, 12, 13: gray 8/10/12 bits; 21, 22, 23: RGB */
    uint32_t outputWidth;       /* pixels per line of the wanted image */
    uint32_t outputLines;       /* lines of the wanted image */
} ScanRequest;

/* The scan the host must make (10 bytes). */
typedef struct ScanPlan {
    uint16_t scanResolution;
    uint32_t scanWidth;
    uint32_t scanLines;
} ScanPlan;

/* A band of lines (16 bytes); bottom and right are exclusive. */
typedef struct BandRect {
    int32_t top;
    int32_t left;
    int32_t bottom;
    int32_t right;
} BandRect;

#pragma pack(pop)

/* Plans a job: 1 planned, 0 refused (nothing written on refusal). */
HTONE_API int32_t HTONE_CALL HTONE_Parameter(const ScanRequest* request, ScanPlan* plan,
                                             BandRect* srcBand, BandRect* dstBand);
/* Proposes a taller source band: 1 accepted, 0 refused. */
HTONE_API int32_t HTONE_CALL HTONE_Negotiate(BandRect* srcBand, BandRect* dstBand);
/* Starts the planned job with the host's strides in bytes: 1 started, 0 refused. */
HTONE_API int32_t HTONE_CALL HTONE_Start(BandRect* srcBand, BandRect* dstBand,
                                         uint32_t srcStride, uint32_t dstStride);
/* Takes one source band and writes the output lines it yields. */
HTONE_API int32_t HTONE_CALL HTONE_Continue(BandRect* srcBand, BandRect* dstBand,
                                            const void* srcData, void* dstData);
/* Ends the job and releases everything; returns a 16-bit 1. */
HTONE_API int16_t HTONE_CALL HTONE_Finish(void);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(ScanRequest) == 18, "ScanRequest is 18 packed bytes");
static_assert(offsetof(ScanRequest, pixelType) == 8, "pixelType at byte 8");
static_assert(offsetof(ScanRequest, outputWidth) == 10, "outputWidth at byte 10");
static_assert(offsetof(ScanRequest, outputLines) == 14, "outputLines at byte 14");
static_assert(sizeof(ScanPlan) == 10, "ScanPlan is 10 packed bytes");
static_assert(offsetof(ScanPlan, scanWidth) == 2, "scanWidth at byte 2");
static_assert(offsetof(ScanPlan, scanLines) == 6, "scanLines at byte 6");
static_assert(sizeof(BandRect) == 16, "BandRect is 16 bytes");
static_assert(offsetof(BandRect, left) == 4 && offsetof(BandRect, bottom) == 8 &&
                  offsetof(BandRect, right) == 12,
              "BandRect is top, left, bottom, right");
#endif

#endif /* HTONE32_H */
