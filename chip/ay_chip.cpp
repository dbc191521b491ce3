#include "chip/ay_chip.h"

#include <cstring>

#include "core/song.h"

// Placeholder until the generators land: registers are stored, nothing sounds.
void ay_chip_init(AyChip& chip) {
    chip = AyChip{};
    ay_chip_reset(chip);
}

void ay_chip_reset(AyChip& chip) {
    std::memset(chip.registers, 0, sizeof chip.registers);
    chip.registers[14] = chip.registers[15] = 0xFF;
    ay_chip_configure(nullptr, chip);
}

void write_ay_register(Song& song, uint8_t chip_index, uint8_t reg, uint8_t value) {
    AyChip& chip = song.chips[chip_index & 1];
    chip.registers[reg & 15] = value;
    chip.written_mask |= static_cast<uint16_t>(1u << (reg & 15));
    if (reg <= 13) ay_apply_register(chip, reg);
}

void ay_apply_register(AyChip&, uint8_t) {}

ChannelLevels ay_chip_tick(AyChip&) { return {0.0f, 0.0f, 0.0f}; }

void ay_envelope_step(AyChip&) {}
