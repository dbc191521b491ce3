// libFuzzer target: any bytes, loaded as a song from memory, then a few frames rendered.
#include <cstddef>
#include <cstdint>

#include "chip/ay_chip.h"
#include "core/song.h"

namespace {
uint8_t stop_now(intptr_t) { return 1; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    auto song = song_load_memory(data, static_cast<uint32_t>(size), 44100);
    if (!song) return 0;
    song->end_callback = stop_now;
    song->oversample = 1;
    ay_chip_configure(song.get(), song->chips[0]);
    ay_chip_configure(song.get(), song->chips[1]);
    // Long enough for several frames at 8 kHz-sized blocks, short enough to stay fast.
    static int16_t block[2048];
    for (int i = 0; i < 24 && !song->stop_requested; ++i) song_render(*song, block, sizeof block);
    return 0;
}
