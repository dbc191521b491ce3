// The render loop written out plainly, one tick at a time: the oracle that the
// fast song_render is held to, bit for bit. It follows the rules of a tick in
// their literal order and keeps every value in the Song, so it is slow and
// obviously right; change it only together with those rules.
#pragma once

#include <cmath>
#include <cstdint>

#include "chip/ay_chip.h"
#include "core/song.h"
#include "core/z80_interrupt.h"

namespace reference {

// Where in the loop a Z80 song's writes fell, for tests that must show they
// crossed an edge. A write is a register side effect or a move of the beeper.
struct Probe {
    uint64_t ticks = 0;                    // chip ticks run
    uint64_t writes_at_interrupt = 0;      // writes by the instruction that let an interrupt in
    uint64_t ticks_with_two_writes = 0;    // ticks whose instructions wrote more than once
    uint64_t interrupts_while_halted = 0;  // interrupts raised while the CPU sat in HALT
};

inline void count_frame(Song& song) {
    if (song.frame_hook != nullptr) song.frame_hook(song, song.frame_hook_arg);
    song.current_frame += 1;
    if (song.current_frame >= static_cast<uint32_t>(song.length)) {
        song.current_frame = static_cast<uint32_t>(song.loop_frame);
        if (song.end_callback != nullptr) song.stop_requested = song.end_callback(song.end_callback_arg);
    }
}

inline int16_t to_sample(float y) {
    if (std::isnan(y)) return 0;
    if (y >= 32767.0f) return 32767;
    if (y <= -32768.0f) return -32768;
    return static_cast<int16_t>(std::trunc(y));
}

// An interrupt attempted right after a prefix byte waits up to this many steps.
constexpr int32_t max_prefix_wait = 4;

// Whole instructions until the tick's share of T-states is spent.
inline uint64_t writes_so_far(const AyChip& chip, uint64_t& beeper_moves, float& beeper_level) {
    if (chip.beeper_level != beeper_level) ++beeper_moves, beeper_level = chip.beeper_level;
    return chip.apply_count + beeper_moves;
}

inline void run_z80_for_one_tick(Song& song, AyChip& chip, Probe* probe) {
    Z80EX_CONTEXT* z80 = song.z80.get();
    uint64_t beeper_moves = 0;
    float beeper_level = chip.beeper_level;
    const uint64_t writes_before_tick = writes_so_far(chip, beeper_moves, beeper_level);
    while (chip.z80_step_accumulator < chip.z80_step_budget) {
        const uint64_t writes_before_step = writes_so_far(chip, beeper_moves, beeper_level);
        const int32_t t = z80ex_step(z80) * 800;
        chip.z80_step_accumulator += t;
        chip.z80_int_accumulator += t;
        if (chip.z80_int_accumulator > chip.z80_int_period) {
            if (z80ex_last_op_type(z80) != 0 && chip.z80_int_wait < max_prefix_wait) {
                ++chip.z80_int_wait;
                continue;
            }
            chip.z80_int_wait = 0;
            if (probe != nullptr) {
                probe->writes_at_interrupt += writes_so_far(chip, beeper_moves, beeper_level) != writes_before_step;
                probe->interrupts_while_halted += z80ex_doing_halt(z80) != 0;
            }
            const int32_t u = z80_accept_interrupt(z80) * 800;
            chip.z80_step_accumulator += u;
            chip.z80_int_accumulator = u;
            count_frame(song);
        }
    }
    chip.z80_step_accumulator -= chip.z80_step_budget;
    if (probe != nullptr)
        probe->ticks_with_two_writes += writes_so_far(chip, beeper_moves, beeper_level) - writes_before_tick >= 2;
}

// song_render's contract, tick by tick.
inline uint32_t render_probed(Song& song, int16_t* buffer, uint32_t byte_count, Probe* probe) {
    const uint32_t n = byte_count / 4 * 2;
    if (n == 0) return 0;
    uint32_t i = 0;
    AyChip& chip = song.chips[0];
    LowPassFilter& f = chip.filter;
    for (;;) {
        if (song.is_z80 && song.z80) {
            run_z80_for_one_tick(song, chip, probe);
        } else {
            // Timer effects first: their events come before the tick's frame.
            if (song.effect_event != nullptr && --song.effect_countdown == 0)
                song.effect_countdown = song.effect_event(song);
            chip.frame_accumulator += 800;
            if (chip.frame_accumulator > chip.frame_period) {
                chip.frame_accumulator -= chip.frame_period;
                if (song.play_frame != nullptr) song.play_frame(song);
                count_frame(song);
            }
        }
        ChannelLevels l = ay_chip_tick(chip);
        if (song.two_chips) {
            const ChannelLevels l2 = ay_chip_tick(song.chips[1]);
            l.a = static_cast<float>((double(l.a) + double(l2.a)) * 0.5);
            l.b = static_cast<float>((double(l.b) + double(l2.b)) * 0.5);
            l.c = static_cast<float>((double(l.c) + double(l2.c)) * 0.5);
        }
        if (probe) ++probe->ticks;
        if (song.stop_requested) break;

        const float* g = chip.stereo_gains;
        const double beeper = chip.beeper_level;
        f.input_left = static_cast<float>(double(l.a) * g[0] + double(l.b) * g[2] + double(l.c) * g[4] + beeper);
        f.input_right = static_cast<float>(double(l.a) * g[1] + double(l.b) * g[3] + double(l.c) * g[5] + beeper);
        const float yl = static_cast<float>(double(f.b0_a0) * f.input_left + double(f.b1_a0) * f.x_left_1 +
                                            double(f.b2_a0) * f.x_left_2 - double(f.a1_a0) * f.y_left_1 -
                                            double(f.a2_a0) * f.y_left_2);
        f.x_left_2 = f.x_left_1, f.x_left_1 = f.input_left, f.y_left_2 = f.y_left_1, f.y_left_1 = yl;
        const float yr = static_cast<float>(double(f.b0_a0) * f.input_right + double(f.b1_a0) * f.x_right_1 +
                                            double(f.b2_a0) * f.x_right_2 - double(f.a1_a0) * f.y_right_1 -
                                            double(f.a2_a0) * f.y_right_2);
        f.x_right_2 = f.x_right_1, f.x_right_1 = f.input_right, f.y_right_2 = f.y_right_1, f.y_right_1 = yr;

        if (chip.sample_accumulator > chip.sample_threshold) {
            chip.sample_accumulator -= chip.sample_threshold;
            buffer[i] = to_sample(yl);
            buffer[i + 1] = to_sample(yr);
            i += 2;
        }
        chip.sample_accumulator += 800;
        if (i >= n) break;
    }
    return i * 2;
}

inline uint32_t render(Song& song, int16_t* buffer, uint32_t byte_count) {
    return render_probed(song, buffer, byte_count, nullptr);
}

}  // namespace reference
