// One emulated AY-3-8910 / YM2149: registers, tone/noise/envelope generators,
// level tables, and the timing counts the renderer compares against.
#pragma once

#include <cstdint>
#include <string>

// The song that owns a chip; the chip layer only carries the pointer.
struct Song;

// What a configuration reads: the owning song's clocks and rates.
struct ChipSettings {
    uint32_t sample_rate = 0;  // Hz; 0 = not configured yet
    float frame_rate = 0.0f;   // frames per second
    uint32_t ay_clock = 0;     // Hz
    uint32_t z80_clock = 0;    // Hz
    int32_t oversample = 1;
    uint8_t chip_type = 0;  // 0 = AY level table, else YM
    int32_t stereo_layout = 0;
    uint8_t is_z80 = 0;  // compute the Z80 budgets too
};

struct FilterDesign {
    float rate = 0.0f;    // Hz the filter runs at
    float cutoff = 0.0f;  // Hz
    float q = 0.0f;
    int32_t kind = 0;     // 0 = low-pass, the only kind used
};

// Two-channel direct-form-I biquad held in the first chip.
struct LowPassFilter {
    float input_left = 0.0f, input_right = 0.0f;
    float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    float b0_a0 = 0.0f, b1_a0 = 0.0f, b2_a0 = 0.0f, a1_a0 = 0.0f, a2_a0 = 0.0f;
    float x_left_2 = 0.0f, x_left_1 = 0.0f, x_right_2 = 0.0f, x_right_1 = 0.0f;
    float y_left_2 = 0.0f, y_left_1 = 0.0f, y_right_2 = 0.0f, y_right_1 = 0.0f;
    float design_rate = 0.0f, design_cutoff = 0.0f, design_q = 0.0f;
};

struct ChannelLevels {
    float a, b, c;
};

struct AyChip {
    float ay_levels[32];
    float ym_levels[32];
    const float* level_table;
    uint8_t registers[16];
    int32_t noise_counter;
    int32_t tone_counter[3];
    int32_t tone_period[3];
    int32_t noise_period;
    int32_t tone_output[3];
    int32_t noise_output;
    uint32_t noise_lfsr;
    int32_t env_period;
    int32_t env_counter;
    int32_t env_step;
    uint8_t env_class;
    double ticks_per_sample;
    Song* song;
    uint32_t frame_accumulator;
    uint32_t frame_period;
    int32_t z80_step_budget;
    int32_t z80_int_period;
    int32_t z80_step_accumulator;
    int32_t z80_int_accumulator;
    // Steps an interrupt attempt has waited for a prefixed instruction to finish.
    int32_t z80_int_wait;
    float stereo_gains[6];
    LowPassFilter filter;
    uint32_t sample_accumulator;
    uint32_t sample_threshold;
    float beeper_level;
    uint8_t beeper_bit;
    // Registers written since the frame hook last looked (bit r = register r);
    // lets a register dump tell a rewrite of R13 from no write at all.
    uint16_t written_mask;
    // Register side effects applied so far; lets the render loop notice a
    // write made by Z80 code between two of its ticks.
    uint32_t apply_count;
    // Envelope restarts so far; tells the render loop, which runs the envelope
    // on a copy, that a write replaced its step and class.
    uint32_t envelope_restarts;
};

void ay_chip_init(AyChip& chip);
// Registers, generators and timing back to power-on; the configuration stays.
void ay_chip_clear(AyChip& chip);
// The side effect of a register just stored: periods in ticks of `oversample`.
void ay_apply_register(AyChip& chip, uint8_t reg, int32_t oversample);
ChannelLevels ay_chip_tick(AyChip& chip);
// The generators `ticks` ticks on, exactly as that many ay_chip_tick calls leave them.
void ay_chip_skip(AyChip& chip, uint64_t ticks);
void ay_envelope_step(AyChip& chip);

// Clock configuration and filter design; nothing changes for a zero sample or frame rate.
void ay_chip_configure(const ChipSettings& settings, AyChip& chip);
// The oversample factor the converter and the C API use unless told otherwise.
constexpr int32_t usual_oversample = 2;
// The slowest chip clock a song may state, far below any real chip's: slower
// ones leave no usable output rate (it must stay below half the tick rate).
constexpr uint32_t lowest_chip_clock = 10000;
// The largest oversample factor whose ticks and frames the counters can hold at this clock.
int32_t highest_oversample(uint32_t clock, float frame_rate);
// The fastest chip clock whose frames of `frame_rate` the frame clock can still
// count at `oversample`; a faster one would cut every frame short.
uint32_t highest_chip_clock(int32_t oversample, float frame_rate);
// Empty when a song may state a chip clock of `clock` Hz at `frame_rate` (at the
// usual oversample factor); otherwise why not, to follow "states ".
std::string chip_clock_problem(uint32_t clock, float frame_rate);
void filter_design(const FilterDesign& design, LowPassFilter& filter);
extern const float stereo_layouts[6][6];
