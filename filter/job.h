// The steps of a job inside the filter, each on the job state it is given:
// the five calls of a job (which the exports run on the process's one job and
// the job API on each of its jobs), the reset and the planning helpers, the
// two band steps and the end of a job.
#pragma once

#include <cstdint>

#include "filter/filter_state.h"
#include "filter/htone32.h"

namespace filter {

// A band's line count comes back from the resampler as a signed 16-bit
// value, so no band may be agreed that could yield more output lines.
inline constexpr uint32_t kMaxBandOutputLines = 32767;

// The five calls of a job, with the arguments and results of the exports
// of the same name (filter/htone32.h).
int32_t PlanJob(FilterState& state, const ScanRequest* request, ScanPlan* plan, BandRect* srcBand,
                BandRect* dstBand);
int32_t NegotiateJob(FilterState& state, BandRect* srcBand, BandRect* dstBand);
int32_t StartJob(FilterState& state, BandRect* srcBand, BandRect* dstBand, uint32_t srcStride, uint32_t dstStride);
int32_t ContinueJob(FilterState& state, BandRect* srcBand, BandRect* dstBand, const void* srcData, void* dstData);

// Ends the job: the blur component's last operation and the blur buffer's
// release when there is a buffer, then the resampler's close, whose status it
// returns. Leaves the job idle. The finish of a job.
int16_t EndJob(FilterState& state);

// The first step of planning: copies the request into the job state and
// gives every other field its reset value. 0 when the method or the pixel
// type is not one the filter serves (what was stored before stays).
int32_t ResetJob(FilterState& state, uint16_t scannerResolution, uint16_t screenRuling, uint16_t outputResolution,
                 uint16_t method, uint16_t pixelType, uint32_t outputWidth, uint32_t outputLines);

// The most output lines that a band of `sourceLines` scan lines can yield at
// the job's scale, at most the job's output lines.
uint32_t OutputBandLines(const FilterState& state, uint32_t sourceLines);

// The output band for the blurred rows that the component named in blurBand:
// its top and left as the component set them, its bottom the most lines
// those rows can yield (also stored in `lines`), its right the output width.
BandRect BlurOutputBand(const FilterState& state, uint32_t& lines);

// The band steps of the direct and the blur path (the job's bandStep). Each
// runs one band and moves both bands on; 1 when the band went through, 0 when
// it failed (the bands are then left as they were).
int32_t DirectBandStep(FilterState& state, BandRect* srcBand, BandRect* dstBand, const void* srcData,
                       void* dstData);
int32_t BlurBandStep(FilterState& state, BandRect* srcBand, BandRect* dstBand, const void* srcData, void* dstData);

// The output band names the lines the band just made: the first band of the
// job (both bands at line 0) starts at 0, every later one where the previous
// one ended.
void AdvanceOutputBand(BandRect& dstBand, const BandRect& srcBand, int32_t lines);

}  // namespace filter
