// The counting rules of one tick, shared by ay_chip_tick and the render loop,
// which runs them on a copy of the chip's counters held in registers.
#pragma once

#include <cstdint>

// Envelope motion classes, by shape R13 0..15 (16 and above hold at step 0).
enum EnvelopeClass : uint8_t {
    env_fall_hold_low,   // 0-3, 9
    env_rise_drop_hold,  // 4-7, 15
    env_fall_repeat,     // 8
    env_triangle_fall,   // 10 (and the falling half of 14)
    env_fall_jump_hold,  // 11
    env_rise_repeat,     // 12
    env_rise_hold_high,  // 13
    env_triangle_rise,   // 14 (and the rising half of 10)
    env_hold,
};

// Counts wrap instead of overflowing: a period-0 tone counts up for ever.
inline int32_t count_up(int32_t counter) { return static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u); }

// Each returns whether its output moved on this tick.

// The counter is reduced by the period, not cleared, so a shortened period
// catches up over the following ticks.
inline bool tone_advance(int32_t& counter, int32_t period, int32_t& output) {
    counter = count_up(counter);
    if (counter < period) return false;
    counter -= period;
    output ^= 1;
    return true;
}

inline bool noise_advance(int32_t& counter, int32_t period, uint32_t& lfsr, int32_t& output) {
    counter = count_up(counter);
    if (counter < period) return false;
    counter = 0;
    lfsr = (lfsr >> 1) ^ ((lfsr & 1u) ? 0x14000u : 0u);
    output = static_cast<int32_t>(lfsr & 1u);
    return true;
}

// Each class moves the step by `delta` per envelope period; on reaching `limit`
// the step becomes `then_step` and the class `then_class` (the hold classes and
// the repeating sawtooths and triangles are all expressed this way).
struct EnvelopeMotion {
    int8_t delta, limit, then_step;
    uint8_t then_class;
};
inline constexpr EnvelopeMotion envelope_motion[9] = {
    {-1, 0, 0, env_hold},                // 0-3, 9: fall, hold at 0
    {1, 32, 0, env_hold},                // 4-7, 15: rise, drop to 0 and hold
    {-1, -1, 31, env_fall_repeat},       // 8: falling sawtooth
    {-1, -1, 0, env_triangle_rise},      // 10, 14: turn at the bottom
    {-1, -1, 31, env_hold},              // 11: fall, jump to 31 and hold
    {1, 32, 0, env_rise_repeat},         // 12: rising sawtooth
    {1, 31, 31, env_hold},               // 13: rise, hold at 31
    {1, 32, 31, env_triangle_fall},      // 10, 14: turn at the top
    {0, 99, 0, env_hold},                // held
};

inline bool envelope_advance(int32_t& counter, int32_t period, int32_t& step, uint8_t& cls) {
    counter = count_up(counter);
    if (counter < period) return false;
    counter = 0;
    const EnvelopeMotion& m = envelope_motion[cls];
    step += m.delta;
    if (step == m.limit) {
        step = m.then_step;
        cls = m.then_class;
    }
    return m.delta != 0;
}
