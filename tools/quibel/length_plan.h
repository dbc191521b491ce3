// How long a song is played: loops, the fade at its end, and the cap that keeps
// a damaged module (one that states a length of years) from stalling a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quibel/quibel.h"

struct LengthOptions {
    int32_t loops = 0;          // more times through the loop after the first pass
    double fade_seconds = 0;    // linear fade at the end of a song that loops, with loops or without
    double max_minutes = 60;    // no output is longer than this
};

constexpr double cut_fade_seconds = 5;

struct LengthPlan {
    int32_t repeat = 0;             // for quibel_settings.repeat / quibel_set_repeat
    uint64_t max_frames = 0;        // output frames at most
    uint64_t fade_frames = 0;       // the fade of a song that ends by itself
    uint64_t cut_fade_frames = 0;   // the fade of a song cut at max_frames
    uint64_t expected_frames = 0;   // an estimate of the output's length, for progress
};

// The plan for a song described by `info` (frames, loop frame, frame rate) at `sample_rate`.
// A song that does not loop (its loop frame at or past its end) plays one pass, unfaded.
LengthPlan plan_length(const LengthOptions& options, const quibel_info& info, uint32_t sample_rate);

// Holds back the last frames of a stream until its end is known, so that the
// end can be faded: what is pushed comes out again delayed by the window.
class TailFade {
public:
    TailFade(int channels, uint64_t window_frames);
    // Takes `frames` rendered frames; appends to `ready` those no fade can reach.
    void push(const int16_t* samples, std::size_t frames, std::vector<int16_t>& ready);
    // The stream has ended: appends the held-back frames, the last `fade_frames`
    // of them faded linearly to silence (gain (n - i) / n, truncated toward zero).
    void finish(uint64_t fade_frames, std::vector<int16_t>& ready);

private:
    int channels_;
    std::size_t window_samples_;
    std::vector<int16_t> held_;
    std::size_t start_ = 0;  // held_[start_..] is still held back
};
