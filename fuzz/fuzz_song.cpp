// libFuzzer target: any bytes, loaded as a song from memory, then a few frames rendered.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "chip/ay_chip.h"
#include "core/song.h"
#include "formats/format_table.h"

namespace {
uint8_t stop_now(intptr_t) { return 1; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    auto song = song_load_memory(data, static_cast<uint32_t>(size), 44100);
    if (!song) return 0;
    // A many-song file plays the song its last byte picks, now and then one past the list.
    if (song->track_count > 1) {
        const int32_t track = data[size - 1] % (song->track_count + 1);
        song = song_load_memory(data, static_cast<uint32_t>(size), 44100, track);
        if (!song) return 0;
    }
    song->end_callback = stop_now;
    song_set_oversample(*song, 1);
    // Several frames' worth, bounded in ticks too: a file may state an absurd
    // chip clock, which makes every output sample cost millions of ticks.
    static int16_t block[2048];
    const double ticks_per_sample = song->chips[0].ticks_per_sample > 1.0 ? song->chips[0].ticks_per_sample : 1.0;
    double pairs_left = std::min(24.0 * 1024.0, 4.0e6 / ticks_per_sample);
    while (pairs_left >= 1.0 && !song->stop_requested) {
        const uint32_t pairs = static_cast<uint32_t>(std::min(pairs_left, 1024.0));
        song_render(*song, block, pairs * 4);
        pairs_left -= pairs;
    }
    return 0;
}
