// Playing a song on without producing sound, for seeking.
#pragma once

#include <cstdint>

#include "core/song.h"

// The accumulators grow by this much on every chip tick: frame, sample and
// Z80 timing counts are all kept in 1/800 of a tick (or of a T-state).
constexpr uint32_t accumulator_units_per_tick = 800;

// The pairs `ticks` ticks emit from a sample accumulator in its running range
// (1 to threshold + 800, where configuring and every tick leave it).
uint64_t sample_pairs_in_ticks(uint32_t sample_accumulator, uint32_t threshold, uint64_t ticks);

struct FastForward {
    uint64_t ticks;    // ticks run
    uint64_t samples;  // output pairs song_render would have written in them
    bool stopped;      // the end callback asked to stop, on the last tick run
};

// Runs `ticks` ticks exactly as song_render would (frames, Z80, generators,
// frame and sample clocks) but without mixing, filtering or output; stops
// early on the tick where the end callback asks to stop.
FastForward song_fast_forward(Song& song, uint64_t ticks);
