// Many ticks of one chip's generators at once, with the outcome of counting
// them one by one: tones toggle in closed form, the noise register jumps by
// matrix powers, the envelope steps until it holds or its cycle repeats.
#include <array>
#include <limits>

#include "chip/ay_chip.h"
#include "chip/ay_generators.h"

namespace {

// The noise register is 17 bits; one step is linear over GF(2), so a jump of
// k steps applies the step's matrix raised to k, built from powers of two.
constexpr int noise_bits = 17;
using NoiseMatrix = std::array<uint32_t, noise_bits>;  // column j: the image of bit j

constexpr uint32_t noise_step(uint32_t lfsr) { return (lfsr >> 1) ^ ((lfsr & 1u) ? 0x14000u : 0u); }

constexpr uint32_t image_of(const NoiseMatrix& m, uint32_t v) {
    uint32_t out = 0;
    for (int j = 0; j < noise_bits; ++j)
        if ((v >> j) & 1u) out ^= m[j];
    return out;
}

constexpr std::array<NoiseMatrix, 64> noise_jumps() {
    std::array<NoiseMatrix, 64> powers{};
    for (int j = 0; j < noise_bits; ++j) powers[0][j] = noise_step(1u << j);
    for (int i = 1; i < 64; ++i)
        for (int j = 0; j < noise_bits; ++j) powers[i][j] = image_of(powers[i - 1], powers[i - 1][j]);
    return powers;
}
constexpr std::array<NoiseMatrix, 64> noise_jump = noise_jumps();

uint32_t noise_after(uint32_t lfsr, uint64_t steps) {
    if (lfsr >> noise_bits) {  // not a state the chip makes; step it plainly
        for (; steps > 0; --steps) lfsr = noise_step(lfsr);
        return lfsr;
    }
    for (int i = 0; steps != 0; ++i, steps >>= 1)
        if (steps & 1u) lfsr = image_of(noise_jump[i], lfsr);
    return lfsr;
}

constexpr int64_t int32_room(int32_t counter) { return std::numeric_limits<int32_t>::max() - int64_t{counter}; }

// How many times a counter of the noise and envelope kind (cleared on reaching
// its period) fires in `ticks` ticks, and where it is left. False when the
// closed form does not hold (a negative count or period, or a wrap ahead).
bool count_clearing(int32_t& counter, int32_t period, uint64_t ticks, uint64_t& fires) {
    if (counter < 0 || period < 0 || ticks >= static_cast<uint64_t>(int32_room(0))) return false;
    const int64_t p = period <= 1 ? 1 : period;
    // The first fire comes on the tick that lifts the count to the period.
    const int64_t first = counter + 1 >= p ? 1 : p - counter;
    const auto n = static_cast<int64_t>(ticks);
    if (n < first) {
        fires = 0;
        counter += static_cast<int32_t>(n);
        return true;
    }
    fires = 1 + static_cast<uint64_t>((n - first) / p);
    counter = static_cast<int32_t>((n - first) % p);
    return true;
}

// A tone counter is reduced by its period, so a count above a shortened
// period toggles every tick while it catches up.
bool count_tone(int32_t& counter, int32_t period, uint64_t ticks, uint64_t& toggles) {
    if (counter < 0 || period < 0 || ticks >= static_cast<uint64_t>(int32_room(counter))) return false;
    auto n = static_cast<int64_t>(ticks);
    int64_t c = counter;
    const int64_t p = period;
    if (p <= 1) {  // every tick toggles; a zero period lets the count run on
        toggles = ticks;
        if (p == 0) c += n;
        counter = static_cast<int32_t>(c);
        return true;
    }
    toggles = 0;
    if (c >= p - 1) {
        const int64_t catch_up = std::min(c / (p - 1), n);
        c -= catch_up * (p - 1);
        toggles += static_cast<uint64_t>(catch_up);
        n -= catch_up;
    }
    if (n > 0 && n < p - c) {
        c += n;
    } else if (n > 0) {
        const int64_t rest = n - (p - c);
        toggles += 1 + static_cast<uint64_t>(rest / p);
        c = rest % p;
    }
    counter = static_cast<int32_t>(c);
    return true;
}

bool repeats(uint8_t cls) {
    return cls == env_fall_repeat || cls == env_rise_repeat || cls == env_triangle_fall || cls == env_triangle_rise;
}

void envelope_steps(AyChip& chip, uint64_t steps) {
    // Every repeating shape comes back to the same step and class after 64 steps.
    while (steps > 0 && chip.env_class != env_hold) {
        if (steps >= 64 && repeats(chip.env_class) && chip.env_step >= 0 && chip.env_step <= 31) {
            steps %= 64;
            if (steps == 0) break;
        }
        const EnvelopeMotion& m = envelope_motion[chip.env_class];
        chip.env_step += m.delta;
        if (chip.env_step == m.limit) {
            chip.env_step = m.then_step;
            chip.env_class = m.then_class;
        }
        --steps;
    }
}

}  // namespace

void ay_chip_skip(AyChip& chip, uint64_t ticks) {
    // A few ticks cost less counted than solved.
    if (ticks <= 16) {
        for (uint64_t t = 0; t < ticks; ++t) {
            for (int c = 0; c < 3; ++c) tone_advance(chip.tone_counter[c], chip.tone_period[c], chip.tone_output[c]);
            noise_advance(chip.noise_counter, chip.noise_period, chip.noise_lfsr, chip.noise_output);
            ay_envelope_step(chip);
        }
        return;
    }
    for (int c = 0; c < 3; ++c) {
        uint64_t toggles = 0;
        if (count_tone(chip.tone_counter[c], chip.tone_period[c], ticks, toggles)) {
            chip.tone_output[c] ^= static_cast<int32_t>(toggles & 1u);
        } else {
            for (uint64_t t = 0; t < ticks; ++t) tone_advance(chip.tone_counter[c], chip.tone_period[c], chip.tone_output[c]);
        }
    }
    uint64_t noise_fires = 0;
    if (count_clearing(chip.noise_counter, chip.noise_period, ticks, noise_fires)) {
        if (noise_fires > 0) {
            chip.noise_lfsr = noise_after(chip.noise_lfsr, noise_fires);
            chip.noise_output = static_cast<int32_t>(chip.noise_lfsr & 1u);
        }
    } else {
        for (uint64_t t = 0; t < ticks; ++t)
            noise_advance(chip.noise_counter, chip.noise_period, chip.noise_lfsr, chip.noise_output);
    }
    uint64_t envelope_fires = 0;
    if (count_clearing(chip.env_counter, chip.env_period, ticks, envelope_fires)) {
        envelope_steps(chip, envelope_fires);
    } else {
        for (uint64_t t = 0; t < ticks; ++t) ay_envelope_step(chip);
    }
}
