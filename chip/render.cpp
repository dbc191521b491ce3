#include "core/song.h"

// Placeholder until the render loop lands: one frame per call, silence.
uint32_t song_render(Song& song, int16_t* buffer, uint32_t byte_count) {
    const uint32_t n = byte_count / 4 * 4;
    if (n == 0) return 0;
    for (uint32_t i = 0; i < n / 2; ++i) buffer[i] = 0;
    if (song.play_frame != nullptr) song.play_frame(song);
    if (++song.current_frame >= static_cast<uint32_t>(song.length)) {
        song.current_frame = static_cast<uint32_t>(song.loop_frame);
        if (song.end_callback != nullptr) song.stop_requested = song.end_callback(song.end_callback_arg);
    }
    return n;
}
