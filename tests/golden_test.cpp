// Golden output: the PCM of a small recording is fixed to the last bit, so any
// change that alters a single sample anywhere in the chain shows up here.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chip/ay_chip.h"
#include "test_support.h"

namespace {

// Tones, noise, an envelope and a two-frame pause, over 12 frames.
std::vector<uint8_t> golden_recording() {
    std::vector<uint8_t> bytes(16, 0);
    bytes[0] = 'P', bytes[1] = 'S', bytes[2] = 'G', bytes[3] = 0x1A;
    const uint8_t stream[] = {
        0x07, 0x30, 0x00, 0x50, 0x01, 0x01, 0x02, 0xC8, 0x08, 0x0F, 0x09, 0x0A, 0xFF,  // two tones
        0x04, 0x40, 0x0A, 0x10, 0x0B, 0x20, 0x0C, 0x00, 0x0D, 0x0E, 0xFF,              // C on a triangle
        0x06, 0x07, 0x07, 0x20, 0xFF,                                                  // noise on A
        0x00, 0x28, 0x09, 0x1F, 0x0D, 0x08, 0xFF,                                      // B on a sawtooth
        0xFE, 0x01,                                                                    // 4 frames
        0x07, 0x3F, 0x08, 0x0C, 0xFF,                                                  // A constant
        0x08, 0x00, 0x09, 0x00, 0x0A, 0x00, 0xFF,                                      // silence
    };
    bytes.insert(bytes.end(), std::begin(stream), std::end(stream));
    return bytes;
}

uint8_t stop_at_end(intptr_t) { return 1; }

struct Rendered {
    uint64_t checksum = 0xCBF29CE484222325ull;  // FNV-1a over the PCM bytes
    std::size_t bytes = 0;
};

Rendered render(uint32_t sample_rate, int32_t oversample) {
    auto song = test_support::load_bytes(golden_recording(), sample_rate);
    EXPECT_NE(song, nullptr);
    song_set_oversample(*song, oversample);
    song->end_callback = stop_at_end;
    Rendered out;
    int16_t block[4096];
    while (!song->stop_requested) {
        const uint32_t n = song_render(*song, block, sizeof block);
        const auto* bytes = reinterpret_cast<const uint8_t*>(block);
        for (uint32_t i = 0; i < n; ++i) out.checksum = (out.checksum ^ bytes[i]) * 0x100000001B3ull;
        out.bytes += n;
    }
    return out;
}

TEST(Golden, RecordingRendersToFixedPcm) {
    struct Case {
        uint32_t sample_rate;
        int32_t oversample;
        std::size_t bytes;
        uint64_t checksum;
    };
    const Case cases[] = {
        {44100, 2, 35284, 0x0352EA6A68383E36ull},
        {44100, 1, 35284, 0xCC2A5EFB4E6FCC3Full},
        {22050, 2, 17644, 0x51F7FD93EC5178D2ull},
    };
    for (const Case& c : cases) {
        const Rendered r = render(c.sample_rate, c.oversample);
        EXPECT_EQ(r.bytes, c.bytes) << c.sample_rate << " Hz, factor " << c.oversample;
        EXPECT_EQ(r.checksum, c.checksum) << c.sample_rate << " Hz, factor " << c.oversample << std::hex
                                          << " checksum 0x" << r.checksum;
    }
}

}  // namespace
