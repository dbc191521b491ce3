// The song's clock. Output frames are what a listener hears go by, so every
// position is one of them; ticks and song frames are turned into output
// frames here, from the accumulators the renderer keeps. A seek plays on
// without sound (core/fast_forward.h) and renders only its last moments.
#include "core/song_clock.h"

#include <algorithm>


namespace {

// How long before a seek's target the filter starts again from rest; it has
// settled to the straight render's values by 10 ms after the target.
constexpr uint64_t settle_ms = 2;

void rest_filter(LowPassFilter& f) {
    f.x_left_1 = f.x_left_2 = f.x_right_1 = f.x_right_2 = 0.0f;
    f.y_left_1 = f.y_left_2 = f.y_right_1 = f.y_right_2 = 0.0f;
}

}  // namespace

SongTimeline song_timeline(const Song& song) {
    const AyChip& chip = song.chips[0];
    SongTimeline t{};
    t.frame_accumulator = chip.frame_accumulator;
    t.frame_period = chip.frame_period;
    t.sample_accumulator = chip.sample_accumulator;
    t.sample_threshold = chip.sample_threshold;
    t.z80 = song.is_z80 && song.z80;
    t.step_accumulator = chip.z80_step_accumulator;
    t.step_budget = chip.z80_step_budget;
    t.int_accumulator = chip.z80_int_accumulator;
    t.int_period = chip.z80_int_period;
    t.output_frames = song.output_frames;
    return t;
}

uint64_t song_output_frames_before_frame(const SongTimeline& t, uint64_t frames) {
    if (frames == 0) return t.output_frames;
    uint64_t tick = 0;  // the tick, from the start, on which that frame is played
    if (t.z80) {
        // The interrupt is due once int_period units have passed since the
        // last; the instruction it waits for belongs to the tick it began in.
        if (t.step_budget <= 0) return t.output_frames;
        const int64_t due = static_cast<int64_t>(frames) * t.int_period - t.int_accumulator + t.step_accumulator;
        tick = due <= 0 ? 0 : static_cast<uint64_t>(due) / static_cast<uint64_t>(t.step_budget);
    } else {
        // Each tick adds a tick's units to the frame accumulator, and a frame
        // is played on the tick that takes it above the period.
        const uint64_t due = frames * t.frame_period;
        tick = due <= t.frame_accumulator ? 0 : (due - t.frame_accumulator) / accumulator_units_per_tick;
    }
    return t.output_frames + sample_pairs_in_ticks(t.sample_accumulator, t.sample_threshold, tick);
}

SeekOutcome song_seek_output_frame(Song& song, uint64_t frame) {
    if (frame < song.output_frames) return SeekOutcome::behind;
    if (song.stop_requested) return SeekOutcome::ended;
    AyChip& chip = song.chips[0];
    const uint64_t threshold = std::max<uint32_t>(chip.sample_threshold, accumulator_units_per_tick);
    // The ticks before the target's pair, to within a tick, less the filter's
    // settling time: played on without sound.
    const uint64_t ticks_to_target = (frame - song.output_frames) * threshold / accumulator_units_per_tick;
    const uint64_t ticks_per_second = static_cast<uint64_t>(song.oversample) * song.ay_clock / 8;
    const uint64_t settle = std::max<uint64_t>(ticks_per_second * settle_ms / 1000, 2);
    if (ticks_to_target > settle) {
        const FastForward run = song_fast_forward(song, ticks_to_target - settle);
        if (run.stopped) return SeekOutcome::ended;
        rest_filter(chip.filter);
    }
    // The last pairs before the target are rendered and dropped.
    int16_t scratch[2 * 1024];
    while (song.output_frames < frame) {
        const uint64_t pairs = std::min<uint64_t>(frame - song.output_frames, 1024);
        const uint32_t got = song_render(song, scratch, static_cast<uint32_t>(4 * pairs)) / 4;
        if (got < pairs || song.stop_requested) return SeekOutcome::ended;
    }
    return song.stop_requested ? SeekOutcome::ended : SeekOutcome::reached;
}
