// What stands behind a quibel_song: the Song, the settings it was opened with,
// its texts in UTF-8, and where its output started on the song's clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/song.h"
#include "core/song_clock.h"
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
    mutable std::string error;  // quibel_last_error's text; refused calls on a const song set it too

    std::string format, title, author, comment, program, tracker;
    quibel_info info{};

    // The start of output, from which any frame's place on it follows.
    SongTimeline timeline{};
    uint32_t timeline_first_frame = 0;
    uint32_t rom_fill_seed = 0;  // the first start's, so that a restart loads the same bytes
    bool started = false;
    int32_t loops_done = 0;  // ends of the song reached
    bool ended = false;
    std::vector<int16_t> stereo;  // mono layout: the stereo render before folding
};

// Loads `bytes` into a fresh Song and readies it for output.
quibel_status handle_start(quibel_song& handle);
// Output frames into `out`; 0 once the song has ended.
size_t handle_render(quibel_song& handle, int16_t* out, size_t frames);
// Playing time for the chosen repeat, as a render to the end gives it; -1 for ever.
int64_t handle_duration_ms(const quibel_song& handle);

// Times of the API: a millisecond is a thousandth of a second of output, so
// they are output frames divided by the sample rate.
int64_t ms_of_output_frames(const quibel_song& handle, uint64_t frames);
uint64_t output_frame_of_ms(const quibel_song& handle, int64_t ms);
// A song frame lasts 1 / frame_rate seconds of output.
uint64_t output_frame_of_song_frame(const quibel_song& handle, int64_t frame);
int64_t handle_tell_ms(const quibel_song& handle);
// Moves to output frame `output_frame`, starting again when it lies behind.
quibel_status handle_seek(quibel_song& handle, uint64_t output_frame);
