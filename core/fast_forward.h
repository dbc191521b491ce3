// Playing a song on without producing sound, for seeking.
#pragma once

#include <cstdint>

#include "core/song.h"

struct FastForward {
    uint64_t ticks;    // ticks run
    uint64_t samples;  // output pairs song_render would have written in them
    bool stopped;      // the end callback asked to stop, on the last tick run
};

// Runs `ticks` ticks exactly as song_render would (frames, Z80, generators,
// frame and sample clocks) but without mixing, filtering or output; stops
// early on the tick where the end callback asks to stop.
FastForward song_fast_forward(Song& song, uint64_t ticks);
