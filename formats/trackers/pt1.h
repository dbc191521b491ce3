// Pro Tracker 1 modules: three channels on one chip, up to 16 samples and 16
// ornaments, a position list of pattern numbers and one global delay.
#pragma once

#include <cstdint>

#include "core/module_bytes.h"
#include "core/song.h"
#include "formats/chip_module.h"

struct Pt1Channel {
    uint16_t pattern_offset;
    uint16_t ornament_offset;
    uint16_t sample_offset;
    uint16_t tone;
    uint8_t row_skip;
    uint8_t volume;
    uint8_t sample_loop;
    uint8_t sample_position;  // also the ornament step
    uint8_t sample_length;
    uint8_t amplitude;
    uint8_t note;
    int8_t row_counter;
    uint8_t envelope_on;
    uint8_t sound_on;
};

struct Pt1Player {
    uint8_t delay;
    uint8_t delay_counter;
    uint8_t position;
    Pt1Channel channels[3];
};

extern const ChipPlayer pt1_chip_player;

bool pt1_detect(const uint8_t* bytes, uint32_t size);
// Frames of one pass through the position list, counted as the player advances.
int32_t pt1_length(const ModuleBytes& module);
