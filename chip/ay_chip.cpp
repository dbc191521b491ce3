// The chip's state: the DAC tables of both chip types, power-on and clear,
// the side effects of a register write (periods, envelope restart), and one
// tick of the tone, noise and envelope generators giving the channel levels.
#include "chip/ay_chip.h"

#include "chip/ay_generators.h"

namespace {

// Output amplitudes of the two chips' DACs, loudest = 65535.
constexpr uint16_t ay_dac[16] = {0,     836,   1212,  1773,  2619,  3875,  5397,  8823,
                                 10392, 16706, 23339, 29292, 36969, 46421, 55195, 65535};
constexpr uint16_t ym_dac[32] = {0,     0,     248,   450,   670,   826,   1010,  1239,
                                 1552,  1919,  2314,  2626,  3131,  3778,  4407,  5031,
                                 5968,  7161,  8415,  9622,  11421, 13689, 15957, 18280,
                                 21759, 26148, 30523, 34879, 41434, 49404, 57492, 65535};

// Envelope class of each shape R13 0..15.
constexpr uint8_t shape_class[16] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 0, 3, 4, 5, 6, 7, 1};

// The falling shapes start at the top of the envelope, the rising ones at 0.
constexpr int32_t class_start_step[9] = {31, 0, 31, 31, 31, 0, 0, 0, 0};

void envelope_restart(AyChip& chip) {
    const uint8_t shape = chip.registers[13];
    chip.env_class = shape < 16 ? shape_class[shape] : static_cast<uint8_t>(env_hold);
    chip.env_step = class_start_step[chip.env_class];
    ++chip.envelope_restarts;
}

}  // namespace

void ay_chip_init(AyChip& chip) {
    chip = AyChip{};
    for (int i = 0; i < 32; ++i) {
        chip.ay_levels[i] = static_cast<float>(ay_dac[i / 2] / 6.0);
        chip.ym_levels[i] = static_cast<float>(ym_dac[i] / 6.0);
    }
    chip.level_table = chip.ay_levels;
    ay_chip_clear(chip);
}

void ay_chip_clear(AyChip& chip) {
    chip.frame_accumulator = 0;
    chip.frame_period = 0;
    chip.z80_step_accumulator = 0;
    chip.z80_int_accumulator = 0;
    chip.z80_int_wait = 0;
    for (int r = 0; r < 14; ++r) chip.registers[r] = 0;
    chip.registers[14] = chip.registers[15] = 0xFF;
    chip.beeper_level = 0.0f;
    chip.beeper_bit = 0;
    for (int c = 0; c < 3; ++c) chip.tone_counter[c] = chip.tone_period[c] = chip.tone_output[c] = 0;
    chip.noise_counter = 1;
    chip.noise_period = 0;
    chip.noise_output = 1;
    chip.noise_lfsr = 1;
    chip.env_period = chip.env_counter = chip.env_step = 0;
    chip.env_class = 0;
    envelope_restart(chip);
}

// A period in ticks from a register value; unsigned, so that an absurd
// oversample factor wraps rather than overflows.
static int32_t ticks(uint32_t value, int32_t os) { return static_cast<int32_t>(value * static_cast<uint32_t>(os)); }

// Periods are kept in ticks, so they carry the oversample factor of the moment.
void ay_apply_register(AyChip& chip, uint8_t reg, int32_t os) {
    ++chip.apply_count;
    const uint8_t* r = chip.registers;
    switch (reg) {
    case 0: case 1: case 2: case 3: case 4: case 5: {
        const int c = reg / 2;
        chip.tone_period[c] = ticks((r[2 * c + 1] & 0x0Fu) * 256 + r[2 * c], os);
        break;
    }
    case 6: chip.noise_period = ticks((r[6] & 0x1Fu) * 2, os); break;
    case 11: case 12: chip.env_period = ticks(r[12] * 256u + r[11], os); break;
    case 13: envelope_restart(chip); break;
    default: break;
    }
}

void ay_envelope_step(AyChip& chip) {
    envelope_advance(chip.env_counter, chip.env_period, chip.env_step, chip.env_class);
}

ChannelLevels ay_chip_tick(AyChip& chip) {
    for (int c = 0; c < 3; ++c) tone_advance(chip.tone_counter[c], chip.tone_period[c], chip.tone_output[c]);
    noise_advance(chip.noise_counter, chip.noise_period, chip.noise_lfsr, chip.noise_output);
    ay_envelope_step(chip);

    float level[3];
    const uint8_t mixer = chip.registers[7];
    for (int c = 0; c < 3; ++c) {
        const int tone = ((mixer >> c) & 1) | chip.tone_output[c];
        const int noise = ((mixer >> (c + 3)) & 1) | chip.noise_output;
        const uint8_t amplitude = chip.registers[8 + c];
        // A fixed volume v reads entry 2v, so on the YM table it never reaches entry 31.
        const int entry = (amplitude & 0x10) ? chip.env_step : 2 * (amplitude & 0x0F);
        level[c] = (tone & noise) ? chip.level_table[entry] : 0.0f;
    }
    return {level[0], level[1], level[2]};
}
