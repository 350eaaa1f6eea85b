// The enlargement kernels: one band of source lines enlarged by replication
// (method 1) or linear interpolation (method 2). The kernels work on the
// state of the resampler they are given, which carries a row, positions and
// counters from band to band, so that the output does not depend on how the
// source is cut into bands. Source rows are read `srcStride` samples apart
// and destination lines written `dstStride` samples apart. Each returns the
// destination lines written, or ScalerNoMemory when its temporary block
// cannot be had.
#pragma once

#include <cstdint>

struct ScalerState;

// The job's column plan, made once by the set-up of the method (every row of
// a job is widened or stretched alike): where each destination pixel of a row
// comes from, for the reference loops and the shuffles. Takes a block into the
// resampler's state; returns ScalerOk, or ScalerNoMemory with nothing
// taken.
std::int16_t PlanReplicationColumns(ScalerState& state);
std::int16_t PlanInterpolationColumns(ScalerState& state);

// Replication, every pixel layout of the sample size.
std::int16_t ReplicateBand8(ScalerState& state, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count);
std::int16_t ReplicateBand16(ScalerState& state, const std::uint16_t* src, std::uint16_t* dst, std::uint32_t count);

// Interpolation, one kernel per sample size and samples per pixel.
std::int16_t InterpolateBand8x1(ScalerState& state, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count);
std::int16_t InterpolateBand8x3(ScalerState& state, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count);
std::int16_t InterpolateBand8x4(ScalerState& state, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count);
std::int16_t InterpolateBand16x1(ScalerState& state, const std::uint16_t* src, std::uint16_t* dst, std::uint32_t count);
std::int16_t InterpolateBand16x3(ScalerState& state, const std::uint16_t* src, std::uint16_t* dst, std::uint32_t count);
std::int16_t InterpolateBand16x4(ScalerState& state, const std::uint16_t* src, std::uint16_t* dst, std::uint32_t count);
