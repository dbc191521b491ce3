// ASC Sound Master modules: a position list of patterns, each three channel streams
// of one-byte commands, 32 samples and 32 ornaments.
#pragma once

#include <cstdint>

#include "core/song.h"
#include "formats/chip_module.h"

struct AscChannel {
    uint16_t sample_start = 0;
    uint16_t sample_line = 0;
    uint16_t sample_loop_line = 0;
    uint16_t ornament_start = 0;
    uint16_t ornament_line = 0;
    uint16_t ornament_loop_line = 0;
    uint16_t pattern_offset = 0;
    uint16_t tone = 0;
    int16_t tone_deviation = 0;
    uint8_t note = 0;
    int8_t note_addition = 0;
    uint8_t row_skip = 0;
    uint8_t initial_noise = 0;
    uint8_t noise = 0;
    uint8_t volume = 0;
    int8_t slide_counter = 0;  // negative: endless
    uint8_t amplitude = 0;
    uint8_t amplitude_slide_delay = 0;
    uint8_t amplitude_slide_counter = 0;
    int16_t slide_offset = 0;  // 1/16 period units
    int16_t slide_step = 0;
    int8_t row_counter = 0;
    int8_t amplitude_slide = 0;
    bool envelope_on = false;
    bool sound_on = false;
    bool sample_finished = false;
    bool break_loop = false;
};

struct AscPlayer {
    uint8_t delay = 0;
    uint8_t delay_counter = 0;
    uint8_t position = 0;
    bool older_header = false;  // the 0.x layout, one byte lower, without a loop byte
    AscChannel channels[3];
};

extern const ChipPlayer asc_chip_player;
// The same player on the older header (AS0 modules).
extern const ChipPlayer as0_chip_player;

bool asc_detect(const uint8_t* bytes, uint32_t size);
