// The resampler's block means inside the blur's strips. On several threads
// a band of the blur path is blurred in column strips, one a thread; when
// the resampler is the reduction engine's block means alone, each strip
// reduces its own columns of the band as soon as it has finished them, on
// its own thread. The band then needs no round of the resampler's own after
// the blur's, and the blurred rows are read in the cache of the core that
// made them rather than copied into the blur buffer and read from another.
// The lines are the same bytes: every column is summed down on its own and
// every block across within its columns, and the strips meet where blocks
// do.
#pragma once

#include "blur/blur_job.h"
#include "filter/filter_state.h"

namespace jobapi {

// For a started job whose blur runs in strips and whose resampler is the
// block means alone: cuts the blur's strips anew so that each delivers up
// to the last end of a column block within its own (its stream as wide as
// before) and makes the strips reduce their columns (the job's band step
// becomes the one here). A job that does not qualify keeps its band step. `sink` is where the blur job finds
// the strips' sink, kept as long as the job runs. False only when memory ran
// short (the blur job is then ended, and the job cannot run).
bool ReduceInStrips(filter::FilterState& state, blur::Job& blur, blur::StripSink& sink);

}  // namespace jobapi
