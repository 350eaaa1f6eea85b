// The component's job: the block that the filter sends, checked and turned
// into a stream, and the bands it asks for and delivers. Each Job is a job of
// its own: ENTRYPOINT1 runs the process's one job (blur/blur_entry.cpp), and
// a host that links the component's code may keep as many as it likes, one
// per job, each used from one thread at a time.
//
// Bands. The component delivers B rows per band. The first scan band it asks
// for is B lines plus the kernel's reach across the lines (R), so that B
// rows are finished when it arrives; every later band is B lines and
// finishes B more rows. Once the last scan line is in, every row still owed
// is finished, and the component asks for empty bands at the end of the scan
// until it has delivered them all, B at a time. No band delivers more than
// the B of the latest negotiation, nor more rows than the first scan band
// holds.
#pragma once

#include <cstdint>

#include "blur/blur_stream.h"
#include "blur/blur_strips.h"
#include "platform/workers.h"
#include "filter/blur_interface.h"

namespace blur {

// Non-zero values of blurStatus.
enum Status : int16_t {
    kStatusOk = 0,
    kStatusBadBlock = 1,  // the block describes nothing the component serves
    kStatusOrder = 2,     // an operation out of order, or an unknown one
    kStatusMemory = 3,    // memory is short
    kStatusBadBand = 4,   // a band the component cannot take
};

// Rows per band when the filter leaves the choice to the component.
constexpr int32_t kPlannedBandRows = 32;

class Job {
public:
    Job() = default;
    ~Job() { End(); }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Runs one operation of the component on the block.
    int16_t Run(int32_t operation, BlurParams& params);

    // The threads that the jobs prepared from now on cut their stream over,
    // in column strips (null: none, one strip). The bytes are the same.
    void SetWorkers(platform::Workers* workers) { workers_ = workers; }

    // The strips the job's stream is cut into, and where strip k's kept
    // pixels start (k = Strips(): the line's width).
    int Strips() const { return stream_.Strips(); }
    int32_t StripFrom(int k) const { return stream_.KeptFrom(k); }
    // Cuts the negotiated job's stream anew, before its first band, into
    // strips that meet only where `meets` allows (StripedStream::Open); the
    // bands and the bytes stay as they were. kStatusOrder out of turn,
    // kStatusMemory when memory is short (the job is then ended).
    int16_t CutStrips(const StripMeets& meets);
    // Where each strip's rows go from now on (null: the filter's rows).
    void SetSink(const StripSink* sink) { sink_ = sink; }

private:
    enum class Step { None, Validated, Prepared, Negotiated, Running };

    void End();
    void SetBands(int32_t nextLine);
    int16_t Validate(const BlurParams& params);
    int16_t Prepare();
    int16_t Negotiate(BlurParams& params);
    int16_t Filter(BlurParams& params);

    Step step_ = Step::None;
    StreamFormat format_;
    Kernel kernel_;
    int32_t reach_ = 0;      // kernel taps above and below a row
    int32_t firstRows_ = 0;  // height of the first scan band
    int32_t bandRows_ = 0;   // B: rows per band delivered, lines per later band
    BandRect host_{};        // the scan band asked for
    BandRect blurred_{};     // the rows the next band delivers
    StripedStream stream_;
    platform::Workers* workers_ = nullptr;
    const StripSink* sink_ = nullptr;
};

// Runs one operation of the process's job, the one ENTRYPOINT1 serves.
int16_t RunOperation(int32_t operation, BlurParams& params);

}  // namespace blur
