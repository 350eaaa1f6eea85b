// What both kernel families share: the carried row of the sample size, the
// band's temporary block (a per-band table followed by the widened rows) and
// the copying of rows at their strides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "resample/locked_block.h"
#include "resample/scaler_state.h"

template <typename Sample>
Sample* CarriedRow(ScalerState& state);
template <>
inline std::uint8_t* CarriedRow<std::uint8_t>(ScalerState& state) { return state.carry8; }
template <>
inline std::uint16_t* CarriedRow<std::uint16_t>(ScalerState& state) { return state.carry16; }

// The band that brought the image's last source line has run.
inline bool ImageComplete(const ScalerState& state) { return state.firstBand == 0 && state.srcLinesToGo < 2; }

// One zero-filled block per band: the band's tables (`tableBytes` bytes),
// then `count` rows of `stride` samples.
template <typename Sample>
class BandBlock {
public:
    BandBlock(std::size_t tableBytes, std::uint32_t count, std::uint32_t stride)
        : tableBytes_(RoundUp(tableBytes)),
          block_(tableBytes_ + static_cast<std::size_t>(count) * stride * sizeof(Sample)) {}

    bool ok() const { return block_.address() != nullptr; }
    // The table at `offset` bytes, which must be a multiple of 64.
    template <typename Entry>
    Entry* table(std::size_t offset = 0) const {
        return reinterpret_cast<Entry*>(static_cast<unsigned char*>(block_.address()) + offset);
    }
    Sample* rows() const {
        return reinterpret_cast<Sample*>(static_cast<unsigned char*>(block_.address()) + tableBytes_);
    }
    static std::size_t RoundUp(std::size_t bytes) { return (bytes + 63) & ~std::size_t{63}; }

private:
    std::size_t tableBytes_;
    ScopedBlock block_;
};

template <typename Sample>
inline void CopyRow(Sample* to, const Sample* from, std::size_t samples) {
    std::memcpy(to, from, samples * sizeof(Sample));
}
