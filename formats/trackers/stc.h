// Compiled Sound Tracker modules (.stc): one chip, three channels, 32-step
// samples and ornaments, one global speed.
#pragma once

#include <cstdint>

#include "core/song.h"
#include "formats/chip_module.h"

struct StcChannel {
    uint16_t pattern_offset = 0;   // next unread byte of this channel's data
    uint16_t sample_offset = 0;    // first entry of the current sample
    uint16_t ornament_offset = 0;  // first value of the current ornament
    uint16_t tone = 0;             // last period, 12 bits
    uint8_t amplitude = 0;         // volume register value, +16 with the envelope
    uint8_t note = 0;
    uint8_t sample_position = 0;   // 0..31
    uint8_t row_skip = 0;          // empty rows after each row-ending byte
    int8_t sample_counter = 0;     // frames left in this run; negative = silent
    int8_t row_counter = 0;        // rows left before the next read
    uint8_t envelope_on = 0;
    // ST1 and ST3 start with neither: a silent sample, ornament offsets 0.
    uint8_t has_sample = 1;
    uint8_t has_ornament = 1;
};

struct StcPlayer {
    uint8_t delay_counter = 0;
    uint8_t transposition = 0;
    uint8_t position = 0;
    uint8_t row = 0;  // ST3: rows played in the current pattern
    StcChannel channels[3];
    // Where samples and ornaments 0..15 start (their first entry and value), found
    // once when the player starts; -1 = the module has none of that number.
    int32_t sample_starts[16] = {};
    int32_t ornament_starts[16] = {};
};

extern const ChipPlayer stc_chip_player;

void stc_init_player(Song& song);
void stc_play_frame(Song& song);
void stc_read_info(Song& song);
bool stc_detect(const uint8_t* bytes, uint32_t size);
