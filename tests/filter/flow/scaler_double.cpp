/*
 * Replaces the scaler's C entry points with versions that do no resampling and keep their calls in
 * one shared record. A test calls ResetScaler, sets scripted answers through Scaler(), runs the
 * flow and then reads back what was stored. The slot argument is ignored, so calls made through
 * different slots end up in the same record.
 */
#include "flow/scaler_double.h"

namespace flow {
namespace {
ScalerDouble theScaler;
}  // namespace

ScalerDouble& Scaler() { return theScaler; }
void ResetScaler() { theScaler = ScalerDouble{}; }

}  // namespace flow

extern "C" int16_t ScalerOpenIn(ScalerSlot*, uint16_t method, const ImageFormat* source,
                                const ImageFormat* destination) {
    flow::ScalerDouble& s = flow::theScaler;
    ++s.opens;
    // Set even when openStatus reports a failure, so a close after a refused open is still
    // counted.
    s.open = true;
    s.method = method;
    s.source = *source;
    s.destination = *destination;
    return s.openStatus;
}

extern "C" int16_t ScalerBandIn(ScalerSlot*, const void* src, void* dst, uint32_t count) {
    flow::ScalerDouble& s = flow::theScaler;
    s.bands.push_back(flow::BandCall{src, dst, count});
    if (s.results.empty()) return static_cast<int16_t>(count);
    const int16_t result = s.results.front();
    s.results.pop_front();
    return result;
}

void ScalerSetWorkersIn(ScalerSlot*, platform::Workers*) {}

extern "C" int16_t ScalerCloseIn(ScalerSlot*) {
    flow::ScalerDouble& s = flow::theScaler;
    // A second close in a row leaves the count alone.
    if (s.open) ++s.closes;
    s.open = false;
    return ScalerOk;
}

extern "C" int32_t ScalerMostBandLines(uint16_t method, const ImageFormat* source, const ImageFormat* destination,
                                       uint32_t count) {
    flow::ScalerDouble& s = flow::theScaler;
    s.askedMethod = method;
    s.askedSource = *source;
    s.askedDestination = *destination;
    s.askedRows = count;
    return s.mostBandLines;
}
