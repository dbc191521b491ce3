// The chip's timing and output from its settings: ticks per sample, the frame
// and sample thresholds in 1/800 tick units, the Z80 step budget, the low-pass
// filter's coefficients and the stereo gains of the layout.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "chip/ay_chip.h"

// Gains (A left, A right, B left, B right, C left, C right) per layout ABC, ACB,
// BAC, BCA, CAB, CBA: the first letter is placed left, the last right.
const float stereo_layouts[6][6] = {
    {1.0f, 0.33f, 0.67f, 0.67f, 0.33f, 1.0f},  {1.0f, 0.33f, 0.33f, 1.0f, 0.67f, 0.67f},
    {0.67f, 0.67f, 1.0f, 0.33f, 0.33f, 1.0f},  {0.33f, 1.0f, 1.0f, 0.33f, 0.67f, 0.67f},
    {0.67f, 0.67f, 0.33f, 1.0f, 1.0f, 0.33f},  {0.33f, 1.0f, 0.67f, 0.67f, 1.0f, 0.33f},
};

namespace {

// Counts outside the field's range (absurd clocks or rates) saturate rather
// than wrap; a float-to-integer conversion out of range would be undefined.
template <class Int>
Int saturate(double x) {
    if (!(x > static_cast<double>(std::numeric_limits<Int>::min()))) return std::numeric_limits<Int>::min();
    if (x >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return static_cast<Int>(x);
}

// Nearest whole number, halves upward.
template <class Int>
Int round_half_up(float x) {
    const double whole = std::floor(static_cast<double>(x));
    return saturate<Int>(static_cast<double>(x) - whole >= 0.5 ? whole + 1.0 : whole);
}

// Accumulators grow by 800 a tick and must be able to pass their threshold
// without wrapping, or a frame or sample would never come.
constexpr uint32_t largest_threshold = std::numeric_limits<uint32_t>::max() - 800;

}  // namespace

void ay_chip_configure(const ChipSettings& s, AyChip& chip) {
    if (s.sample_rate == 0 || s.frame_rate == 0.0f) return;

    const double sr = s.sample_rate;
    const double fr = s.frame_rate;
    const double clk = s.ay_clock;
    const double zclk = s.z80_clock;
    const uint32_t os = static_cast<uint32_t>(s.oversample);

    chip.ticks_per_sample = os * clk / sr * 0.125;
    chip.sample_threshold = std::min(saturate<uint32_t>(clk * 800 * os / sr * 0.125), largest_threshold);
    chip.level_table = s.chip_type == 0 ? chip.ay_levels : chip.ym_levels;
    chip.frame_period =
        std::min(round_half_up<uint32_t>(static_cast<float>(sr * 800 / fr * chip.ticks_per_sample)), largest_threshold);
    if (s.is_z80) {
        const float budget = static_cast<float>(zclk * 800 / sr / chip.ticks_per_sample);
        chip.z80_step_budget = saturate<int32_t>(std::ceil(static_cast<double>(budget)));
        chip.z80_int_period = round_half_up<int32_t>(static_cast<float>(zclk * 800 / fr));
    }
    chip.sample_accumulator = chip.sample_threshold + 800;

    FilterDesign design;
    design.rate = static_cast<float>((os * s.ay_clock) >> 3);
    design.cutoff = static_cast<float>(sr * 0.25);
    design.q = 1.0f;
    design.kind = 0;
    filter_design(design, chip.filter);

    // Only six layouts exist; any other index plays as the first.
    const int32_t layout = s.stereo_layout >= 0 && s.stereo_layout < 6 ? s.stereo_layout : 0;
    for (int g = 0; g < 6; ++g) chip.stereo_gains[g] = stereo_layouts[layout][g];
}

uint32_t highest_chip_clock(int32_t oversample, float frame_rate) {
    if (oversample < 1 || !(frame_rate > 0.0f)) return 0;
    // A frame lasts oversample * clock / 8 / frame_rate ticks, counted in 800ths.
    const double highest = std::floor(largest_threshold * static_cast<double>(frame_rate) / (100.0 * oversample));
    return saturate<uint32_t>(highest);
}

int32_t highest_oversample(uint32_t clock, float frame_rate) {
    if (clock == 0 || !(frame_rate > 0.0f)) return 0;
    // The ticks must fit in 32 bits, and so must a frame's length in 800ths.
    const double by_ticks = std::floor(std::numeric_limits<uint32_t>::max() / static_cast<double>(clock));
    const double by_frame = std::floor(largest_threshold * static_cast<double>(frame_rate) / (100.0 * clock));
    return saturate<int32_t>(std::min(by_ticks, by_frame));
}

std::string chip_clock_problem(uint32_t clock, float frame_rate) {
    const uint32_t highest = highest_chip_clock(usual_oversample, frame_rate);
    if (clock >= lowest_chip_clock && clock <= highest) return {};
    return "a chip clock of " + std::to_string(clock) + " Hz, outside the " + std::to_string(lowest_chip_clock) +
           " to " + std::to_string(highest) + " Hz that can be played";
}

// Low-pass biquad, direct form I; every coefficient is rounded to float32 as it
// is formed, and the 2-pi constant is the short one, so the output stays bit-exact.
void filter_design(const FilterDesign& design, LowPassFilter& filter) {
    if (design.rate == filter.design_rate && design.cutoff == filter.design_cutoff &&
        design.q == filter.design_q)
        return;
    filter.design_rate = design.rate;
    filter.design_cutoff = design.cutoff;
    filter.design_q = design.q;

    const float w = static_cast<float>(static_cast<double>(design.cutoff) * 6.283185307 / design.rate);
    filter.x_left_2 = filter.x_left_1 = filter.x_right_2 = filter.x_right_1 = 0.0f;
    filter.y_left_2 = filter.y_left_1 = filter.y_right_2 = filter.y_right_1 = 0.0f;

    const float s = static_cast<float>(std::sin(static_cast<double>(w)));
    const float alpha = static_cast<float>(s / (2.0 * design.q));
    const float c = static_cast<float>(std::cos(static_cast<double>(w)));
    if (design.kind == 0) {
        filter.b0 = static_cast<float>((1.0 - c) * 0.5);
        filter.b1 = static_cast<float>(1.0 - c);
        filter.b2 = filter.b0;
    }
    filter.a0 = static_cast<float>(alpha + 1.0);
    filter.a1 = static_cast<float>(c * -2.0);
    filter.a2 = static_cast<float>(1.0 - alpha);
    filter.b0_a0 = static_cast<float>(static_cast<double>(filter.b0) / filter.a0);
    filter.b1_a0 = static_cast<float>(static_cast<double>(filter.b1) / filter.a0);
    filter.b2_a0 = static_cast<float>(static_cast<double>(filter.b2) / filter.a0);
    filter.a1_a0 = static_cast<float>(static_cast<double>(filter.a1) / filter.a0);
    filter.a2_a0 = static_cast<float>(static_cast<double>(filter.a2) / filter.a0);
}
