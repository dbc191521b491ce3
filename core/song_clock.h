// The song's clock: where a song stands on its rendered output, counted in
// output frames (one stereo pair each, Song::output_frames), and the moves
// along it. Whoever speaks in seconds divides these by the sample rate.
#pragma once

#include <cstdint>

#include "core/fast_forward.h"
#include "core/song.h"

// What the start of output fixes about the timeline, taken before anything
// renders; enough to tell where any later frame of the song comes out.
struct SongTimeline {
    uint32_t frame_accumulator, frame_period;
    uint32_t sample_accumulator, sample_threshold;
    // Z80 songs: the frame interrupt's clock in T-state units, and the Z80's
    // share of each tick.
    bool z80;
    int64_t step_accumulator, step_budget, int_accumulator, int_period;
    uint64_t output_frames;  // where output stood when taken
};

SongTimeline song_timeline(const Song& song);

// Output frames a render gives before the song's `frames`-th frame from the
// timeline's start stops it (the stopping tick emits nothing). Exact for
// player songs; for Z80 songs, where the code decides on which instruction
// each interrupt is taken, the frames as if each were taken on time.
uint64_t song_output_frames_before_frame(const SongTimeline& timeline, uint64_t frames);

enum class SeekOutcome {
    reached,  // the next frame rendered is `frame`
    ended,    // the song stopped on the way, or at `frame`
    behind,   // `frame` is already past: nothing was done
};

// Moves forward to output frame `frame`: without sound to a little before it,
// then from a filter at rest, so that from 10 ms after it on the samples are
// a straight render's.
SeekOutcome song_seek_output_frame(Song& song, uint64_t frame);
