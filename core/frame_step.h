// What the render loop and the seek share, so that both count a song's frames
// and take its Z80's frame interrupt exactly alike.
#pragma once

#include <cstdint>

#include "core/song.h"
#include "core/z80_interrupt.h"

// One frame has been played: the frame hook, the frame count, the end.
inline void count_frame(Song& song) {
    if (song.frame_hook != nullptr) song.frame_hook(song, song.frame_hook_arg);
    if (++song.current_frame >= static_cast<uint32_t>(song.length)) {
        song.current_frame = static_cast<uint32_t>(song.loop_frame);
        if (song.end_callback != nullptr) song.stop_requested = song.end_callback(song.end_callback_arg);
    }
}

// T-states of one step of a halted Z80 (it repeats a NOP), times 800.
constexpr int32_t z80_halted_step = 4 * 800;

// Runs one instruction and counts its T-states times 800 on the accumulator;
// returns them.
template <typename Accumulator>
inline int32_t z80_step(Z80EX_CONTEXT* z80, Accumulator& accumulator) {
    const int32_t t = z80ex_step(z80) * 800;
    accumulator += t;
    return t;
}

// The same, counted on both the step and the interrupt accumulator.
inline int32_t z80_step(Z80EX_CONTEXT* z80, int32_t& step_accumulator, int32_t& int_accumulator) {
    const int32_t t = z80_step(z80, step_accumulator);
    int_accumulator += t;
    return t;
}

// Attempts the frame interrupt, which is due. One attempted right after a
// prefix byte is refused, so it waits up to four steps for the prefixed
// instruction to complete: -1 while it waits. Otherwise the interrupt's
// T-states times 800 (0 when the CPU does not take it), added to the step
// accumulator, and the interrupt accumulator starts again from them.
template <typename StepAccumulator>
inline int32_t z80_frame_interrupt(Z80EX_CONTEXT* z80, StepAccumulator& step_accumulator, int32_t& int_accumulator,
                                   int32_t& wait) {
    constexpr int32_t max_prefix_wait = 4;
    if (z80ex_last_op_type(z80) != 0 && wait < max_prefix_wait) {
        ++wait;
        return -1;
    }
    wait = 0;
    const int32_t taken = z80_accept_interrupt(z80) * 800;
    step_accumulator += taken;
    int_accumulator = taken;
    return taken;
}
