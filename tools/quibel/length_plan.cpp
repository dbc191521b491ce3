// Uses the C API only.
#include "tools/quibel/length_plan.h"

#include <algorithm>
#include <cmath>

namespace {

// Counts whole sample frames, rounding down: 1.5 s at 44100 Hz gives 66150. The negated test also
// sends NaN to 0, and results from 9.0e18 up become UINT64_MAX, since converting a double that
// does not fit the integer type is undefined.
uint64_t seconds_to_frames(double seconds, uint32_t sample_rate) {
    if (!(seconds > 0)) return 0;
    const double frames = std::floor(seconds * sample_rate);
    return frames >= 9.0e18 ? UINT64_MAX : static_cast<uint64_t>(frames);
}

}  // namespace

LengthPlan plan_length(const LengthOptions& options, const quibel_info& info, uint32_t sample_rate) {
    LengthPlan plan;
    // A loop frame counts only inside the song, so an empty song does not loop and gets neither
    // repeats nor a fade.
    const bool loops = info.loop_frame >= 0 && info.loop_frame < info.frames;
    plan.repeat = loops ? std::max(options.loops, 0) : 0;
    plan.max_frames = seconds_to_frames(options.max_minutes * 60, sample_rate);
    // A song that loops is cut at the end of its last pass, the first one too: that end fades.
    plan.fade_frames = loops ? seconds_to_frames(options.fade_seconds, sample_rate) : 0;
    plan.cut_fade_frames = seconds_to_frames(cut_fade_seconds, sample_rate);
    const double loop_frames = loops ? info.frames - info.loop_frame : 0;
    // Worked in double, so many repeats of a long loop cannot overflow an int. 3000 frames looping
    // from 1000 with 2 repeats give 3000 + 2 * 2000 = 7000 frames, or 140 s at 50 Hz.
    const double song_frames = std::max(info.frames, 0) + plan.repeat * loop_frames;
    const double rate = info.frame_rate > 0 ? info.frame_rate : 50;
    plan.expected_frames = std::min(seconds_to_frames(song_frames / rate, sample_rate), plan.max_frames);
    return plan;
}

TailFade::TailFade(int channels, uint64_t window_frames)
    : channels_(channels), window_samples_(static_cast<std::size_t>(window_frames) * channels) {}

// Sample counts here cover all channels together. With a 4-sample window, 3 samples held and 6
// pushed, the oldest 5 go out and 4 stay.
void TailFade::push(const int16_t* samples, std::size_t frames, std::vector<int16_t>& ready) {
    held_.insert(held_.end(), samples, samples + frames * channels_);
    if (held_.size() - start_ <= window_samples_) return;
    const std::size_t out_end = held_.size() - window_samples_;
    ready.insert(ready.end(), held_.begin() + static_cast<std::ptrdiff_t>(start_),
                 held_.begin() + static_cast<std::ptrdiff_t>(out_end));
    start_ = out_end;
    // Drop what has gone out once it outweighs what is held, so each sample moves O(1) times.
    if (start_ > window_samples_ + 65536) {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
}

void TailFade::finish(uint64_t fade_frames, std::vector<int16_t>& ready) {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
    const std::size_t held_frames = held_.size() / channels_;
    // A fade longer than what is held shrinks to it. At 0 the loop below does not run, so nothing
    // is divided by zero.
    const std::size_t fade = static_cast<std::size_t>(std::min<uint64_t>(fade_frames, held_frames));
    const std::size_t first = held_frames - fade;
    for (std::size_t i = 0; i < fade; ++i) {
        const int64_t gain = static_cast<int64_t>(fade - i);
        for (int c = 0; c < channels_; ++c) {
            int16_t& sample = held_[(first + i) * channels_ + c];
            sample = static_cast<int16_t>(sample * gain / static_cast<int64_t>(fade));
        }
    }
    ready.insert(ready.end(), held_.begin(), held_.end());
    held_.clear();
}
