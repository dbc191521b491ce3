#include "chip/ay_chip.h"

#include "core/song.h"

const float stereo_layouts[6][6] = {};

void ay_chip_configure(Song* song, AyChip& chip) {
    if (song != nullptr) chip.song = song;
}

void filter_design(const FilterDesign&, LowPassFilter&) {}

void song_set_ay_clock(Song& song, uint32_t clock) {
    song.ay_clock = clock;
    ay_chip_configure(&song, song.chips[0]);
    ay_chip_configure(&song, song.chips[1]);
}

void song_set_chip_type(Song& song, uint8_t type) {
    song.chip_type = type;
    ay_chip_configure(&song, song.chips[0]);
    ay_chip_configure(&song, song.chips[1]);
}
