// What stands behind a quibel_song: the Song, the settings it was opened with,
// its texts in UTF-8, and the count of output frames that places it in time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/song.h"
#include "quibel/quibel.h"

struct ResolvedSettings {
    uint32_t sample_rate = 44100;
    int32_t oversample = 2;
    int32_t layout = QUIBEL_LAYOUT_ABC;
    int32_t track = 0;
    int32_t repeat = 0;
};

struct quibel_song {
    ResolvedSettings settings;
    std::vector<uint8_t> bytes;  // kept to start again when seeking back
    WideString path;             // for the extension fallback; empty for memory
    std::unique_ptr<Song> song;
    std::string error;

    std::string format, title, author, comment, program, tracker;
    quibel_info info{};

    // Position: output frames since the chips were configured for output, and
    // the sample accumulator as configured; together they give the tick.
    uint64_t frames_out = 0;
    uint32_t rom_fill_seed = 0;  // the first start's, so that a restart loads the same bytes
    bool started = false;
    uint32_t first_sample_accumulator = 0;
    int32_t loops_done = 0;  // ends of the song reached
    bool ended = false;
    std::vector<int16_t> stereo;  // mono layout: the stereo render before folding
};

// Loads `bytes` into a fresh Song and readies it for output.
quibel_status handle_start(quibel_song& handle);
// Output frames into `out`; 0 once the song has ended.
size_t handle_render(quibel_song& handle, int16_t* out, size_t frames);
int64_t handle_duration_ms(const quibel_song& handle);

// Time in chip ticks since the start of output.
uint64_t handle_tick(const quibel_song& handle);
uint64_t handle_tick_of_ms(const quibel_song& handle, int64_t ms);
uint64_t handle_tick_of_frame(const quibel_song& handle, int64_t frame);
int64_t handle_tell_ms(const quibel_song& handle);
quibel_status handle_seek_tick(quibel_song& handle, uint64_t tick);
