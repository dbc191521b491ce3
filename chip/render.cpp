/*
 * Turns a song into interleaved 16-bit stereo, one chip tick at a time. Each tick first runs the
 * frame source, which may change chip registers or end the song, then steps the chips, mixes and
 * filters their levels, and writes a pair when the sample clock is due. The clocks, filter state
 * and gains are all those of the first chip, so a later call resumes where the last one ended.
 */
#include <cmath>

#include "chip/ay_chip.h"
#include "core/song.h"

namespace {

// A Z80 interrupt attempted right after a prefix byte is refused; let it wait
// this many steps at most for the prefixed instruction to complete.
constexpr int32_t max_prefix_wait = 4;

void count_frame(Song& song) {
    if (song.frame_hook != nullptr) song.frame_hook(song, song.frame_hook_arg);
    // With length 100 and loop frame 20, frame 99 is followed by 20. The end callback runs after
    // this jump, so it already sees the loop frame.
    if (++song.current_frame >= static_cast<uint32_t>(song.length)) {
        song.current_frame = static_cast<uint32_t>(song.loop_frame);
        if (song.end_callback != nullptr) song.stop_requested = song.end_callback(song.end_callback_arg);
    }
}

void player_frame_source(Song& song, AyChip& chip) {
    chip.frame_accumulator += 800;
    if (chip.frame_accumulator > chip.frame_period) {
        // Subtracting keeps the remainder, so frames don't drift: with a period of 2000 the third
        // tick reaches 2400 and leaves 400.
        chip.frame_accumulator -= chip.frame_period;
        if (song.play_frame != nullptr) song.play_frame(song);
        count_frame(song);
    }
}

// Whole instructions until this tick's share of T-states is spent; the excess
// is carried into the next tick.
void z80_frame_source(Song& song, AyChip& chip) {
    Z80EX_CONTEXT* z80 = song.z80.get();
    while (chip.z80_step_accumulator < chip.z80_step_budget) {
        const int32_t t = z80ex_step(z80) * 800;
        chip.z80_step_accumulator += t;
        chip.z80_int_accumulator += t;
        if (chip.z80_int_accumulator > chip.z80_int_period) {
            // The wait count lives in the chip because the retries may run over into the next
            // tick.
            if (z80ex_last_op_type(z80) != 0 && chip.z80_int_wait < max_prefix_wait) {
                ++chip.z80_int_wait;
                continue;
            }
            chip.z80_int_wait = 0;
            const int32_t u = z80ex_int(z80) * 800;
            chip.z80_step_accumulator += u;
            // Restarts from the interrupt's own cost, not from the overshoot. A refused interrupt
            // costs 0, yet the frame still counts.
            chip.z80_int_accumulator = u;
            count_frame(song);
        }
    }
    chip.z80_step_accumulator -= chip.z80_step_budget;
}

// Truncates toward zero; values beyond 16 bits saturate.
int16_t to_sample(float y) {
    if (y >= 32767.0f) return 32767;
    if (y <= -32768.0f) return -32768;
    // NaN fails both comparisons above, and converting it to an integer would be undefined.
    if (std::isnan(y)) return 0;
    return static_cast<int16_t>(y);
}

float filter_step(const LowPassFilter& f, float x, float& x1, float& x2, float& y1, float& y2) {
    // Summed in double and rounded to float once; the older history must be shifted first.
    const float y = static_cast<float>(static_cast<double>(f.b0_a0) * x + static_cast<double>(f.b1_a0) * x1 +
                                       static_cast<double>(f.b2_a0) * x2 - static_cast<double>(f.a1_a0) * y1 -
                                       static_cast<double>(f.a2_a0) * y2);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

template <bool kZ80, bool kTwoChips>
uint32_t render_ticks(Song& song, int16_t* buffer, uint32_t n) {
    AyChip& chip = song.chips[0];
    LowPassFilter& f = chip.filter;
    const float* g = chip.stereo_gains;
    uint32_t i = 0;
    do {
        if constexpr (kZ80) z80_frame_source(song, chip);
        else player_frame_source(song, chip);
        ChannelLevels l = ay_chip_tick(chip);
        if constexpr (kTwoChips) {
            const ChannelLevels l2 = ay_chip_tick(song.chips[1]);
            l.a = static_cast<float>((static_cast<double>(l.a) + l2.a) * 0.5);
            l.b = static_cast<float>((static_cast<double>(l.b) + l2.b) * 0.5);
            l.c = static_cast<float>((static_cast<double>(l.c) + l2.c) * 0.5);
        }
        // The stopping tick has moved the chips but writes no pair.
        if (song.stop_requested) break;

        const double a = l.a, b = l.b, c = l.c;
        f.input_left = static_cast<float>(a * g[0] + b * g[2] + c * g[4] + chip.beeper_level);
        f.input_right = static_cast<float>(a * g[1] + b * g[3] + c * g[5] + chip.beeper_level);
        const float left = filter_step(f, f.input_left, f.x_left_1, f.x_left_2, f.y_left_1, f.y_left_2);
        const float right = filter_step(f, f.input_right, f.x_right_1, f.x_right_2, f.y_right_1, f.y_right_2);

        // The filter runs on every tick, but only some are kept: a threshold of 4000 gives one
        // pair per 5 ticks.
        if (chip.sample_accumulator > chip.sample_threshold) {
            chip.sample_accumulator -= chip.sample_threshold;
            buffer[i] = to_sample(left);
            buffer[i + 1] = to_sample(right);
            i += 2;
        }
        chip.sample_accumulator += 800;
    } while (i < n);
    // i counts 16-bit values, so this is bytes, fewer than asked after a stop.
    return i * 2;
}

}  // namespace

uint32_t song_render(Song& song, int16_t* buffer, uint32_t byte_count) {
    // Whole pairs only, so a buffer of odd size is never overrun.
    const uint32_t n = byte_count / 4 * 2;
    // The render loop tests its limit only after a tick, so it must not start with no room.
    if (n == 0) return 0;
    const bool z80 = song.is_z80 && song.z80;
    const bool two = song.two_chips != 0;
    if (z80) return two ? render_ticks<true, true>(song, buffer, n) : render_ticks<true, false>(song, buffer, n);
    return two ? render_ticks<false, true>(song, buffer, n) : render_ticks<false, false>(song, buffer, n);
}
