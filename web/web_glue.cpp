// What the page's chip picture reads, beside the C API: a song's chip
// registers and envelope steps as they stand after the last render.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "api/song_handle.h"

// quibel.mjs reads and writes these records by offset.
static_assert(sizeof(quibel_settings) == 24 && offsetof(quibel_settings, repeat) == 20);
static_assert(sizeof(quibel_info) == 80 && offsetof(quibel_info, frames) == 24 &&
              offsetof(quibel_info, frame_rate) == 32 && offsetof(quibel_info, chip_clock) == 40 &&
              offsetof(quibel_info, track_count) == 56 && offsetof(quibel_info, duration_ms) == 64 &&
              offsetof(quibel_info, flags) == 72);
static_assert(sizeof(quibel_format) == 8);

// Fills `out` (2 chips × 17 bytes: registers R0-R15, then the envelope step
// 0-31) and returns the chips the song plays; 0 for a song that failed to open.
extern "C" __attribute__((used, visibility("default"))) int32_t quibel_web_chips(const quibel_song* handle,
                                                                                 uint8_t* out) {
    constexpr size_t per_chip = 17;
    std::memset(out, 0, 2 * per_chip);
    if (handle == nullptr || !handle->song) return 0;
    const Song& song = *handle->song;
    const int chips = song.two_chips ? 2 : 1;
    for (int c = 0; c < chips; ++c) {
        std::memcpy(out + c * per_chip, song.chips[c].registers, 16);
        out[c * per_chip + 16] = static_cast<uint8_t>(song.chips[c].env_step & 31);
    }
    return chips;
}
