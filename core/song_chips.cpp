// The song-level side of the chips: configuring them from the song's settings,
// and the register writes players make.
#include "chip/ay_chip.h"
#include "core/song.h"

ChipSettings song_chip_settings(const Song& song) {
    ChipSettings settings;
    settings.sample_rate = song.sample_rate;
    settings.frame_rate = song.frame_rate;
    settings.ay_clock = song.ay_clock;
    settings.z80_clock = song.z80_clock;
    settings.oversample = song.oversample;
    settings.chip_type = song.chip_type;
    settings.stereo_layout = song.stereo_layout;
    settings.is_z80 = song.is_z80;
    return settings;
}

// A non-null song is remembered in the chip, so a later call with null reuses it. A chip that has
// no song yet is left unconfigured.
void ay_chip_configure(Song* song, AyChip& chip) {
    if (song != nullptr) chip.song = song;
    if (chip.song == nullptr) return;
    ay_chip_configure(song_chip_settings(*chip.song), chip);
}

// The clear comes first, then the settings are applied again from whatever song the chip still
// points to.
void ay_chip_reset(AyChip& chip) {
    ay_chip_clear(chip);
    ay_chip_configure(nullptr, chip);
}

// A chip without a song is applied with an oversampling factor of 1.
void ay_apply_register(AyChip& chip, uint8_t reg) {
    ay_apply_register(chip, reg, chip.song != nullptr ? chip.song->oversample : 1);
}

void write_ay_register(Song& song, uint8_t chip_index, uint8_t reg, uint8_t value) {
    AyChip& chip = song.chips[chip_index & 1];
    chip.registers[reg & 15] = value;
    chip.written_mask |= static_cast<uint16_t>(1u << (reg & 15));
    // Registers 14 and 15 are the AY's I/O ports and make no sound, so they are only stored and
    // marked as written.
    if (reg <= 13) ay_apply_register(chip, reg);
}

void song_configure_chips(Song& song) {
    ay_chip_configure(&song, song.chips[0]);
    ay_chip_configure(&song, song.chips[1]);
}

// The new clock must be stored first, because both chips take their settings from the song's
// fields.
void song_set_ay_clock(Song& song, uint32_t clock) {
    song.ay_clock = clock;
    song_configure_chips(song);
}

void song_set_chip_type(Song& song, uint8_t type) {
    song.chip_type = type;
    song_configure_chips(song);
}

void song_set_oversample(Song& song, int32_t factor) {
    song.oversample = factor;
    song_configure_chips(song);
}
