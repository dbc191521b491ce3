// The register writes that end most players' frames.
#pragma once

#include <cstdint>

#include "formats/chip_module.h"

// Mixer R7, then the tone periods of A, B, C, then their amplitudes, on the
// module's chip. `channels` holds three records with a `tone` and an `amplitude`.
template <class Channels>
void write_frame_registers(const ChipModule& target, uint8_t mixer, const Channels& channels) {
    target.write(7, mixer);
    for (int c = 0; c < 3; ++c) {
        target.write(static_cast<uint8_t>(2 * c), static_cast<uint8_t>(channels[c].tone & 0xFF));
        target.write(static_cast<uint8_t>(2 * c + 1), static_cast<uint8_t>((channels[c].tone >> 8) & 0x0F));
    }
    for (int c = 0; c < 3; ++c) target.write(static_cast<uint8_t>(8 + c), channels[c].amplitude);
}
